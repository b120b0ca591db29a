// The road of one write, as the main window takes it (backup, then the save), under a killed
// process and under real faults. After each the save, its backup and the folder are checked
// byte for byte.
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "platform/core/FileIO.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/UniqueFd.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/SaveFacts.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <acl/libacl.h>
#include <algorithm>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <optional>
#include <sched.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
constexpr qint64 kMoney = SaveFacts::MoneyOffset;
constexpr qint64 kSize = SaveFacts::SampleSize;
const QByteArray kOld = MakeImage(kSize, kMoney, 100);
const QByteArray kNew = MakeImage(kSize, kMoney, 200);
const QByteArray kEarlier = MakeImage(3000, 0, 7);
const QByteArray kVictim = "the player's own file, never to be written";
const QString &kCreateMsg = SaveFacts::CannotCreate;
const QString &kWriteMsg = SaveFacts::WriteError;
const QString &kCopyFailed = SaveFacts::BackUpFailed;

constexpr mode_t kModeBits = 07777;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

struct Outcome {
    bool backedUp = false;
    bool saved = false;
    QString backUpMsg, saveMsg;
};

// The player says Yes to the question before the write, and No when it comes again because the
// save was changed while it was written.
OverwriteQuestion yesUntilChangedWhileWriting(const TVoqFileDump &dump)
{
    return [&dump](const QString &) { return !dump.ChangedWhileWriting(); };
}

// The main window's write, once a save is loaded: check that its name still leads where it did,
// back up the file checked, store the money, save.
Outcome writeRoad(TVoqFileDump &dump, qint32 money)
{
    TVoqBackUpFile backup(nullptr);
    const WriteOutcome w = WriteSave(dump, backup, qint32(kMoney), money, yesUntilChangedWhileWriting(dump));
    return {w.BackedUp, w.How == WriteOutcome::End::Saved, w.BackUpMsg,
            w.How == WriteOutcome::End::Failed ? w.Message : dump.ErrMsg()};
}

int g_stepsLeft = -1;
int g_stepsSeen = 0;
void killAtStep(FileIOTesting::WriteStep)
{
    ++g_stepsSeen;
    if (--g_stepsLeft == 0)
        ::raise(SIGKILL);
}

// A temporary name of ours: '.', the target's name, ".morvella-", six letters or digits, ".tmp".
bool isLeftover(const QString &name)
{
    static const QRegularExpression shape(QStringLiteral("^\\..+\\.morvella-[A-Za-z0-9]{6}\\.tmp$"));
    return shape.match(name).hasMatch();
}

// A name of exactly bytes bytes in UTF-8, Japanese but for a little padding, ending in ext.
QString nameOfBytes(int bytes, const QString &ext)
{
    QString name;
    int left = bytes - int(ext.toUtf8().size());
    for (; left >= 3 + 3 || left == 3; left -= 3)
        name += u'セ';
    name += QString(left, u'x');
    return name + ext;
}

mode_t modeOf(const QString &path)
{
    struct stat st {
    };
    return ::lstat(native(path).constData(), &st) == 0 ? st.st_mode & kModeBits : 0;
}

struct stat statOf(const QString &path)
{
    struct stat st {
    };
    ::lstat(native(path).constData(), &st);
    return st;
}

QString accessList(const QString &path)
{
    QProcess getfacl;
    getfacl.start(QStringLiteral("getfacl"), {QStringLiteral("-n"), QStringLiteral("--omit-header"), path});
    getfacl.waitForFinished();
    return QString::fromUtf8(getfacl.readAllStandardOutput()).trimmed();
}

// Every fsync and rename the file layer makes, by the file it touches: the test's own
// definitions stand in front of the C library's.
struct Call {
    QByteArray what; // "fsync" or "rename"
    dev_t dev;
    ino_t ino;
    QByteArray to; // the name a rename puts the file under
};
bool g_tracing = false;
QList<Call> g_calls;
// What a flush answers that the disk did not take: 0, none; S_IFREG, a file's; S_IFDIR, a folder's.
mode_t g_failingFlush = 0;
} // namespace

extern "C" int fsync(int fd)
{
    struct stat st {
    };
    const bool known = ::fstat(fd, &st) == 0;
    if (g_tracing && known)
        g_calls.append({"fsync", st.st_dev, st.st_ino, {}});
    if (known && g_failingFlush && (st.st_mode & S_IFMT) == g_failingFlush) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsync, fd));
}

extern "C" int renameat(int oldDir, const char *oldName, int newDir, const char *newName) noexcept
{
    struct stat st {
    };
    if (g_tracing && ::fstatat(oldDir, oldName, &st, AT_SYMLINK_NOFOLLOW) == 0)
        g_calls.append({"rename", st.st_dev, st.st_ino, newName});
    return int(::syscall(SYS_renameat2, oldDir, oldName, newDir, newName, 0));
}

// What the access list's, an extended attribute's and a read's system calls answer that the
// disk did not: each fails with EIO while its switch is on, for the file it names.
namespace {
bool g_failingAclSet = false;
bool g_failingUserAttr = false;
ino_t g_failingReadIno = 0; // reads of it come 4 KiB at a time and fail from 8 KiB on
// Called after each read of the inode g_readHookIno, with the descriptor read.
ino_t g_readHookIno = 0;
void (*g_readHook)(int fd) = nullptr;
ino_t g_countedReadIno = 0; // reads of it are counted
int g_readsCounted = 0;
template <typename F> F real(const char *name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
ino_t inodeOf(int fd)
{
    struct stat st {
    };
    return ::fstat(fd, &st) == 0 ? st.st_ino : 0;
}
} // namespace

extern "C" int acl_set_fd(int fd, acl_t acl)
{
    if (g_failingAclSet) {
        errno = EIO;
        return -1;
    }
    static const auto next = real<int (*)(int, acl_t)>("acl_set_fd");
    return next(fd, acl);
}

extern "C" int fsetxattr(int fd, const char *name, const void *value, size_t size, int flags) noexcept
{
    if (g_failingUserAttr && std::strncmp(name, "user.", 5) == 0) {
        errno = EIO;
        return -1;
    }
    return int(::syscall(SYS_fsetxattr, fd, name, value, size, flags));
}

extern "C" ssize_t pread(int fd, void *buffer, size_t count, off_t offset)
{
    const ino_t ino = g_failingReadIno || g_readHookIno || g_countedReadIno ? inodeOf(fd) : 0;
    if (ino && ino == g_countedReadIno)
        ++g_readsCounted;
    if (ino && ino == g_failingReadIno) {
        if (offset >= 8192) {
            errno = EIO;
            return -1;
        }
        count = std::min<size_t>(count, 4096);
    }
    const ssize_t got = ::syscall(SYS_pread64, fd, buffer, count, offset);
    if (ino && ino == g_readHookIno && g_readHook)
        g_readHook(fd);
    return got;
}

namespace {
// A file system that lies about what it was given: a write's new file, and only it, meets it.
enum class Lie { None, DropsData, Eintr, Eagain };
Lie g_lie = Lie::None;
int g_lyingWrites = 0;
// Past this many lies a write that keeps trying is told the truth, so that the test ends.
constexpr int kLiesAtMost = 100000;
QByteArray pathOf(int fd)
{
    char to[4096];
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
    const ssize_t n = ::readlink(self.constData(), to, sizeof to);
    return QByteArray(to, n > 0 ? n : 0);
}
bool isNewFile(int fd)
{
    const QByteArray path = pathOf(fd);
    return path.contains(".morvella-") || path.contains("(deleted)");
}
// The lie itself: what the call returns, or nothing where it tells the truth.
std::optional<ssize_t> lie(size_t count)
{
    if (++g_lyingWrites >= kLiesAtMost)
        return std::nullopt;
    if (g_lie == Lie::DropsData)
        return ssize_t(count);
    errno = g_lie == Lie::Eintr ? EINTR : EAGAIN;
    return -1;
}
// Every open of a device the file layer makes, whatever for, is counted while watched.
bool g_watchDevices = false;
int g_devicesOpened = 0;
void countDevice(int dir, const char *name, int flags)
{
    struct stat st {
    };
    if (g_watchDevices && !(flags & O_PATH)
        && ::fstatat(dir, name, &st, (flags & O_NOFOLLOW) ? AT_SYMLINK_NOFOLLOW : 0) == 0
        && (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)))
        ++g_devicesOpened;
}
// A file system that keeps no modes refuses every chmod.
bool g_chmodRefused = false;
// An automounter's folder: a look at its name sees the empty folder the mount waits on; the first
// open of it as a folder mounts g_mountedThere there first.
QByteArray g_mountOnOpen;
QByteArray g_mountedThere;
void mountOnOpen(int dir, const char *name, int flags)
{
    struct stat waiting {
    };
    struct stat named {
    };
    if (g_mountOnOpen.isEmpty() || !(flags & O_DIRECTORY) || ::stat(g_mountOnOpen.constData(), &waiting) != 0
        || ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != waiting.st_dev
        || named.st_ino != waiting.st_ino)
        return;
    if (::mount(g_mountedThere.constData(), g_mountOnOpen.constData(), nullptr, MS_BIND, nullptr) == 0)
        g_mountOnOpen.clear();
}
} // namespace

extern "C" ssize_t write(int fd, const void *data, size_t count)
{
    if (g_lie != Lie::None && isNewFile(fd))
        if (const std::optional<ssize_t> said = lie(count))
            return *said;
    return ssize_t(::syscall(SYS_write, fd, data, count));
}

// The write in place's: only the save's own writes meet the lie.
extern "C" ssize_t pwrite(int fd, const void *data, size_t count, off_t offset)
{
    if (g_lie != Lie::None && pathOf(fd).endsWith("/SAVE1.H01"))
        if (const std::optional<ssize_t> said = lie(count))
            return *said;
    return ssize_t(::syscall(SYS_pwrite64, fd, data, count, offset));
}

extern "C" int openat(int dir, const char *name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    countDevice(dir, name, flags);
    mountOnOpen(dir, name, flags);
    return int(::syscall(SYS_openat, dir, name, flags, mode));
}

extern "C" int open(const char *name, int flags, ...)
{
    va_list args;
    va_start(args, flags);
    const mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? mode_t(va_arg(args, int)) : 0;
    va_end(args);
    countDevice(AT_FDCWD, name, flags);
    mountOnOpen(AT_FDCWD, name, flags);
    return int(::syscall(SYS_openat, AT_FDCWD, name, flags, mode));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept
{
    struct stat st {
    };
    if (g_chmodRefused && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = EPERM;
        return -1;
    }
    return int(::syscall(SYS_fchmod, fd, mode));
}

namespace {
enum class Player { Self, Root, Nobody, GroupMember }; // Root: the test's user, who must be root

// The files of one row: the player's folder with SAVE1.H01 and an earlier SAVE1.BAK in it.
struct Scene {
    QString root; // the test's folder, holding the save's folder
    QString dir;
    QString save;
    QString bak;
    QString dataAt;          // where the new save's bytes land: the save, or the end of its links
    bool checkBackup = true; // the backup's name holds the backup (not a link or nothing)
    bool checkSave = true;   // dataAt holds the old or the new save
    QString victim() const { return root + QStringLiteral("/victim"); }
};

struct Fault {
    std::function<void(Scene &)> arrange;         // as the test's user, before the load
    std::function<void(const Scene &)> meanwhile; // by another program, between load and write
    Player player = Player::Self;
    bool loaded = true; // when not, nothing else is tried
    bool backedUp = true;
    bool saved = true;
    QString saveMsg;   // when not saved; %1 is the save's name
    QString backUpMsg; // when not backed up, if it matters
    int diskKiB = 0;   // a tmpfs of this size holds the folder
    rlim_t sizeLimit = 0;
    std::function<void(const Scene &)> verify;
};

void fill(const Scene &s, qint64 bytes)
{
    WriteFileBytes(s.dir + QStringLiteral("/filler"), QByteArray(bytes, 'f'));
}

// A folder on another file system than the test's (a tmpfs), removed by cleanup().
QString otherDeviceDir()
{
    return QStringLiteral("/dev/shm/morvella-tst-%1").arg(::getpid());
}

void plantLink(const QString &target, const QString &at, uid_t owner)
{
    QFile::remove(at);
    QVERIFY(QFile::link(target, at));
    QCOMPARE(::lchown(native(at).constData(), owner, owner), 0);
}

void shareFolder(const Scene &s, uid_t owner = 0)
{
    QCOMPARE(::chown(native(s.dir).constData(), owner, owner), 0);
    QCOMPARE(::chmod(native(s.dir).constData(), 01777), 0);
}

void victimOf(const Scene &s, uid_t owner)
{
    WriteFileBytes(s.victim(), kVictim);
    QCOMPARE(::chown(native(s.victim()).constData(), owner, owner), 0);
}

void victimUntouched(const Scene &s)
{
    QCOMPARE(ReadFileBytes(s.victim()), kVictim);
}

// A folder only owner may enter, holding a readable file of owner's: what a link swapped in
// for the save would have the writer read, copy or create in there.
QString privateFolder(const Scene &s, uid_t owner)
{
    const QString dir = s.root + QStringLiteral("/private");
    QDir().mkdir(dir);
    WriteFileBytes(dir + QStringLiteral("/notes"), kVictim);
    ::chmod(native(dir + QStringLiteral("/notes")).constData(), 0644);
    for (const QString &f : {dir, dir + QStringLiteral("/notes")})
        ::chown(native(f).constData(), owner, owner);
    ::chmod(native(dir).constData(), 0700);
    return dir;
}

// The save's folder and files given to owner, the folder open to all (mode): the folder's
// owner, or anyone, may swap a link in for the save.
void folderOf(const Scene &s, uid_t owner, mode_t mode)
{
    for (const QString &f : {s.dir, s.save, s.bak})
        ::chown(native(f).constData(), owner, owner);
    ::chmod(native(s.dir).constData(), mode);
}

void privateUntouched(const Scene &s)
{
    QCOMPARE(FilesIn(s.root + QStringLiteral("/private")), QStringList{QStringLiteral("notes")});
    QCOMPARE(ReadFileBytes(s.root + QStringLiteral("/private/notes")), kVictim);
    QVERIFY(QFileInfo(s.save).isSymLink());
}
} // namespace

Q_DECLARE_METATYPE(Fault)
Q_DECLARE_METATYPE(Lie)

class TestWriteRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void killedAnywhereLosesNothing_data();
    void killedAnywhereLosesNothing();
    void flushedBeforeAndAfterTheRename_data();
    void flushedBeforeAndAfterTheRename();
    void leftoversGoUnlessHeld();
    void runningWriteKeepsItsTemporaryFile();
    void temporaryNameHoldsWholeCharacters_data();
    void temporaryNameHoldsWholeCharacters();
    void faults_data();
    void faults();
    void failedFlushFailsTheWrite_data();
    void failedFlushFailsTheWrite();
    void fifoOrDeviceAtTheCheck_data();
    void fifoOrDeviceAtTheCheck();
    void linkChainUpToTheLimit_data();
    void linkChainUpToTheLimit();
    void racedAtEveryStep_data();
    void racedAtEveryStep();
    void giantSwappedInAnswersAtOnce_data();
    void giantSwappedInAnswersAtOnce();
    void refusedBySystemCall_data();
    void refusedBySystemCall();
    void backupHoldsTheSizeChecked();
    void changedWhileHashed();
    void fileRenamedOverTheTemporaryName();
    void inPlaceWithinOneSector_data();
    void inPlaceWithinOneSector();
    void backupRefusesPastTheLargestSave();
    void cleanupFollowsNoLink();
    void writesWithoutProc_data();
    void writesWithoutProc();
    void lyingFileSystem_data();
    void lyingFileSystem();
    void deviceNeverOpened_data();
    void deviceNeverOpened();
    void refusedModeChange_data();
    void refusedModeChange();
    void inPlaceWriteMeetsTheGame_data();
    void inPlaceWriteMeetsTheGame();
    void questionsOfOneWrite_data();
    void questionsOfOneWrite();
    void folderMountedOnFirstOpen_data();
    void folderMountedOnFirstOpen();

private:
    void lay(const QString &dir);
    QString layNobodysGame(mode_t fileMode, bool readOnlyFolder, const QStringList &alsoNobodys = {});
    std::unique_ptr<QTemporaryDir> FDir;
    QString FMount;
};

void TestWriteRoad::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    FileIOTesting::SetChunkSize(0);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(false);
}

void TestWriteRoad::cleanup()
{
    if (!FMount.isEmpty())
        ::umount2(native(FMount).constData(), MNT_DETACH);
    FMount.clear();
    FileIOTesting::SetChunkSize(0);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(false);
    FileIOTesting::SetStepHook(nullptr);
    g_tracing = false;
    g_failingFlush = 0;
    g_lie = Lie::None;
    g_watchDevices = false;
    g_chmodRefused = false;
    g_mountOnOpen.clear();
    g_failingAclSet = g_failingUserAttr = false;
    g_failingReadIno = g_readHookIno = g_countedReadIno = 0;
    g_readHook = nullptr;
    QDir(otherDeviceDir()).removeRecursively();
    FDir.reset();
}

void TestWriteRoad::lay(const QString &dir)
{
    QDir().mkpath(dir);
    WriteFileBytes(dir + QStringLiteral("/SAVE1.H01"), kOld);
    WriteFileBytes(dir + QStringLiteral("/SAVE1.BAK"), kEarlier);
}

// The save and its backup in "game", given to "nobody" with fileMode, every folder on the way open
// to nobody; a read-only folder makes nobody's write go in place. Returns the save's name.
QString TestWriteRoad::layNobodysGame(mode_t fileMode, bool readOnlyFolder, const QStringList &alsoNobodys)
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    OpenUpForOthers(FDir->path());
    OpenUpForOthers(dir);
    for (const QString &f : QStringList{save, dir + QStringLiteral("/SAVE1.BAK")} + alsoNobodys) {
        ::chown(native(f).constData(), kNobody.uid, kNobody.gid);
        ::chmod(native(f).constData(), fileMode);
    }
    if (readOnlyFolder)
        ::chmod(native(dir).constData(), 0555);
    return save;
}

void TestWriteRoad::killedAnywhereLosesNothing_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporary file") << false;
    QTest::newRow("temporary file named from the start") << true;
}

// The write is stopped dead at every step it takes: every piece written of the backup and of
// the save, and every flush and rename between.
void TestWriteRoad::killedAnywhereLosesNothing()
{
    QFETCH(bool, named);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    FileIOTesting::SetChunkSize(4096);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(named);

    lay(dir);
    {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        QVERIFY(dump.LoadFile());
        FileIOTesting::SetStepHook(killAtStep);
        g_stepsSeen = 0;
        g_stepsLeft = -1;
        QVERIFY(writeRoad(dump, 200).saved);
        FileIOTesting::SetStepHook(nullptr);
    }
    const int steps = g_stepsSeen;
    QVERIFY2(steps >= 200, qPrintable(QString::number(steps)));

    int runs = 0, kills = 0, leftBehind = 0;
    for (int k = 1; k <= steps + 1; ++k) {
        lay(dir);
        const int status = RunInChild([&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(save);
            if (!dump.LoadFile())
                return 1;
            g_stepsLeft = k;
            FileIOTesting::SetStepHook(killAtStep);
            return writeRoad(dump, 200).saved ? 0 : 2;
        });
        ++runs;
        kills += status == 128 + SIGKILL;
        QVERIFY2(status == (k <= steps ? 128 + SIGKILL : 0), qPrintable(QString::number(status)));
        const QByteArray nowSave = ReadFileBytes(save);
        const QByteArray nowBak = ReadFileBytes(bak);
        QVERIFY2(nowSave == kOld || nowSave == kNew, qPrintable(QStringLiteral("save torn at step %1").arg(k)));
        QVERIFY2(nowBak == kEarlier || nowBak == kOld, qPrintable(QStringLiteral("backup torn at step %1").arg(k)));
        const QStringList left = FilesIn(dir);
        leftBehind += std::any_of(left.begin(), left.end(), isLeftover);

        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        QVERIFY(dump.LoadFile());
        QVERIFY(writeRoad(dump, 300).saved);
        QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    }
    // Named from the start, a killed write leaves its temporary file for the next to remove.
    if (named)
        QVERIFY2(leftBehind > kills / 2, qPrintable(QString::number(leftBehind)));
    qInfo("kill test: %d runs, %d kills, %d steps, %d left a temporary file, 0 bytes lost", runs, kills, steps,
          leftBehind);
}

void TestWriteRoad::flushedBeforeAndAfterTheRename_data()
{
    killedAnywhereLosesNothing_data();
}

// Seen as the kernel sees it: each new file reaches the disk before it is renamed into place,
// and its folder after.
void TestWriteRoad::flushedBeforeAndAfterTheRename()
{
    QFETCH(bool, named);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(named);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    TVoqFileDump dump(nullptr);
    dump.setFileName(dir + QStringLiteral("/SAVE1.H01"));
    QVERIFY(dump.LoadFile());
    g_calls.clear();
    g_tracing = true;
    const Outcome o = writeRoad(dump, 200);
    g_tracing = false;
    QVERIFY(o.backedUp && o.saved);
    const struct stat folder = statOf(dir);
    for (const char *name : {"SAVE1.BAK", "SAVE1.H01"}) {
        const struct stat file = statOf(dir + u'/' + QLatin1String(name));
        qsizetype renamed = -1, fileSynced = -1, folderSynced = -1;
        for (qsizetype i = 0; i < g_calls.size(); ++i) {
            const Call &c = g_calls.at(i);
            const bool isFile = c.dev == file.st_dev && c.ino == file.st_ino;
            if (c.what == "rename" && isFile && c.to == name)
                renamed = i;
            if (c.what == "fsync" && isFile && renamed < 0)
                fileSynced = i;
            if (c.what == "fsync" && c.dev == folder.st_dev && c.ino == folder.st_ino && renamed >= 0
                && folderSynced < 0)
                folderSynced = i;
        }
        QVERIFY2(renamed >= 0, name);
        QVERIFY2(fileSynced >= 0 && fileSynced < renamed, name);
        QVERIFY2(folderSynced > renamed, name);
    }
}

// A leftover nobody holds goes before the write needs its space; one that a running write
// holds stays.
void TestWriteRoad::leftoversGoUnlessHeld()
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString killed = dir + QStringLiteral("/.SAVE1.H01.morvella-Kil1ed.tmp");
    const QString running = dir + QStringLiteral("/.SAVE1.H01.morvella-Runnin.tmp");
    WriteFileBytes(killed, kNew);
    WriteFileBytes(running, kNew);
    QStringList after;
    bool saved = false;
    const int held = RunInChildAs(
        User{::geteuid(), ::getegid(), {}},
        [&] {
            const int fd = ::open(native(running).constData(), O_RDONLY);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
                return 1;
            Handover();
            return 0;
        },
        [&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(dir + QStringLiteral("/SAVE1.H01"));
            saved = dump.LoadFile() && writeRoad(dump, 200).saved;
            after = FilesIn(dir);
        });
    QCOMPARE(held, 0);
    QVERIFY(saved);
    QCOMPARE(after, (QStringList{QStringLiteral(".SAVE1.H01.morvella-Runnin.tmp"), QStringLiteral("SAVE1.BAK"),
                                 QStringLiteral("SAVE1.H01")}));
}

namespace {
QString g_otherSave;
bool g_otherWritten = false;
// Halfway through one write, another process writes another save in the same folder.
void otherWriteMidway(FileIOTesting::WriteStep step)
{
    if (step != FileIOTesting::WriteStep::Writing || g_otherSave.isEmpty())
        return;
    const QString other = std::exchange(g_otherSave, QString());
    g_otherWritten = RunInChild([&] {
                         TVoqFileDump dump(nullptr);
                         dump.setFileName(other);
                         return dump.LoadFile() && dump.SaveFile() ? 0 : 1;
                     })
                     == 0;
}
} // namespace

// The other write's cleanup finds this one's temporary file, named from the start, and leaves it.
void TestWriteRoad::runningWriteKeepsItsTemporaryFile()
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    WriteFileBytes(dir + QStringLiteral("/SAVE2.H02"), kEarlier);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(true);
    FileIOTesting::SetChunkSize(4096);
    g_otherSave = dir + QStringLiteral("/SAVE2.H02");
    g_otherWritten = false;
    FileIOTesting::SetStepHook(otherWriteMidway);
    TVoqFileDump dump(nullptr);
    dump.setFileName(dir + QStringLiteral("/SAVE1.H01"));
    QVERIFY(dump.LoadFile());
    dump.WriteLong(200, kMoney);
    QVERIFY(dump.SaveFile());
    QVERIFY(g_otherWritten);
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.H01")), kNew);
    QCOMPARE(FilesIn(dir),
             (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01"), QStringLiteral("SAVE2.H02")}));
}

namespace {
QString g_watchedDir;
QList<QByteArray> g_namesSeen;
// The names in the folder as the kernel has them, while the temporary file exists.
void recordNames(FileIOTesting::WriteStep step)
{
    if (step != FileIOTesting::WriteStep::Created)
        return;
    if (DIR *dir = ::opendir(native(g_watchedDir).constData())) {
        while (const dirent *entry = ::readdir(dir))
            g_namesSeen << QByteArray(entry->d_name);
        ::closedir(dir);
    }
}
} // namespace

void TestWriteRoad::temporaryNameHoldsWholeCharacters_data()
{
    QTest::addColumn<QString>("name");
    // clang-format off
    QTest::newRow("255 bytes, Japanese from the start") << nameOfBytes(255, QStringLiteral(".H01"));
    QTest::newRow("255 bytes, one ASCII byte first")    << u'a' + nameOfBytes(254, QStringLiteral(".H01"));
    QTest::newRow("255 bytes, two ASCII bytes first")   << QStringLiteral("ab") + nameOfBytes(253, QStringLiteral(".H01"));
    // clang-format on
}

// A temporary file named from the start takes the save's name, cut to fit: never inside a
// character, which a file system storing names as Unicode (exFAT, a casefolded folder) refuses.
void TestWriteRoad::temporaryNameHoldsWholeCharacters()
{
    QFETCH(QString, name);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir));
    QCOMPARE(name.toUtf8().size(), 255);
    WriteFileBytes(dir + u'/' + name, kOld);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(true);
    g_watchedDir = dir;
    g_namesSeen.clear();
    FileIOTesting::SetStepHook(recordNames);
    TVoqFileDump dump(nullptr);
    dump.setFileName(dir + u'/' + name);
    QVERIFY(dump.LoadFile());
    dump.WriteLong(200, kMoney);
    QVERIFY(dump.SaveFile());
    FileIOTesting::SetStepHook(nullptr);
    QList<QByteArray> temporary;
    for (const QByteArray &seen : std::as_const(g_namesSeen))
        if (seen.endsWith(".tmp"))
            temporary << seen;
    QCOMPARE(temporary.size(), 1);
    QVERIFY2(temporary.constFirst().size() <= 255, temporary.constFirst().constData());
    QStringDecoder utf8(QStringDecoder::Utf8);
    const QString decoded = utf8.decode(temporary.constFirst());
    QVERIFY2(!utf8.hasError(), temporary.constFirst().toHex().constData());
    QVERIFY2(decoded.startsWith(u'.' + name.left(60)), qPrintable(decoded));
    QCOMPARE(ReadFileBytes(dir + u'/' + name), kNew);
}

// The setups of the fault table, one namespace a row: what it arranges before the load, what
// another program does between the load and the write, what it checks besides the save and its
// backup.
namespace fullDisk { // full disk
void arrange(Scene &s)
{
    fill(s, 1200 * 1024 - kSize - kEarlier.size() - 64 * 1024);
}
} // namespace fullDisk

namespace nearlyFullDiskKilled { // nearly full disk, a killed write's leftover
void arrange(Scene &s)
{
    WriteFileBytes(s.dir + QStringLiteral("/.SAVE1.H01.morvella-Kil1ed.tmp"), kNew);
    fill(s, 1600 * 1024 - 2 * kSize - kEarlier.size() - 500 * 1024);
}
} // namespace nearlyFullDiskKilled

namespace readOnlySave { // read-only save
void arrange(Scene &s)
{
    ::chmod(native(s.save).constData(), 0444);
}
} // namespace readOnlySave

namespace readOnlyFolderSave { // read-only folder: the save written in place
void arrange(Scene &s)
{
    ::chmod(native(s.dir).constData(), 0555);
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.save).st_uid, kNobody.uid);
}
} // namespace readOnlyFolderSave

namespace readOnlyFolderGame { // read-only folder, the game rewrote the save in place
void arrange(Scene &s)
{
    ::chmod(native(s.dir).constData(), 0555);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    QFile f(s.save);
    QVERIFY(f.open(QIODevice::ReadWrite) && f.seek(9) && f.write("g", 1) == 1);
}
void verify(const Scene &s)
{
    QByteArray game = kOld;
    game[9] = 'g';
    QCOMPARE(ReadFileBytes(s.save), game);
}
} // namespace readOnlyFolderGame

namespace playerSaveGroupPlayer { // the player's save in a group the player is not in: written in place
void arrange(Scene &s)
{
    for (const QString &f : {s.save, s.bak}) {
        ::chown(native(f).constData(), kNobody.uid, kSharedGid);
        ::chmod(native(f).constData(), 0664);
    }
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.save).st_gid, kSharedGid);
    QCOMPARE(modeOf(s.save), mode_t(0664));
    // The backup cannot be given the save's group: it is the player's own private file.
    QCOMPARE(statOf(s.bak).st_uid, kNobody.uid);
    QCOMPARE(statOf(s.bak).st_gid, kNobody.gid);
    QCOMPARE(modeOf(s.bak), mode_t(0600));
}
} // namespace playerSaveGroupPlayer

namespace folderPlayerMaySearch { // folder the player may search but not list
void arrange(Scene &s)
{
    ::chmod(native(s.dir).constData(), 0733);
}
} // namespace folderPlayerMaySearch

namespace folderSavePath { // folder at the save's path
void arrange(Scene &s)
{
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    QFile::remove(s.save);
    QDir().mkdir(s.save);
}
void verify(const Scene &s)
{
    QVERIFY(QFileInfo(s.save).isDir());
}
} // namespace folderSavePath

namespace saveDeletedAfterLoading { // save deleted after loading
void meanwhile(const Scene &s)
{
    QFile::remove(s.save);
}
} // namespace saveDeletedAfterLoading

namespace saveSymbolicLink { // save is a symbolic link
void arrange(Scene &s)
{
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    QFile::link(s.dataAt, s.save);
}
void verify(const Scene &s)
{
    QVERIFY(QFileInfo(s.save).isSymLink());
}
} // namespace saveSymbolicLink

namespace saveHasSecondHard { // save has a second hard link
void arrange(Scene &s)
{
    ::link(native(s.save).constData(), native(s.dir + QStringLiteral("/OTHER.H01")).constData());
}
void verify(const Scene &s)
{
    QCOMPARE(ReadFileBytes(s.dir + QStringLiteral("/OTHER.H01")), kOld);
}
} // namespace saveHasSecondHard

namespace danglingChainLinks { // dangling chain of links
void arrange(Scene &s)
{
    s.dataAt = s.dir + QStringLiteral("/c.h01");
    QFile::rename(s.save, s.dataAt);
    QFile::link(QStringLiteral("c.h01"), s.dir + QStringLiteral("/b.lnk"));
    QFile::link(QStringLiteral("b.lnk"), s.save);
}
void meanwhile(const Scene &s)
{
    QFile::remove(s.dataAt);
}
void verify(const Scene &s)
{
    QVERIFY(QFileInfo(s.save).isSymLink());
    QVERIFY(QFileInfo(s.dir + QStringLiteral("/b.lnk")).isSymLink());
}
} // namespace danglingChainLinks

namespace anotherUserLinkSwapped { // another user's link swapped in, sticky folder
void arrange(Scene &s)
{
    shareFolder(s);
    victimOf(s, kNobody.uid);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    plantLink(s.victim(), s.save, kOtherUid);
}
void verify(const Scene &s)
{
    victimUntouched(s);
    QVERIFY(QFileInfo(s.save).isSymLink());
}
} // namespace anotherUserLinkSwapped

namespace rootWritingFolderOwner { // root writing, the folder owner swaps in a link to a private file
void arrange(Scene &s)
{
    folderOf(s, kOtherUid, 0755);
    privateFolder(s, 0);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    plantLink(s.root + QStringLiteral("/private/notes"), s.save, kOtherUid);
}
} // namespace rootWritingFolderOwner

namespace rootWritingFolderOwner2 { // root writing, the folder owner swaps in a dangling link into a private folder
void arrange(Scene &s)
{
    folderOf(s, kOtherUid, 0755);
    privateFolder(s, 0);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    plantLink(s.root + QStringLiteral("/private/cron"), s.save, kOtherUid);
}
} // namespace rootWritingFolderOwner2

namespace rootWritingPlayerSwaps { // root writing, the player swaps their folder for a link to a private folder
void arrange(Scene &s)
{
    folderOf(s, kOtherUid, 0755);
    ::chown(native(s.root).constData(), kOtherUid, kOtherUid);
    privateFolder(s, 0);
    WriteFileBytes(s.root + QStringLiteral("/private/notes"), kVictim);
    s.checkSave = s.checkBackup = false;
}
void meanwhile(const Scene &s)
{
    QFile::rename(s.dir, s.root + QStringLiteral("/moved"));
    plantLink(s.root + QStringLiteral("/private"), s.dir, kOtherUid);
}
void verify(const Scene &s)
{
    QCOMPARE(FilesIn(s.root + QStringLiteral("/private")), QStringList{QStringLiteral("notes")});
    QCOMPARE(ReadFileBytes(s.root + QStringLiteral("/moved/SAVE1.H01")), kOld);
}
} // namespace rootWritingPlayerSwaps

namespace anotherUserSwapsDangling { // another user swaps in a dangling link, shared folder not sticky
void arrange(Scene &s)
{
    folderOf(s, kNobody.uid, 0777);
    privateFolder(s, kNobody.uid);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    plantLink(s.root + QStringLiteral("/private/autostart.desktop"), s.save, kOtherUid);
}
} // namespace anotherUserSwapsDangling

namespace folderOwnerLinkPlayer { // the folder owner's link to the player's file, sticky folder
void arrange(Scene &s)
{
    shareFolder(s, kOtherUid);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    plantLink(s.dataAt, s.save, kOtherUid);
}
} // namespace folderOwnerLinkPlayer

namespace rootLoadingPlayerLink { // root loading a player's link to root's file
void arrange(Scene &s)
{
    folderOf(s, kOtherUid, 0755);
    s.dataAt = s.root + QStringLiteral("/rootfile");
    WriteFileBytes(s.dataAt, kOld);
    ::chmod(native(s.dataAt).constData(), 04755);
    QFile::remove(s.save);
    plantLink(s.dataAt, s.save, kOtherUid);
}
void verify(const Scene &s)
{
    QCOMPARE(modeOf(s.dataAt), mode_t(04755));
    QCOMPARE(statOf(s.bak).st_uid, kOtherUid);
}
} // namespace rootLoadingPlayerLink

namespace rootLoadingPlayerLink2 { // root loading a player's link to the player's own file
void arrange(Scene &s)
{
    folderOf(s, kOtherUid, 0755);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    ::chown(native(s.dataAt).constData(), kOtherUid, kOtherUid);
    plantLink(s.dataAt, s.save, kOtherUid);
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.dataAt).st_uid, kOtherUid);
}
} // namespace rootLoadingPlayerLink2

namespace playerOwnLinkSticky { // the player's own link, sticky folder
void arrange(Scene &s)
{
    shareFolder(s);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    plantLink(s.dataAt, s.save, kNobody.uid);
}
} // namespace playerOwnLinkSticky

namespace folderThroughLinks { // the save's folder named through links
// A sticky folder everyone may write, holding a link to the save's folder owned by owner; the
// save is then named through it.
void throughSharedLink(Scene &s, uid_t owner)
{
    const QString shared = s.root + QStringLiteral("/shared");
    QVERIFY(QDir().mkpath(shared));
    QCOMPARE(::chmod(native(shared).constData(), 01777), 0);
    plantLink(s.dir, shared + QStringLiteral("/game.lnk"), owner);
    s.save = shared + QStringLiteral("/game.lnk/SAVE1.H01");
}
void playerOwnLink(Scene &s)
{
    throughSharedLink(s, kNobody.uid);
}
void anotherUserLink(Scene &s)
{
    throughSharedLink(s, kOtherUid);
}
// The link is the sticky folder's owner's own.
void folderOwnerLink(Scene &s)
{
    throughSharedLink(s, kOtherUid);
    QCOMPARE(::chown(native(s.root + QStringLiteral("/shared")).constData(), kOtherUid, kOtherUid), 0);
}
// Relative links, one leading up and down again, one leading into a link.
void relativeChain(Scene &s)
{
    QVERIFY(QDir().mkpath(s.root + QStringLiteral("/up")));
    QVERIFY(QFile::link(QStringLiteral("up/../game"), s.root + QStringLiteral("/a.lnk")));
    QVERIFY(QFile::link(QStringLiteral("a.lnk"), s.root + QStringLiteral("/b.lnk")));
    s.save = s.root + QStringLiteral("/up/../b.lnk/./SAVE1.H01");
}
} // namespace folderThroughLinks

namespace rootLinkStickyFolder { // root's link, sticky folder only its group may write
void arrange(Scene &s)
{
    QCOMPARE(::chown(native(s.dir).constData(), 0, kNobody.gid), 0);
    QCOMPARE(::chmod(native(s.dir).constData(), 01770), 0);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    plantLink(s.dataAt, s.save, 0);
}
} // namespace rootLinkStickyFolder

namespace anotherUserLinkPlayer { // another user's link to the player's file, sticky folder only its group may write
void arrange(Scene &s)
{
    QCOMPARE(::chown(native(s.dir).constData(), 0, kNobody.gid), 0);
    QCOMPARE(::chmod(native(s.dir).constData(), 01770), 0);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    plantLink(s.dataAt, s.save, kOtherUid);
}
} // namespace anotherUserLinkPlayer

namespace anotherUserLinkBackup { // another user's link at the backup's name, sticky folder
void arrange(Scene &s)
{
    shareFolder(s);
    victimOf(s, kNobody.uid);
    plantLink(s.victim(), s.bak, kOtherUid);
    s.checkBackup = false;
}
void verify(const Scene &s)
{
    victimUntouched(s);
    QVERIFY(QFileInfo(s.bak).isSymLink());
}
} // namespace anotherUserLinkBackup

namespace anotherUserDanglingLink { // another user's dangling link at the backup's name, sticky folder
void arrange(Scene &s)
{
    shareFolder(s);
    plantLink(s.root + QStringLiteral("/autostart.desktop"), s.bak, kOtherUid);
    s.checkBackup = false;
}
void verify(const Scene &s)
{
    QVERIFY(!QFileInfo::exists(s.root + QStringLiteral("/autostart.desktop")));
}
} // namespace anotherUserDanglingLink

namespace linkBackupNameReplaced { // a link at the backup's name is replaced
void arrange(Scene &s)
{
    victimOf(s, kNobody.uid);
    plantLink(s.victim(), s.bak, kNobody.uid);
}
void verify(const Scene &s)
{
    victimUntouched(s);
    QVERIFY(!QFileInfo(s.bak).isSymLink());
}
} // namespace linkBackupNameReplaced

namespace danglingLinkBackupName { // a dangling link at the backup's name is replaced
void arrange(Scene &s)
{
    plantLink(s.root + QStringLiteral("/autostart.desktop"), s.bak, kNobody.uid);
}
void verify(const Scene &s)
{
    QVERIFY(!QFileInfo::exists(s.root + QStringLiteral("/autostart.desktop")));
}
} // namespace danglingLinkBackupName

namespace playerOwnSetUser { // the player's own set-user-ID save
void arrange(Scene &s)
{
    for (const QString &f : {s.save, s.bak})
        ::chmod(native(f).constData(), 04750);
}
void verify(const Scene &s)
{
    for (const QString &f : {s.save, s.bak})
        QCOMPARE(modeOf(f), mode_t(04750));
}
} // namespace playerOwnSetUser

namespace rootWritesPlayerSet { // root writes a player's set-user-ID file
void arrange(Scene &s)
{
    for (const QString &f : {s.save, s.bak}) {
        ::chown(native(f).constData(), kOtherUid, kOtherUid);
        ::chmod(native(f).constData(), 04750);
    }
}
void verify(const Scene &s)
{
    for (const QString &f : {s.save, s.bak}) {
        QCOMPARE(statOf(f).st_uid, kOtherUid);
        QCOMPARE(statOf(f).st_gid, gid_t(kOtherUid));
        QCOMPARE(modeOf(f), mode_t(04750));
    }
}
} // namespace rootWritesPlayerSet

namespace playerSaveAnotherGroup { // the player's save in another group of the player's
void arrange(Scene &s)
{
    for (const QString &f : {s.save, s.bak})
        ::chown(native(f).constData(), 0, kSharedGid);
}
void verify(const Scene &s)
{
    for (const QString &f : {s.save, s.bak}) {
        QCOMPARE(statOf(f).st_uid, uid_t(0));
        QCOMPARE(statOf(f).st_gid, kSharedGid);
    }
}
} // namespace playerSaveAnotherGroup

namespace groupMemberWritesGroup { // a group member writes a group-shared save: in place
void arrange(Scene &s)
{
    for (const QString &f : {s.dir, s.save, s.bak})
        ::chown(native(f).constData(), kOtherUid, kSharedGid);
    ::chmod(native(s.dir).constData(), 0775);
    ::chmod(native(s.save).constData(), 0660);
    ::chmod(native(s.bak).constData(), 0660);
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.save).st_uid, kOtherUid);
    QCOMPARE(modeOf(s.save), mode_t(0660));
    // The backup cannot be given the save's owner: it is the group member's own private file.
    QCOMPARE(statOf(s.bak).st_uid, kGroupMember.uid);
    QCOMPARE(modeOf(s.bak), mode_t(0600));
}
} // namespace groupMemberWritesGroup

namespace accessListExtendedAttributes { // access list and extended attributes
void arrange(Scene &s)
{
    ::chmod(native(s.save).constData(), 0600);
    QCOMPARE(QProcess::execute(QStringLiteral("setfacl"), {QStringLiteral("-m"), QStringLiteral("u:65533:rw"), s.save}),
             0);
    QCOMPARE(::setxattr(native(s.save).constData(), "user.morvella", "kept", 4, 0), 0);
}
void verify(const Scene &s)
{
    for (const QString &f : {s.save, s.bak}) {
        QCOMPARE(accessList(f), QStringLiteral("user::rw-\nuser:65533:rw-\ngroup::---\nmask::rw-\nother::---"));
        char value[16] = {};
        QCOMPARE(::getxattr(native(f).constData(), "user.morvella", value, sizeof value), ssize_t(4));
        QCOMPARE(QByteArray(value), QByteArray("kept"));
    }
}
} // namespace accessListExtendedAttributes

namespace oldWorldReadableBackup { // old world-readable backup over a private save
void arrange(Scene &s)
{
    ::chmod(native(s.save).constData(), 0600);
    ::chmod(native(s.bak).constData(), 0644);
}
void verify(const Scene &s)
{
    QCOMPARE(modeOf(s.bak), mode_t(0600));
}
} // namespace oldWorldReadableBackup

namespace anotherProgramHiddenTemporary { // another program's hidden temporary file
void arrange(Scene &s)
{
    WriteFileBytes(s.dir + QStringLiteral("/.SAVE1.H01.notes-Draft1.tmp"), kVictim);
}
void verify(const Scene &s)
{
    QCOMPARE(ReadFileBytes(s.dir + QStringLiteral("/.SAVE1.H01.notes-Draft1.tmp")), kVictim);
}
} // namespace anotherProgramHiddenTemporary

namespace backupNameLongerThan { // backup name longer than the system allows
void arrange(Scene &s)
{
    s.save = s.dataAt = s.dir + u'/' + QString(253, u's');
    QFile::rename(s.dir + QStringLiteral("/SAVE1.H01"), s.save);
    s.checkBackup = false;
}
} // namespace backupNameLongerThan

namespace nearlyFullDiskKilledLongName { // nearly full disk, a killed write's leftover of a 250-byte name
// The save's name is 250 bytes; the leftover's is cut, as the write cuts it, to fit in 255.
void arrange(Scene &s)
{
    const QString save = s.dir + u'/' + nameOfBytes(250, QStringLiteral(".H01"));
    QVERIFY(QFile::rename(s.save, save));
    s.save = s.dataAt = save;
    s.bak = s.dir + u'/' + nameOfBytes(246, QString()) + QStringLiteral(".BAK");
    QVERIFY(QFile::rename(s.dir + QStringLiteral("/SAVE1.BAK"), s.bak));
    QByteArray stem = native(QFileInfo(s.save).fileName());
    qsizetype cut = 255 - 1 - qsizetype(sizeof(".morvella-") - 1) - 6 - qsizetype(sizeof(".tmp") - 1);
    while ((uchar(stem.at(cut)) & 0xC0) == 0x80)
        --cut;
    stem.truncate(cut);
    WriteFileBytes(s.dir + u'/' + QFile::decodeName('.' + stem + ".morvella-Kil1ed.tmp"), kNew);
    fill(s, 1600 * 1024 - 2 * kSize - kEarlier.size() - 500 * 1024);
}
} // namespace nearlyFullDiskKilledLongName

namespace rootWritingThirdUserBackup { // root writing a player's save, a third user's file at the backup's name, sticky
                                       // folder
// The kernel would refuse the player to replace another user's name in a sticky folder; root,
// writing for the player, leaves it as well.
void arrange(Scene &s)
{
    shareFolder(s);
    ::chown(native(s.save).constData(), kNobody.uid, kNobody.gid);
    ::chown(native(s.bak).constData(), kOtherUid, kOtherUid);
    ::chmod(native(s.bak).constData(), 0644);
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.bak).st_uid, kOtherUid);
    QCOMPARE(statOf(s.save).st_uid, kNobody.uid);
}
} // namespace rootWritingThirdUserBackup

namespace anotherUserLinkOtherDevice { // another user swaps in a link to their copy on another file system, shared
                                       // folder not sticky
// The copy holds the very bytes loaded, on another device (/dev/shm), as a save on a stick
// plugged in again would: the link is another user's all the same.
QString copyDir()
{
    return otherDeviceDir();
}
void arrange(Scene &s)
{
    folderOf(s, kNobody.uid, 0777);
    QDir(copyDir()).removeRecursively();
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    QVERIFY(QDir().mkdir(copyDir()));
    const QString copy = copyDir() + QStringLiteral("/SAVE1.H01");
    WriteFileBytes(copy, ReadFileBytes(s.save));
    ::chown(native(copy).constData(), kOtherUid, kOtherUid);
    ::chmod(native(copy).constData(), 0666);
    ::chown(native(copyDir()).constData(), kOtherUid, kOtherUid);
    ::chmod(native(copyDir()).constData(), 0755);
    plantLink(copy, s.save, kOtherUid);
}
void verify(const Scene &s)
{
    const QByteArray copy = ReadFileBytes(copyDir() + QStringLiteral("/SAVE1.H01"));
    QDir(copyDir()).removeRecursively();
    QVERIFY(QFileInfo(s.save).isSymLink());
    QCOMPARE(copy, kOld);
}
} // namespace anotherUserLinkOtherDevice

namespace anotherUserLinkOwnFile { // another user's link to that user's own file, sticky folder
// The link's owner owns what it points to, so only the sticky-folder rule refuses it.
void arrange(Scene &s)
{
    shareFolder(s);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    ::chown(native(s.dataAt).constData(), kOtherUid, kOtherUid);
    plantLink(s.dataAt, s.save, kOtherUid);
}
void verify(const Scene &s)
{
    QCOMPARE(ReadFileBytes(s.dataAt), kOld);
    QCOMPARE(statOf(s.dataAt).st_uid, kOtherUid);
}
} // namespace anotherUserLinkOwnFile

namespace anotherUserLinkSameFolder { // another user swaps in a link to their copy beside it, shared folder not sticky
// The same folder, the same bytes: only the last name tells the copy from the save.
void arrange(Scene &s)
{
    folderOf(s, kNobody.uid, 0777);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    const QString copy = s.dir + QStringLiteral("/COPY.H01");
    WriteFileBytes(copy, ReadFileBytes(s.save));
    ::chown(native(copy).constData(), kOtherUid, kOtherUid);
    ::chmod(native(copy).constData(), 0666);
    plantLink(QStringLiteral("COPY.H01"), s.save, kOtherUid);
}
void verify(const Scene &s)
{
    QVERIFY(QFileInfo(s.save).isSymLink());
    QCOMPARE(ReadFileBytes(s.dir + QStringLiteral("/COPY.H01")), kOld);
}
} // namespace anotherUserLinkSameFolder

namespace ownReadOnlyBackup { // the player's own read-only backup, left by the backup of a read-only save
void arrange(Scene &s)
{
    ::chmod(native(s.bak).constData(), 0444);
}
void verify(const Scene &s)
{
    QCOMPARE(modeOf(s.bak), modeOf(s.save));
}
} // namespace ownReadOnlyBackup

namespace rootWritingPlayerLinkDangles { // root writing through a player's link whose target the player deleted after
                                         // loading
// The target lay in the save's own folder, so the folder is the one loaded: only the rule for
// dangling links keeps root from making the file the player's link names.
void arrange(Scene &s)
{
    folderOf(s, kOtherUid, 0755);
    s.dataAt = s.dir + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    ::chown(native(s.dataAt).constData(), kOtherUid, kOtherUid);
    plantLink(QStringLiteral("real.h01"), s.save, kOtherUid);
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    QFile::remove(s.dataAt);
}
void verify(const Scene &s)
{
    QVERIFY(!QFileInfo::exists(s.dataAt));
    QVERIFY(QFileInfo(s.save).isSymLink());
}
} // namespace rootWritingPlayerLinkDangles

namespace linkReaimedSameFolder { // the player's link re-aimed after loading at another file in the same folder
// The folder is the one loaded: only the last name, after the link, tells the other file.
void arrange(Scene &s)
{
    s.dataAt = s.dir + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    WriteFileBytes(s.dir + QStringLiteral("/OTHER.H01"), kOld);
    plantLink(QStringLiteral("real.h01"), s.save, 0);
}
void meanwhile(const Scene &s)
{
    plantLink(QStringLiteral("OTHER.H01"), s.save, 0);
}
void verify(const Scene &s)
{
    QCOMPARE(ReadFileBytes(s.dir + QStringLiteral("/OTHER.H01")), kOld);
    QCOMPARE(QFileInfo(s.save).symLinkTarget(), s.dir + QStringLiteral("/OTHER.H01"));
}
} // namespace linkReaimedSameFolder

namespace anotherUserReadOnlyBackup { // another user's read-only backup, shared folder not sticky
// The folder would let the player rename over it; the file is not the player's to write.
void arrange(Scene &s)
{
    ::chmod(native(s.dir).constData(), 0777);
    ::chown(native(s.bak).constData(), kOtherUid, kOtherUid);
    ::chmod(native(s.bak).constData(), 0444);
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.bak).st_uid, kOtherUid);
    QCOMPARE(modeOf(s.bak), mode_t(0444));
}
} // namespace anotherUserReadOnlyBackup

namespace rootWritingPlayerBackupSticky { // root writing a player's save, the player's own backup, sticky folder
// of a third user
void arrange(Scene &s)
{
    shareFolder(s, kOtherUid);
    for (const QString &f : {s.save, s.bak})
        ::chown(native(f).constData(), kNobody.uid, kNobody.gid);
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.bak).st_uid, kNobody.uid);
}
} // namespace rootWritingPlayerBackupSticky

namespace foreignLeftoverShape { // another program's file shaped as ours but for letters and digits
const QString kName = QStringLiteral(".SAVE1.H01.morvella-Kil-ed.tmp");
void arrange(Scene &s)
{
    WriteFileBytes(s.dir + u'/' + kName, kVictim);
}
void verify(const Scene &s)
{
    QCOMPARE(ReadFileBytes(s.dir + u'/' + kName), kVictim);
}
} // namespace foreignLeftoverShape

namespace leftoverCutThreeShort { // a killed write's leftover of a name cut three bytes short of the longest
// A four-byte character (U+20BB7) across the cut: the leftover's name is 252 bytes.
QString saveName()
{
    return QString(231, u'a') + QString::fromUcs4(U"\U00020BB7") + QString(16, u'b') + QStringLiteral(".H01");
}
QString leftoverName()
{
    return u'.' + QString(231, u'a') + QStringLiteral(".morvella-Kil1ed.tmp");
}
void arrange(Scene &s)
{
    const QString save = s.dir + u'/' + saveName();
    QVERIFY(QFile::rename(s.save, save));
    s.save = s.dataAt = save;
    s.bak = s.dir + u'/' + saveName().chopped(4) + QStringLiteral(".BAK");
    QVERIFY(QFile::rename(s.dir + QStringLiteral("/SAVE1.BAK"), s.bak));
    QCOMPARE(native(leftoverName()).size(), qsizetype(252));
    WriteFileBytes(s.dir + u'/' + leftoverName(), kNew);
}
} // namespace leftoverCutThreeShort

namespace rootLinkGroupStickyFolder { // root's link to the player's file, sticky folder of a third user only its
                                      // group may write
// Not shared with everyone, so the link is followed whoever owns it.
void arrange(Scene &s)
{
    QCOMPARE(::chown(native(s.dir).constData(), kOtherUid, kNobody.gid), 0);
    QCOMPARE(::chmod(native(s.dir).constData(), 01770), 0);
    s.dataAt = s.root + QStringLiteral("/real.h01");
    QFile::rename(s.save, s.dataAt);
    plantLink(s.dataAt, s.save, 0);
}
} // namespace rootLinkGroupStickyFolder

namespace backupNameCaseUnlistable { // the save named as its backup but for case, folder the player may not list
// Nothing tells whether the folder folds case: the backup would be the save itself.
void arrange(Scene &s)
{
    const QString save = s.dir + QStringLiteral("/SAVE1.bak");
    QVERIFY(QFile::rename(s.save, save));
    s.save = s.dataAt = save;
    ::chmod(native(s.dir).constData(), 0733);
}
} // namespace backupNameCaseUnlistable

namespace volumeAgainOtherOwner { // the volume mounted again, the same bytes, another owner
void arrange(Scene &s)
{
    s.checkBackup = false;
}
void meanwhile(const Scene &s)
{
    QCOMPARE(::umount2(native(s.dir).constData(), MNT_DETACH), 0);
    QCOMPARE(::mount("tmpfs", native(s.dir).constData(), "tmpfs", 0, "size=1600k,mode=0777"), 0);
    WriteFileBytes(s.save, kOld);
    WriteFileBytes(s.bak, kEarlier);
    for (const QString &f : {s.save, s.bak}) {
        ::chown(native(f).constData(), kOtherUid, kOtherUid);
        ::chmod(native(f).constData(), 0666);
    }
}
void verify(const Scene &s)
{
    QCOMPARE(statOf(s.save).st_uid, kOtherUid);
    QCOMPARE(ReadFileBytes(s.bak), kEarlier);
}
} // namespace volumeAgainOtherOwner

namespace volumeAgainFifo { // the volume mounted again, a FIFO at the save's name
void arrange(Scene &s)
{
    s.checkSave = false;
}
void meanwhile(const Scene &s)
{
    QCOMPARE(::umount2(native(s.dir).constData(), MNT_DETACH), 0);
    QCOMPARE(::mount("tmpfs", native(s.dir).constData(), "tmpfs", 0, "size=1600k,mode=0777"), 0);
    QCOMPARE(::mkfifo(native(s.save).constData(), 0666), 0);
    WriteFileBytes(s.bak, kEarlier);
}
void verify(const Scene &s)
{
    QVERIFY(S_ISFIFO(statOf(s.save).st_mode));
}
} // namespace volumeAgainFifo

void TestWriteRoad::faults_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<Fault>("fault");
    const auto row = [](const char *name, const Fault &fault) {
        QTest::newRow(name) << false << fault;
        QTest::newRow(qPrintable(QString::fromUtf8(name) + QStringLiteral(", named temporary file"))) << true << fault;
    };
    const auto longName = [](int bytes, const QString &ext) {
        return [bytes, ext](Scene &s) {
            const QString save = s.dir + u'/' + nameOfBytes(bytes, ext);
            QVERIFY(QFile::rename(s.save, save));
            s.save = s.dataAt = save;
            s.bak = s.dir + u'/' + nameOfBytes(bytes - int(ext.toUtf8().size()), QString()) + QStringLiteral(".BAK");
            QVERIFY(QFile::rename(s.dir + QStringLiteral("/SAVE1.BAK"), s.bak));
        };
    };
    // Each row names only what it changes from a plain write that works.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
    row("full disk",
        {.arrange = fullDisk::arrange, .backedUp = false, .saved = false, .saveMsg = kWriteMsg, .diskKiB = 1200});
    row("nearly full disk, a killed write's leftover", {.arrange = nearlyFullDiskKilled::arrange, .diskKiB = 1600});
    row("file size limit", {.backedUp = false, .saved = false, .saveMsg = kWriteMsg, .sizeLimit = 100000});
    row("read-only save",
        {.arrange = readOnlySave::arrange, .player = Player::Nobody, .saved = false, .saveMsg = kCreateMsg});
    row("read-only folder: the save written in place", {.arrange = readOnlyFolderSave::arrange,
                                                        .player = Player::Nobody,
                                                        .backedUp = false,
                                                        .verify = readOnlyFolderSave::verify});
    row("read-only folder, the game rewrote the save in place", {.arrange = readOnlyFolderGame::arrange,
                                                                 .meanwhile = readOnlyFolderGame::meanwhile,
                                                                 .player = Player::Nobody,
                                                                 .backedUp = false,
                                                                 .saved = false,
                                                                 .saveMsg = kCreateMsg,
                                                                 .verify = readOnlyFolderGame::verify});
    row("the player's save in a group the player is not in: written in place, a private backup",
        {.arrange = playerSaveGroupPlayer::arrange, .player = Player::Nobody, .verify = playerSaveGroupPlayer::verify});
    row("folder the player may search but not list",
        {.arrange = folderPlayerMaySearch::arrange, .player = Player::Nobody});
    row("folder at the save's path", {.arrange = folderSavePath::arrange,
                                      .meanwhile = folderSavePath::meanwhile,
                                      .backedUp = false,
                                      .saved = false,
                                      .saveMsg = kCreateMsg,
                                      .verify = folderSavePath::verify});
    row("save deleted after loading", {.meanwhile = saveDeletedAfterLoading::meanwhile, .backedUp = false});
    row("save is a symbolic link", {.arrange = saveSymbolicLink::arrange, .verify = saveSymbolicLink::verify});
    row("save has a second hard link", {.arrange = saveHasSecondHard::arrange, .verify = saveHasSecondHard::verify});
    row("dangling chain of links", {.arrange = danglingChainLinks::arrange,
                                    .meanwhile = danglingChainLinks::meanwhile,
                                    .backedUp = false,
                                    .verify = danglingChainLinks::verify});
    row("another user's link swapped in, sticky folder", {.arrange = anotherUserLinkSwapped::arrange,
                                                          .meanwhile = anotherUserLinkSwapped::meanwhile,
                                                          .player = Player::Nobody,
                                                          .backedUp = false,
                                                          .saved = false,
                                                          .saveMsg = kCreateMsg,
                                                          .verify = anotherUserLinkSwapped::verify});
    row("root writing, the folder owner swaps in a link to a private file",
        {.arrange = rootWritingFolderOwner::arrange,
         .meanwhile = rootWritingFolderOwner::meanwhile,
         .player = Player::Root,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = privateUntouched});
    row("root writing, the folder owner swaps in a dangling link into a private folder",
        {.arrange = rootWritingFolderOwner2::arrange,
         .meanwhile = rootWritingFolderOwner2::meanwhile,
         .player = Player::Root,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = privateUntouched});
    row("root writing, the player swaps their folder for a link to a private folder",
        {.arrange = rootWritingPlayerSwaps::arrange,
         .meanwhile = rootWritingPlayerSwaps::meanwhile,
         .player = Player::Root,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = rootWritingPlayerSwaps::verify});
    row("another user swaps in a dangling link, shared folder not sticky",
        {.arrange = anotherUserSwapsDangling::arrange,
         .meanwhile = anotherUserSwapsDangling::meanwhile,
         .player = Player::Nobody,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = privateUntouched});
    row("another user swaps in a link to their copy beside it, shared folder not sticky",
        {.arrange = anotherUserLinkSameFolder::arrange,
         .meanwhile = anotherUserLinkSameFolder::meanwhile,
         .player = Player::Nobody,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = anotherUserLinkSameFolder::verify});
    row("another user swaps in a link to their copy on another file system, shared folder not sticky",
        {.arrange = anotherUserLinkOtherDevice::arrange,
         .meanwhile = anotherUserLinkOtherDevice::meanwhile,
         .player = Player::Nobody,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = anotherUserLinkOtherDevice::verify});
    row("another user's link to that user's own file, sticky folder", {.arrange = anotherUserLinkOwnFile::arrange,
                                                                       .player = Player::Nobody,
                                                                       .loaded = false,
                                                                       .backedUp = false,
                                                                       .saved = false,
                                                                       .verify = anotherUserLinkOwnFile::verify});
    row("the folder owner's link to the player's file, sticky folder", {.arrange = folderOwnerLinkPlayer::arrange,
                                                                        .player = Player::Nobody,
                                                                        .loaded = false,
                                                                        .backedUp = false,
                                                                        .saved = false});
    row("root loading a player's link to root's file", {.arrange = rootLoadingPlayerLink::arrange,
                                                        .player = Player::Root,
                                                        .loaded = false,
                                                        .backedUp = false,
                                                        .saved = false,
                                                        .verify = rootLoadingPlayerLink::verify});
    row("root loading a player's link to the player's own file",
        {.arrange = rootLoadingPlayerLink2::arrange, .player = Player::Root, .verify = rootLoadingPlayerLink2::verify});
    row("root writing through a player's link left dangling after loading",
        {.arrange = rootWritingPlayerLinkDangles::arrange,
         .meanwhile = rootWritingPlayerLinkDangles::meanwhile,
         .player = Player::Root,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = rootWritingPlayerLinkDangles::verify});
    row("the player's own link, sticky folder", {.arrange = playerOwnLinkSticky::arrange, .player = Player::Nobody});
    row("the save's folder through the player's own link, sticky folder",
        {.arrange = folderThroughLinks::playerOwnLink, .player = Player::Nobody});
    // As the kernel's protected_symlinks rule has it, whatever the machine's setting.
    row("the save's folder through another user's link, sticky folder", {.arrange = folderThroughLinks::anotherUserLink,
                                                                         .player = Player::Nobody,
                                                                         .loaded = false,
                                                                         .backedUp = false,
                                                                         .saved = false});
    row("the save's folder through the sticky folder's owner's link",
        {.arrange = folderThroughLinks::folderOwnerLink, .player = Player::Nobody});
    row("the save's folder through a chain of relative links", {.arrange = folderThroughLinks::relativeChain});
    row("root's link, sticky folder only its group may write",
        {.arrange = rootLinkStickyFolder::arrange, .player = Player::Nobody});
    row("another user's link to the player's file, sticky folder only its group may write",
        {.arrange = anotherUserLinkPlayer::arrange,
         .player = Player::Nobody,
         .loaded = false,
         .backedUp = false,
         .saved = false});
    row("another user's link at the backup's name, sticky folder", {.arrange = anotherUserLinkBackup::arrange,
                                                                    .player = Player::Nobody,
                                                                    .backedUp = false,
                                                                    .verify = anotherUserLinkBackup::verify});
    row("another user's dangling link at the backup's name, sticky folder",
        {.arrange = anotherUserDanglingLink::arrange,
         .player = Player::Nobody,
         .backedUp = false,
         .verify = anotherUserDanglingLink::verify});
    row("a link at the backup's name is replaced", {.arrange = linkBackupNameReplaced::arrange,
                                                    .player = Player::Nobody,
                                                    .verify = linkBackupNameReplaced::verify});
    row("a dangling link at the backup's name is replaced", {.arrange = danglingLinkBackupName::arrange,
                                                             .player = Player::Nobody,
                                                             .verify = danglingLinkBackupName::verify});
    row("the player's own set-user-ID save",
        {.arrange = playerOwnSetUser::arrange, .player = Player::Nobody, .verify = playerOwnSetUser::verify});
    row("root writes a player's set-user-ID file",
        {.arrange = rootWritesPlayerSet::arrange, .player = Player::Root, .verify = rootWritesPlayerSet::verify});
    row("the player's save in another group of the player's",
        {.arrange = playerSaveAnotherGroup::arrange, .player = Player::Root, .verify = playerSaveAnotherGroup::verify});
    row("a group member writes a group-shared save: in place, a private backup",
        {.arrange = groupMemberWritesGroup::arrange,
         .player = Player::GroupMember,
         .verify = groupMemberWritesGroup::verify});
    row("access list and extended attributes",
        {.arrange = accessListExtendedAttributes::arrange, .verify = accessListExtendedAttributes::verify});
    row("the player's own read-only backup is replaced",
        {.arrange = ownReadOnlyBackup::arrange, .player = Player::Nobody, .verify = ownReadOnlyBackup::verify});
    row("old world-readable backup over a private save",
        {.arrange = oldWorldReadableBackup::arrange, .verify = oldWorldReadableBackup::verify});
    row("another program's hidden temporary file",
        {.arrange = anotherProgramHiddenTemporary::arrange, .verify = anotherProgramHiddenTemporary::verify});
    row("name of 235 bytes", {.arrange = longName(235, QStringLiteral(".H01"))});
    row("name of 250 bytes", {.arrange = longName(250, QStringLiteral(".H01"))});
    row("name of 255 bytes", {.arrange = longName(255, QStringLiteral(".H01"))});
    row("nearly full disk, a killed write's leftover of a 250-byte name",
        {.arrange = nearlyFullDiskKilledLongName::arrange, .diskKiB = 1600});
    row("root writing a player's save, a third user's file at the backup's name, sticky folder",
        {.arrange = rootWritingThirdUserBackup::arrange,
         .player = Player::Root,
         .backedUp = false,
         .verify = rootWritingThirdUserBackup::verify});
    row("backup name longer than the system allows",
        {.arrange = backupNameLongerThan::arrange, .backedUp = false, .backUpMsg = kCopyFailed});
    row("the player's link re-aimed after loading at another file in the same folder",
        {.arrange = linkReaimedSameFolder::arrange,
         .meanwhile = linkReaimedSameFolder::meanwhile,
         .backedUp = false,
         .saved = false,
         .saveMsg = kCreateMsg,
         .verify = linkReaimedSameFolder::verify});
    row("another user's read-only backup, shared folder not sticky", {.arrange = anotherUserReadOnlyBackup::arrange,
                                                                      .player = Player::Nobody,
                                                                      .backedUp = false,
                                                                      .backUpMsg = kCopyFailed,
                                                                      .verify = anotherUserReadOnlyBackup::verify});
    row("root writing a player's save, the player's own backup, sticky folder of a third user",
        {.arrange = rootWritingPlayerBackupSticky::arrange,
         .player = Player::Root,
         .verify = rootWritingPlayerBackupSticky::verify});
    row("another program's file shaped as ours but for letters and digits",
        {.arrange = foreignLeftoverShape::arrange, .verify = foreignLeftoverShape::verify});
    row("a killed write's leftover of a name cut three bytes short of the longest",
        {.arrange = leftoverCutThreeShort::arrange});
    row("root's link, sticky folder of a third user only its group may write",
        {.arrange = rootLinkGroupStickyFolder::arrange, .player = Player::Nobody});
    row("the save named as its backup but for case, folder the player may not list",
        {.arrange = backupNameCaseUnlistable::arrange,
         .player = Player::Nobody,
         .backedUp = false,
         .backUpMsg = kCopyFailed});
    row("the volume mounted again, the same bytes, another owner", {.arrange = volumeAgainOtherOwner::arrange,
                                                                    .meanwhile = volumeAgainOtherOwner::meanwhile,
                                                                    .backedUp = false,
                                                                    .saved = false,
                                                                    .saveMsg = kCreateMsg,
                                                                    .diskKiB = 1600,
                                                                    .verify = volumeAgainOtherOwner::verify});
    row("the volume mounted again, a FIFO at the save's name", {.arrange = volumeAgainFifo::arrange,
                                                                .meanwhile = volumeAgainFifo::meanwhile,
                                                                .backedUp = false,
                                                                .saved = false,
                                                                .saveMsg = kCreateMsg,
                                                                .diskKiB = 1600,
                                                                .verify = volumeAgainFifo::verify});
#pragma GCC diagnostic pop
}

void TestWriteRoad::faults()
{
    QFETCH(bool, named);
    QFETCH(Fault, fault);
    if ((fault.player != Player::Self || fault.diskKiB) && ::geteuid() != 0)
        QSKIP("other users, a full disk and another user's files need root to set up");
    Scene s;
    s.root = FDir->path();
    s.dir = FDir->filePath(QStringLiteral("game"));
    s.save = s.dataAt = s.dir + QStringLiteral("/SAVE1.H01");
    s.bak = s.dir + QStringLiteral("/SAVE1.BAK");
    QVERIFY(QDir().mkpath(s.dir));
    if (fault.diskKiB) {
        const QByteArray size = "size=" + QByteArray::number(fault.diskKiB) + 'k';
        if (::mount("tmpfs", native(s.dir).constData(), "tmpfs", 0, size.constData()) != 0)
            QSKIP("this machine does not let the test mount a tmpfs");
        FMount = s.dir;
    }
    lay(s.dir);
    OpenUpForOthers(s.root);
    OpenUpForOthers(s.dir);
    for (const QString &f : {s.save, s.bak}) {
        ::chmod(native(f).constData(), 0666);
        if (fault.player == Player::Nobody)
            ::chown(native(f).constData(), kNobody.uid, kNobody.gid);
    }
    if (fault.arrange)
        fault.arrange(s);
    if (QTest::currentTestFailed())
        return;
    FileIOTesting::SetUnnamedTemporaryFilesRefused(named);
    const User self{::geteuid(), ::getegid(), {}};
    const User &player = fault.player == Player::Nobody        ? kNobody
                         : fault.player == Player::GroupMember ? kGroupMember
                                                               : self;
    QStringList expected = FilesIn(s.dir);
    const QString failure = ChildFailure(
        player,
        [&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(s.save);
            if (dump.LoadFile() != fault.loaded)
                FailChild(fault.loaded ? QStringLiteral("the load failed: ") + dump.ErrMsg()
                                       : QStringLiteral("the save loaded"));
            if (!fault.loaded) {
                if (dump.ErrMsg() != SaveFacts::CannotOpen.arg(s.save))
                    FailChild(QStringLiteral("the load said ") + dump.ErrMsg());
                return;
            }
            Handover();
            std::unique_ptr<FileSizeLimit> limit;
            if (fault.sizeLimit)
                limit = std::make_unique<FileSizeLimit>(fault.sizeLimit);
            const Outcome o = writeRoad(dump, 200);
            limit.reset();
            const QString saveMsg = fault.saveMsg.contains(u'%') ? fault.saveMsg.arg(s.save) : fault.saveMsg;
            if (o.backedUp != fault.backedUp)
                FailChild(o.backedUp ? QStringLiteral("a backup was made")
                                     : QStringLiteral("no backup was made: ") + o.backUpMsg);
            if (o.saved != fault.saved)
                FailChild(o.saved ? QStringLiteral("the save was written")
                                  : QStringLiteral("the save was not written: ") + o.saveMsg);
            if (!o.saved && o.saveMsg != saveMsg)
                FailChild(QStringLiteral("the write said %1, not %2").arg(o.saveMsg, saveMsg));
            if (!o.backedUp && !fault.backUpMsg.isEmpty() && o.backUpMsg != fault.backUpMsg)
                FailChild(QStringLiteral("the backup said %1, not %2").arg(o.backUpMsg, fault.backUpMsg));
        },
        [&] {
            if (fault.meanwhile)
                fault.meanwhile(s);
            expected = FilesIn(s.dir);
        });
    ::chmod(native(s.dir).constData(), 0777);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Nothing but the save and its backup is added, and whatever a killed write left goes.
    if (fault.saved && QFileInfo(s.dataAt).absolutePath() == s.dir)
        expected << QFileInfo(s.dataAt).fileName();
    if (fault.backedUp)
        expected << QFileInfo(s.bak).fileName();
    expected.removeIf(isLeftover);
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(FilesIn(s.dir), expected);
    if (s.checkBackup)
        QCOMPARE(ReadFileBytes(s.bak), fault.backedUp ? kOld : kEarlier);
    if (s.checkSave)
        QCOMPARE(ReadFileBytes(s.dataAt), fault.saved ? kNew : kOld);
    if (fault.verify)
        fault.verify(s);
}

void TestWriteRoad::failedFlushFailsTheWrite_data()
{
    QTest::addColumn<int>("failing");
    QTest::addColumn<bool>("inPlace"); // whether the new save is in place when the flush fails
    QTest::newRow("the new file's flush") << int(S_IFREG) << false;
    QTest::newRow("the folder's flush") << int(S_IFDIR) << true;
}

// A flush the disk answers with an error is a failed write, reported as one: never success. The
// file's own flush comes before the replace, so the save is then as it was.
void TestWriteRoad::failedFlushFailsTheWrite()
{
    QFETCH(int, failing);
    QFETCH(bool, inPlace);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    TVoqFileDump dump(nullptr);
    dump.setFileName(dir + QStringLiteral("/SAVE1.H01"));
    QVERIFY(dump.LoadFile());
    dump.WriteLong(200, kMoney);
    g_failingFlush = mode_t(failing);
    QVERIFY(!dump.SaveFile());
    g_failingFlush = 0;
    QCOMPARE(dump.ErrMsg(), SaveFacts::WriteError);
    QCOMPARE(ReadFileBytes(dump.FileName()), inPlace ? kNew : kOld);
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

void TestWriteRoad::fifoOrDeviceAtTheCheck_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("a device") << QStringLiteral("device");
    QTest::newRow("a link to a device") << QStringLiteral("link");
}

// Put at the save's name after loading, what never ends or never answers: the check says so at
// once and the write is refused, nothing read from it.
void TestWriteRoad::fifoOrDeviceAtTheCheck()
{
    QFETCH(QString, kind);
    if (kind == QStringLiteral("device") && ::geteuid() != 0)
        QSKIP("making a device needs root");
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    QVERIFY(QFile::remove(save));
    const QByteArray name = native(save);
    if (kind == QStringLiteral("fifo"))
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    else if (kind == QStringLiteral("device"))
        QCOMPARE(::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 5)), 0); // /dev/zero
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), save));
    QVERIFY(!dump.FileChanged() || kind != QStringLiteral("fifo"));
    QVERIFY(!dump.LeadsWhereLoaded());
    QCOMPARE(dump.ErrMsg(), SaveFacts::CannotCreate.arg(save));
    QVERIFY(!dump.SaveFile());
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")), kEarlier);
}

void TestWriteRoad::linkChainUpToTheLimit_data()
{
    QTest::addColumn<int>("links");
    QTest::addColumn<bool>("loads");
    QTest::newRow("40 links, as many as the kernel follows") << 40 << true;
    QTest::newRow("41 links") << 41 << false;
}

void TestWriteRoad::linkChainUpToTheLimit()
{
    QFETCH(int, links);
    QFETCH(bool, loads);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    QString next = QStringLiteral("SAVE1.H01");
    for (int i = 1; i <= links; ++i) {
        const QString link = QStringLiteral("link%1").arg(i);
        QVERIFY(QFile::link(next, dir + u'/' + link));
        next = link;
    }
    TVoqFileDump dump(nullptr);
    dump.setFileName(dir + u'/' + next);
    QCOMPARE(dump.LoadFile(), loads);
    if (!loads)
        QCOMPARE(dump.ErrMsg(), SaveFacts::CannotOpen.arg(dump.FileName()));
}

namespace {
// What another program does at one step of a write that root makes of a save in a folder a player
// owns: the player swaps a link in for the save, for the save's folder or for the backup's name
// (each aimed at a private file or folder of root's), or the game saves anew.
enum class Swap { SaveForLink, FolderForLink, BackupForLink, GameSaves };
QByteArray gameSave(qint32 money)
{
    QByteArray bytes = MakeImage(kSize, kMoney, money);
    bytes[7] = 'g';
    return bytes;
}
const QByteArray kGame = gameSave(555);
int g_raceAt = 0;                           // the step, counted from 1, at which the child hands over; 0: never
QList<FileIOTesting::WriteStep> g_raceSeen; // the steps seen so far
void handOverAtStep(FileIOTesting::WriteStep step)
{
    g_raceSeen << step;
    if (g_raceSeen.size() == g_raceAt)
        Handover();
}
} // namespace

Q_DECLARE_METATYPE(Swap)

void TestWriteRoad::racedAtEveryStep_data()
{
    QTest::addColumn<Swap>("swap");
    QTest::addColumn<bool>("named");
    for (const bool named : {false, true}) {
        const char *how = named ? ", named temporary file" : "";
        QTest::addRow("the save swapped for a link to root's file%s", how) << Swap::SaveForLink << named;
        QTest::addRow("the save's folder swapped for a link to root's folder%s", how) << Swap::FolderForLink << named;
        QTest::addRow("the backup's name swapped for a link to root's file%s", how) << Swap::BackupForLink << named;
        QTest::addRow("the game saving%s", how) << Swap::GameSaves << named;
    }
}

// One swap at each step the load and the write take, one run a step: whatever the step, nothing
// of root's is read into the player's files or written, the save holds one whole version, and
// what the game saved is never lost.
void TestWriteRoad::racedAtEveryStep()
{
    QFETCH(Swap, swap);
    QFETCH(bool, named);
    if (::geteuid() != 0)
        QSKIP("another user's folder and links need root to set up");
    FileIOTesting::SetUnnamedTemporaryFilesRefused(named);
    Scene s;
    s.root = FDir->path();
    s.dir = FDir->filePath(QStringLiteral("game"));
    s.save = s.dir + QStringLiteral("/SAVE1.H01");
    s.bak = s.dir + QStringLiteral("/SAVE1.BAK");
    const QString moved = s.root + QStringLiteral("/moved");
    const QString notes = s.root + QStringLiteral("/private/notes");
    const auto arrange = [&] {
        if (QFileInfo(s.dir).isSymLink())
            QFile::remove(s.dir);
        for (const QString &d : {s.dir, moved, s.root + QStringLiteral("/private")})
            QDir(d).removeRecursively();
        lay(s.dir);
        folderOf(s, kOtherUid, 0755);
        ::chown(native(s.root).constData(), kOtherUid, kOtherUid);
        privateFolder(s, 0);
        ::chmod(native(notes).constData(), 0600);
    };
    const auto act = [&] {
        switch (swap) {
        case Swap::SaveForLink:
            QFile::rename(s.save, s.dir + QStringLiteral("/SAVE1.OLD"));
            plantLink(notes, s.save, kOtherUid);
            break;
        case Swap::FolderForLink:
            QFile::rename(s.dir, moved);
            plantLink(s.root + QStringLiteral("/private"), s.dir, kOtherUid);
            break;
        case Swap::BackupForLink:
            plantLink(notes, s.bak, kOtherUid);
            break;
        case Swap::GameSaves:
            WriteFileBytes(s.save + QStringLiteral(".new"), kGame);
            ::chown(native(s.save + QStringLiteral(".new")).constData(), kOtherUid, kOtherUid);
            ::rename(native(s.save + QStringLiteral(".new")).constData(), native(s.save).constData());
            break;
        }
    };
    const auto road = [&] {
        g_raceSeen.clear();
        FileIOTesting::SetStepHook(handOverAtStep);
        TVoqFileDump dump(nullptr);
        dump.setFileName(s.save);
        if (!dump.LoadFile())
            return 1;
        TVoqBackUpFile backup(nullptr);
        const WriteOutcome o = WriteSave(dump, backup, qint32(kMoney), 200, yesUntilChangedWhileWriting(dump));
        return o.How == WriteOutcome::End::Saved ? 0 : dump.ChangedWhileWriting() ? 3 : 4;
    };
    arrange();
    g_raceAt = 0;
    QCOMPARE(road(), 0);
    FileIOTesting::SetStepHook(nullptr);
    const int steps = int(g_raceSeen.size());
    // The save's write looks the name up a last time before it starts; a link swapped in until
    // then has the write refused.
    const int lastLookUp = int(g_raceSeen.lastIndexOf(FileIOTesting::WriteStep::Placed)) + 1;
    QVERIFY2(steps > 10 && lastLookUp > steps / 2, qPrintable(QString::number(steps)));

    for (int k = 1; k <= steps; ++k) {
        arrange();
        g_raceAt = k;
        bool acted = false;
        const int result = RunInChildAs(User{0, 0, {}}, road, [&] {
            act();
            acted = true;
        });
        const QString at =
            QStringLiteral("swapped at step %1 of %2, the road ended with %3").arg(k).arg(steps).arg(result);
        QVERIFY2(acted, qPrintable(at));
        // Nothing of root's was read, written or given away.
        QVERIFY2(FilesIn(s.root + QStringLiteral("/private")) == QStringList{QStringLiteral("notes")}, qPrintable(at));
        QVERIFY2(ReadFileBytes(notes) == kVictim && modeOf(notes) == 0600 && statOf(notes).st_uid == 0, qPrintable(at));
        const QString folder = QFileInfo(moved).isDir() ? moved : s.dir;
        const QString save = folder + QStringLiteral("/SAVE1.H01");
        QByteArrayList kept;
        for (const QString &name : FilesIn(folder)) {
            const struct stat st = statOf(folder + u'/' + name);
            QVERIFY2(!S_ISREG(st.st_mode) || st.st_uid == kOtherUid, qPrintable(at + u' ' + name));
            if (S_ISREG(st.st_mode))
                kept << ReadFileBytes(folder + u'/' + name);
        }
        QVERIFY2(!kept.contains(kVictim), qPrintable(at));
        // One whole version in the save; the game's, when it saved, kept there or in the backup.
        const QByteArray now =
            QFileInfo(save).isSymLink() ? ReadFileBytes(s.dir + QStringLiteral("/SAVE1.OLD")) : ReadFileBytes(save);
        const QByteArray gameNew = gameSave(200); // the game's save, loaded, with the new money
        QVERIFY2(now == kOld || now == kNew || now == kGame || now == gameNew, qPrintable(at));
        if (swap == Swap::GameSaves)
            QVERIFY2(kept.contains(kGame), qPrintable(at));
        if (swap == Swap::SaveForLink || swap == Swap::FolderForLink)
            QVERIFY2(k >= lastLookUp || result != 0, qPrintable(at));
        // A write reported made is in place, unless the game saved again after it.
        if (result == 0 && swap != Swap::SaveForLink)
            QVERIFY2(now == kNew || (swap == Swap::GameSaves && (now == gameNew || now == kGame)), qPrintable(at));
    }
}

void TestWriteRoad::giantSwappedInAnswersAtOnce_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<bool>("readOnlyFolder");
    QTest::newRow("the change check") << QStringLiteral("check") << false;
    QTest::newRow("the backup, once the player said Yes") << QStringLiteral("backup") << false;
    QTest::newRow("the write in place, read-only folder") << QStringLiteral("write") << true;
}

// A sparse file of a tebibyte renamed over the save after loading (by another user in a shared
// folder, or by the player): no image holds it, so it is no save. Each step of the write that
// meets it answers within seconds and leaves nothing behind; none reads or copies it whole.
void TestWriteRoad::giantSwappedInAnswersAtOnce()
{
    QFETCH(QString, step);
    QFETCH(bool, readOnlyFolder);
    if (readOnlyFolder && ::geteuid() != 0)
        QSKIP("a read-only folder binds only another user");
    const QString giant = FDir->filePath(QStringLiteral("giant"));
    {
        QFile f(giant);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 40))
            QSKIP("this file system holds no sparse file of 1 TiB");
    }
    const QString save = layNobodysGame(0666, readOnlyFolder, {giant});
    const QString dir = QFileInfo(save).path();
    const QString failure = ChildFailure(
        readOnlyFolder ? kNobody : User{::geteuid(), ::getegid(), {}},
        [&] {
            TVoqFileDump dump(nullptr);
            dump.setFileName(save);
            if (!dump.LoadFile())
                FailChild(QStringLiteral("not loaded: ") + dump.ErrMsg());
            Handover();
            ::alarm(10); // SIGALRM (signal 14): the step hung on the giant
            if (!dump.LeadsWhereLoaded())
                FailChild(QStringLiteral("refused before the change check: ") + dump.ErrMsg());
            if (step == QStringLiteral("check")) {
                if (!dump.FileChanged())
                    FailChild(QStringLiteral("the giant was taken for the save"));
                return;
            }
            if (step == QStringLiteral("backup")) {
                TVoqBackUpFile backup(nullptr);
                backup.setOrgFileName(save);
                backup.BackUp(dump.Target(), dump.Place(), dump.FileName());
                return;
            }
            dump.setOffset(kMoney);
            dump.WriteLong(200, 0);
            if (dump.SaveFile() || dump.ErrMsg() != kCreateMsg.arg(save))
                FailChild(QStringLiteral("the write in place said: ") + dump.ErrMsg());
        },
        [&] { QVERIFY(::rename(native(giant).constData(), native(save).constData()) == 0); });
    ::chmod(native(dir).constData(), 0777);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    QCOMPARE(QFileInfo(save).size(), qint64(1) << 40);
}

namespace {
// Which system call of the write answers EIO, and what the player is told for it.
enum class Refusal { AccessList, UserAttribute, ReadMidway };
} // namespace

Q_DECLARE_METATYPE(Refusal)

void TestWriteRoad::refusedBySystemCall_data()
{
    QTest::addColumn<Refusal>("refusal");
    QTest::addColumn<bool>("saved");
    // clang-format off
    QTest::newRow("the access list refused")          << Refusal::AccessList    << false;
    QTest::newRow("an extended attribute refused")    << Refusal::UserAttribute << false;
    QTest::newRow("a read error midway in the copy")  << Refusal::ReadMidway    << true;
    // clang-format on
}

// A copy that cannot take the save's whole identity, or cannot read all of it, is no backup,
// and a new save without the old one's access list or attributes is never put in its place.
void TestWriteRoad::refusedBySystemCall()
{
    QFETCH(Refusal, refusal);
    QFETCH(bool, saved);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    QCOMPARE(::setxattr(native(save).constData(), "user.morvella", "kept", 4, 0), 0);
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    QVERIFY(dump.LeadsWhereLoaded());
    QVERIFY(!dump.FileChanged());
    g_failingAclSet = refusal == Refusal::AccessList;
    g_failingUserAttr = refusal == Refusal::UserAttribute;
    g_failingReadIno = refusal == Refusal::ReadMidway ? statOf(save).st_ino : 0;
    TVoqBackUpFile backup(nullptr);
    backup.setOrgFileName(save);
    QVERIFY(!backup.BackUp(dump.Target(), dump.Place(), dump.FileName()));
    QCOMPARE(backup.ErrMsg(), kCopyFailed);
    dump.WriteLong(200, kMoney);
    QCOMPARE(dump.SaveFile(), saved);
    g_failingAclSet = g_failingUserAttr = false;
    g_failingReadIno = 0;
    if (!saved)
        QCOMPARE(dump.ErrMsg(), kCreateMsg.arg(save));
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")), kEarlier);
    QCOMPARE(ReadFileBytes(save), saved ? kNew : kOld);
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

namespace {
QString g_growing; // the save the game adds to once the backup's temporary file exists
void growAtCreated(FileIOTesting::WriteStep step)
{
    if (step != FileIOTesting::WriteStep::Created || g_growing.isEmpty())
        return;
    QFile f(g_growing);
    if (f.open(QIODevice::Append))
        f.write(QByteArray(5000, 'g'));
    g_growing.clear();
}
} // namespace

// The backup copies the bytes of the file checked, as many as were checked: what the game added
// since is no part of the save that was checked.
void TestWriteRoad::backupHoldsTheSizeChecked()
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    QVERIFY(dump.LeadsWhereLoaded());
    QVERIFY(!dump.FileChanged());
    g_growing = save;
    FileIOTesting::SetStepHook(growAtCreated);
    TVoqBackUpFile backup(nullptr);
    backup.setOrgFileName(save);
    backup.BackUp(dump.Target(), dump.Place(), dump.FileName());
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(g_growing.isEmpty());
    QCOMPARE(QFileInfo(save).size(), kSize + 5000);
    const QByteArray bak = ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK"));
    QVERIFY2(bak == kOld || bak == kEarlier, qPrintable(QString::number(bak.size())));
}

namespace {
void writeWhileHashed(int fd)
{
    g_readHookIno = 0;
    const UniqueFd w(::open(("/proc/self/fd/" + QByteArray::number(fd)).constData(), O_WRONLY | O_CLOEXEC));
    if (w.valid())
        (void)::pwrite(w.get(), "g", 1, 9);
}
} // namespace

// The game writes the save while its bytes are being read for the check: the bytes read are
// those loaded, the file is not, and the check says so.
void TestWriteRoad::changedWhileHashed()
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    QVERIFY(!dump.FileChanged());
    g_readHook = writeWhileHashed;
    g_readHookIno = statOf(save).st_ino;
    QVERIFY(dump.FileChanged());
    QCOMPARE(g_readHookIno, ino_t(0));
    QByteArray game = kOld;
    game[9] = 'g';
    QCOMPARE(ReadFileBytes(save), game);
}

namespace {
QString g_intruderDir; // the save's folder, where a file is renamed over the save's temporary name
void renameOverTemporary(FileIOTesting::WriteStep step)
{
    if (step != FileIOTesting::WriteStep::Synced || g_intruderDir.isEmpty())
        return;
    for (const QString &name : FilesIn(g_intruderDir)) {
        if (!name.startsWith(QStringLiteral(".SAVE1.H01.")) || !isLeftover(name))
            continue;
        const QString intruder = g_intruderDir + QStringLiteral("/intruder");
        WriteFileBytes(intruder, kVictim);
        ::rename(native(intruder).constData(), native(g_intruderDir + u'/' + name).constData());
        g_intruderDir.clear();
    }
}
} // namespace

// In a folder others may write, a file renamed over the save's named temporary file between its
// flush and the rename never becomes the save.
void TestWriteRoad::fileRenamedOverTheTemporaryName()
{
    FileIOTesting::SetUnnamedTemporaryFilesRefused(true);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    dump.WriteLong(200, kMoney);
    g_intruderDir = dir;
    FileIOTesting::SetStepHook(renameOverTemporary);
    QVERIFY(!dump.SaveFile());
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY(g_intruderDir.isEmpty());
    QCOMPARE(dump.ErrMsg(), kWriteMsg);
    QCOMPARE(ReadFileBytes(save), kOld);
}

void TestWriteRoad::inPlaceWithinOneSector_data()
{
    QTest::addColumn<qint32>("offset");
    QTest::addColumn<bool>("written");
    QTest::newRow("four bytes ending a sector") << qint32(3 * 512 - 4) << true;
    QTest::newRow("four bytes across two sectors") << qint32(3 * 512 - 2) << false;
}

// Written in place (the player may not make files in the save's folder), a change within one
// 512-byte sector reaches the disk whole or not at all; one across two could be torn by a power
// cut, so it is refused and the save stays as it was.
void TestWriteRoad::inPlaceWithinOneSector()
{
    QFETCH(qint32, offset);
    QFETCH(bool, written);
    if (::geteuid() != 0)
        QSKIP("a read-only folder binds only another user");
    const QString save = layNobodysGame(0666, true);
    const QString dir = QFileInfo(save).path();
    // Every one of the four bytes changes.
    QByteArray changed = kOld;
    for (int i = 0; i < 4; ++i)
        changed[offset + i] = char(~kOld.at(offset + i));
    const qint32 value = qFromLittleEndian<qint32>(changed.constData() + offset);
    const QString failure = ChildFailure(kNobody, [&] {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        if (!dump.LoadFile())
            FailChild(QStringLiteral("not loaded: ") + dump.ErrMsg());
        dump.WriteLong(value, offset);
        if (dump.SaveFile() != written)
            FailChild(written ? QStringLiteral("not written: ") + dump.ErrMsg() : QStringLiteral("written"));
        if (!written && dump.ErrMsg() != kCreateMsg.arg(save))
            FailChild(QStringLiteral("the write said ") + dump.ErrMsg());
    });
    ::chmod(native(dir).constData(), 0777);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(ReadFileBytes(save), written ? changed : kOld);
    QCOMPARE(statOf(save).st_uid, kNobody.uid);
}

// A file of 2^31 bytes, one more than the largest image, put in the save's place after loading:
// its backup is refused before a byte of it is read.
void TestWriteRoad::backupRefusesPastTheLargestSave()
{
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString giant = FDir->filePath(QStringLiteral("giant"));
    {
        QFile f(giant);
        if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 31))
            QSKIP("this file system holds no sparse file of 2 GiB");
    }
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    QCOMPARE(::rename(native(giant).constData(), native(save).constData()), 0);
    QVERIFY(dump.LeadsWhereLoaded());
    // Should a copy begin, it stops at its third piece rather than fill the disk.
    g_countedReadIno = g_failingReadIno = statOf(save).st_ino;
    g_readsCounted = 0;
    TVoqBackUpFile backup(nullptr);
    backup.setOrgFileName(save);
    QVERIFY(!backup.BackUp(dump.Target(), dump.Place(), dump.FileName()));
    g_countedReadIno = g_failingReadIno = 0;
    QCOMPARE(g_readsCounted, 0);
    QCOMPARE(backup.ErrMsg(), kCopyFailed);
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")), kEarlier);
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

// A link shaped as a leftover of ours, aimed at a file elsewhere: the cleanup before a write
// neither removes it nor opens what it leads to (not even for a moment: opening a device or a
// FIFO can act).
void TestWriteRoad::cleanupFollowsNoLink()
{
    FileIOTesting::SetUnnamedTemporaryFilesRefused(true);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString elsewhere = FDir->filePath(QStringLiteral("notes"));
    WriteFileBytes(elsewhere, kVictim);
    const QString link = dir + QStringLiteral("/.SAVE1.H01.morvella-Lnk1ed.tmp");
    QVERIFY(QFile::link(elsewhere, link));
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    QVERIFY(watch.valid());
    QVERIFY(::inotify_add_watch(watch.get(), native(elsewhere).constData(), IN_OPEN) >= 0);
    dump.WriteLong(200, kMoney);
    QVERIFY(dump.SaveFile());
    char events[4096];
    QCOMPARE(::read(watch.get(), events, sizeof events), ssize_t(-1));
    QCOMPARE(errno, EAGAIN);
    QVERIFY(QFileInfo(link).isSymLink());
    QCOMPARE(ReadFileBytes(elsewhere), kVictim);
    QCOMPARE(ReadFileBytes(save), kNew);
}

void TestWriteRoad::writesWithoutProc_data()
{
    QTest::addColumn<bool>("deleted");
    QTest::addColumn<bool>("readOnly"); // the player's own read-only save, written by the player
    QTest::newRow("the save as loaded") << false << false;
    QTest::newRow("a save deleted after loading") << true << false;
    QTest::newRow("the player's read-only save") << false << true;
}

// Without /proc (a container or chroot that mounts none), the open save is still asked whether
// the player may write it, and an unnamed temporary file is still given its name (root's: only
// root may link a file by its descriptor alone): the backup is made, and the save replaced, or
// written anew when it was deleted after loading. A save the player may not write stays.
void TestWriteRoad::writesWithoutProc()
{
    QFETCH(bool, deleted);
    QFETCH(bool, readOnly);
    if (::geteuid() != 0)
        QSKIP("hiding /proc needs a mount namespace of root's");
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    if (readOnly) {
        OpenUpForOthers(FDir->path());
        OpenUpForOthers(dir);
        for (const QString &f : {save, dir + QStringLiteral("/SAVE1.BAK")})
            ::chown(native(f).constData(), kNobody.uid, kNobody.gid);
        ::chmod(native(save).constData(), 0444);
    }
    const int result = RunInChild([&] {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("tmpfs", "/proc", "tmpfs", MS_RDONLY, "size=4k") != 0)
            return 10;
        if (readOnly
            && (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody.gid, kNobody.gid, kNobody.gid) != 0
                || ::setresuid(kNobody.uid, kNobody.uid, kNobody.uid) != 0))
            return 11;
        // The player's temporary files are named from the start: without /proc, only root links
        // an unnamed one into place.
        FileIOTesting::SetUnnamedTemporaryFilesRefused(readOnly);
        if (::access("/proc/self/fd", F_OK) == 0)
            return 12;
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        if (!dump.LoadFile() || !dump.LeadsWhereLoaded())
            return 13;
        TVoqBackUpFile backup(nullptr);
        backup.setOrgFileName(save);
        const bool backedUp = backup.BackUp(dump.Target(), dump.Place(), dump.FileName());
        if (deleted) {
            dump.EndWrite();
            if (::unlink(native(save).constData()) != 0)
                return 14;
        }
        dump.WriteLong(200, kMoney);
        const bool saved = dump.SaveFile();
        if (!saved && dump.ErrMsg() != kCreateMsg.arg(save))
            return 15;
        return (backedUp ? 0 : 1) | (saved ? 0 : 2);
    });
    QCOMPARE(result, readOnly ? 2 : 0);
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")), kOld);
    QCOMPARE(ReadFileBytes(save), readOnly ? kOld : kNew);
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

void TestWriteRoad::lyingFileSystem_data()
{
    QTest::addColumn<Lie>("lie");
    QTest::addColumn<bool>("inPlace"); // a read-only folder: the save written in place
    QTest::addColumn<QString>("said");
    QTest::newRow("drops what is written and says it wrote it") << Lie::DropsData << false << kWriteMsg;
    QTest::newRow("answers EINTR for ever") << Lie::Eintr << false << kWriteMsg;
    QTest::newRow("answers EAGAIN for ever") << Lie::Eagain << false << kWriteMsg;
    QTest::newRow("the write in place: drops what is written") << Lie::DropsData << true << kCreateMsg;
    QTest::newRow("the write in place: answers EINTR for ever") << Lie::Eintr << true << kWriteMsg;
}

// A file system that lies about the save's writes: the write fails, after a bounded number of
// tries, and the old save stays.
void TestWriteRoad::lyingFileSystem()
{
    QFETCH(Lie, lie);
    QFETCH(bool, inPlace);
    QFETCH(QString, said);
    if (inPlace && ::geteuid() != 0)
        QSKIP("a read-only folder binds only another user");
    const QString save = layNobodysGame(0644, inPlace);
    const QString dir = QFileInfo(save).path();
    const QString failure = ChildFailure(inPlace ? kNobody : User{::geteuid(), ::getegid(), {}}, [&] {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        if (!dump.LoadFile())
            FailChild(QStringLiteral("not loaded: ") + dump.ErrMsg());
        dump.WriteLong(200, kMoney);
        g_lyingWrites = 0;
        g_lie = lie;
        const bool saved = dump.SaveFile();
        g_lie = Lie::None;
        if (g_lyingWrites >= 1000)
            FailChild(QStringLiteral("%1 writes tried").arg(g_lyingWrites));
        if (saved)
            FailChild(QStringLiteral("reported written"));
        if (dump.ErrMsg() != (said.contains(u'%') ? said.arg(save) : said))
            FailChild(QStringLiteral("the write said ") + dump.ErrMsg());
    });
    ::chmod(native(dir).constData(), 0777);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(ReadFileBytes(save), kOld);
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

void TestWriteRoad::deviceNeverOpened_data()
{
    QTest::addColumn<QString>("at");
    QTest::newRow("at the save's name after loading") << QStringLiteral("SAVE1.H01");
    QTest::newRow("at a killed write's leftover name") << QStringLiteral(".SAVE1.H01.morvella-Kil1ed.tmp");
}

// Opening a device may act on it (a tape rewinds, a modem hangs up): its kind is known before
// anything opens it, and nothing does.
void TestWriteRoad::deviceNeverOpened()
{
    QFETCH(QString, at);
    if (::geteuid() != 0)
        QSKIP("making a device needs root");
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    QFile::remove(dir + u'/' + at);
    QCOMPARE(::mknod(native(dir + u'/' + at).constData(), S_IFCHR | 0600, makedev(1, 5)), 0); // /dev/zero
    g_devicesOpened = 0;
    g_watchDevices = true;
    Outcome o = writeRoad(dump, 200);
    g_watchDevices = false;
    QCOMPARE(g_devicesOpened, 0);
    QCOMPARE(o.saved, at != QStringLiteral("SAVE1.H01"));
    QVERIFY(QFileInfo(dir + u'/' + at).exists());
}

void TestWriteRoad::refusedModeChange_data()
{
    QTest::addColumn<bool>("deleted"); // the save deleted after loading: the write makes it anew
    QTest::addColumn<int>("mode");     // the save's
    QTest::addColumn<bool>("saved");
    QTest::newRow("a save deleted after loading is made anew with the mode it is given") << true << 0644 << true;
    QTest::newRow("a save whose mode the new file cannot take stays") << false << 0640 << false;
}

// A file system that keeps no modes refuses every chmod: a new file takes the mode it is given,
// but a save is never replaced by a file of another mode.
void TestWriteRoad::refusedModeChange()
{
    QFETCH(bool, deleted);
    QFETCH(int, mode);
    QFETCH(bool, saved);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    QCOMPARE(::chmod(native(save).constData(), mode_t(mode)), 0);
    TVoqFileDump dump(nullptr);
    dump.setFileName(save);
    QVERIFY(dump.LoadFile());
    if (deleted)
        QVERIFY(QFile::remove(save));
    dump.WriteLong(200, kMoney);
    g_chmodRefused = true;
    const bool written = dump.SaveFile();
    g_chmodRefused = false;
    QVERIFY2(written == saved, qPrintable(dump.ErrMsg()));
    if (saved) {
        QCOMPARE(ReadFileBytes(save), kNew);
    } else {
        QCOMPARE(dump.ErrMsg(), kCreateMsg.arg(save));
        QCOMPARE(ReadFileBytes(save), kOld);
        QCOMPARE(modeOf(save), mode_t(mode));
    }
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

namespace {
// What the game does to its save between the write in place's last look and its write.
QString g_gameDoes;
QString g_gameSave;
void gameBeforeTheWrite(FileIOTesting::WriteStep step)
{
    if (step != FileIOTesting::WriteStep::LastLook)
        return;
    const QByteArray name = native(g_gameSave);
    const int fd = ::open(name.constData(), O_RDWR | O_CLOEXEC);
    if (g_gameDoes == QStringLiteral("money")) {
        const QByteArray game = MakeImage(kSize, kMoney, 990).mid(kMoney, 4);
        ::pwrite(fd, game.constData(), 4, kMoney);
    } else if (g_gameDoes == QStringLiteral("cut")) {
        ::ftruncate(fd, 0);
    } else {
        const QByteArray game = MakeImage(kSize, kMoney, 990);
        ::pwrite(fd, game.constData(), size_t(game.size()), 0);
        ::pwrite(fd, "g", 1, 9);
    }
    ::close(fd);
}
} // namespace

void TestWriteRoad::inPlaceWriteMeetsTheGame_data()
{
    QTest::addColumn<QString>("game");
    QTest::addColumn<bool>("saved");
    QTest::newRow("the game writes the money itself: the whole value is the editor's") << "money" << true;
    QTest::newRow("the game empties its save to write it anew") << "cut" << false;
    QTest::newRow("the game saves anew over the same file") << "anew" << false;
}

// In a read-only folder the save is written in place. Another program writing it between the
// write's last look and its write never gives a value neither wrote, and a file that is not what
// the editor wrote is never reported written: the question comes again.
void TestWriteRoad::inPlaceWriteMeetsTheGame()
{
    QFETCH(QString, game);
    QFETCH(bool, saved);
    if (::geteuid() != 0)
        QSKIP("a read-only folder binds only another user");
    const QString save = layNobodysGame(0644, true);
    const QString dir = QFileInfo(save).path();
    g_gameDoes = game;
    g_gameSave = save;
    const QString failure = ChildFailure(kNobody, [&] {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        if (!dump.LoadFile())
            FailChild(QStringLiteral("not loaded: ") + dump.ErrMsg());
        FileIOTesting::SetStepHook(gameBeforeTheWrite);
        const Outcome o = writeRoad(dump, 200);
        FileIOTesting::SetStepHook(nullptr);
        if (o.saved != saved)
            FailChild(o.saved ? QStringLiteral("reported written") : QStringLiteral("not written: ") + o.saveMsg);
        if (!saved && (!dump.ChangedWhileWriting() || o.saveMsg != kCreateMsg.arg(save)))
            FailChild(QStringLiteral("not asked again: ") + o.saveMsg);
        if (!saved && !dump.FileChanged())
            FailChild(QStringLiteral("the file another program changed was taken for the one written"));
    });
    ::chmod(native(dir).constData(), 0777);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QByteArray now = ReadFileBytes(save);
    if (saved)
        QCOMPARE(now, kNew);
    const qint32 money = now.size() >= kMoney + 4 ? qFromLittleEndian<qint32>(now.constData() + kMoney) : -1;
    QVERIFY2(money == 200 || money == 990 || money == -1, qPrintable(QString::number(money)));
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")), kEarlier);
}

namespace {
const QByteArray kGameSaved = MakeImage(kSize, kMoney, 555);
const QByteArray kGameLater = MakeImage(kSize, kMoney, 666);

// What the game does to its save at one moment of a write: save it anew, or nothing.
using GameAct = void (*)(const QString &save);
namespace Game {
void nothing(const QString &) {}
void replaces(const QString &save, const QByteArray &bytes)
{
    WriteFileBytes(save + QStringLiteral(".new"), bytes);
    ::rename(native(save + QStringLiteral(".new")).constData(), native(save).constData());
}
void saves(const QString &save)
{
    replaces(save, kGameSaved);
}
void savesAgain(const QString &save)
{
    replaces(save, kGameLater);
}
} // namespace Game

// Step hooks for a write of g_questioned: each counts the files the write puts in place.
QString g_questioned;
int g_putInPlace = 0;
bool g_gameSavedAfterTheCheck = false;
void counted(FileIOTesting::WriteStep step)
{
    g_putInPlace += step == FileIOTesting::WriteStep::Renamed;
}
// The save touched (the same bytes, a second later each time) at every flush.
void touchedAtEveryFlush(FileIOTesting::WriteStep step)
{
    static qint64 later = QDateTime::currentSecsSinceEpoch();
    counted(step);
    if (step != FileIOTesting::WriteStep::Synced)
        return;
    const struct timespec times[2] = {{++later, 0}, {later, 0}};
    ::utimensat(AT_FDCWD, native(g_questioned).constData(), times, 0);
}
// The game saving once, after the change check and before the backup.
void gameSavesAfterTheCheck(FileIOTesting::WriteStep step)
{
    counted(step);
    if (step == FileIOTesting::WriteStep::Stamped && !std::exchange(g_gameSavedAfterTheCheck, true))
        Game::saves(g_questioned);
}

// Whether this process holds the file at path open.
bool heldOpen(const QString &path)
{
    const struct stat file = statOf(path);
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System);
    return std::any_of(fds.begin(), fds.end(), [&](const QString &fd) {
        struct stat st {
        };
        return ::fstat(fd.toInt(), &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == file.st_dev
               && st.st_ino == file.st_ino;
    });
}
} // namespace

Q_DECLARE_METATYPE(WriteOutcome::End)
Q_DECLARE_METATYPE(GameAct)
Q_DECLARE_METATYPE(FileIOTesting::StepHook)

void TestWriteRoad::questionsOfOneWrite_data()
{
    QTest::addColumn<GameAct>("sinceLoading");
    QTest::addColumn<FileIOTesting::StepHook>("whileWriting");
    QTest::addColumn<GameAct>("whileAsked");  // the first time
    QTest::addColumn<QList<bool>>("answers"); // the player's, in turn: Yes is true
    QTest::addColumn<int>("questions");
    QTest::addColumn<WriteOutcome::End>("end");
    QTest::addColumn<int>("putInPlace"); // backups and saves
    QTest::addColumn<QByteArray>("save");
    QTest::addColumn<QByteArray>("backup");
    using E = WriteOutcome::End;
    using L = QList<bool>;
    const GameAct none = Game::nothing;
    QTest::newRow("the game saved since loading, No")
        << GameAct(Game::saves) << &counted << none << L{false} << 1 << E::Cancelled << 0 << kGameSaved << kEarlier;
    QTest::newRow("the game saved since loading, Yes")
        << GameAct(Game::saves) << &counted << none << L{true} << 1 << E::Saved << 2 << kNew << kGameSaved;
    QTest::newRow("the game saves after the check: the file checked backed up, then asked, No")
        << none << &gameSavesAfterTheCheck << none << L{false} << 1 << E::Cancelled << 1 << kGameSaved << kOld;
    QTest::newRow("touched at every flush: written again three times, then asked, No")
        << none << &touchedAtEveryFlush << none << L{false} << 1 << E::Cancelled << 3 << kOld << kOld;
    QTest::newRow("touched at every flush, Yes every time: asked three times, then refused")
        << none << &touchedAtEveryFlush << none << L{true, true, true} << 3 << E::Failed << 6 << kOld << kOld;
    QTest::newRow("the game saves while asked, Yes: asked about the new save, No")
        << GameAct(Game::saves) << &counted << GameAct(Game::savesAgain) << L{true, false} << 2 << E::Cancelled << 0
        << kGameLater << kEarlier;
}

// The question of one write, answered as the player would: how often it comes, what the write
// leaves, and that the save is not held open while the player decides (on Windows the game could
// not save it meanwhile).
void TestWriteRoad::questionsOfOneWrite()
{
    QFETCH(GameAct, sinceLoading);
    QFETCH(FileIOTesting::StepHook, whileWriting);
    QFETCH(GameAct, whileAsked);
    QFETCH(QList<bool>, answers);
    QFETCH(int, questions);
    QFETCH(WriteOutcome::End, end);
    QFETCH(int, putInPlace);
    QFETCH(QByteArray, save);
    QFETCH(QByteArray, backup);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    lay(dir);
    const QString name = dir + QStringLiteral("/SAVE1.H01");
    TVoqFileDump dump(nullptr);
    dump.setFileName(name);
    QVERIFY(dump.LoadFile());
    sinceLoading(name);
    g_questioned = name;
    g_putInPlace = 0;
    g_gameSavedAfterTheCheck = false;
    int asked = 0;
    QStringList wrong;
    TVoqBackUpFile backupFile(nullptr);
    FileIOTesting::SetStepHook(whileWriting);
    const WriteOutcome o = WriteSave(dump, backupFile, qint32(kMoney), 200, [&](const QString &fileName) {
        if (fileName != name)
            wrong << QStringLiteral("asked about ") + fileName;
        if (heldOpen(name))
            wrong << QStringLiteral("the save held open while asked");
        if (asked == 0)
            whileAsked(name);
        return asked < answers.size() && answers.at(asked++);
    });
    FileIOTesting::SetStepHook(nullptr);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join(QStringLiteral("; "))));
    // However it ended, the write leaves the save closed.
    QVERIFY(!heldOpen(name));
    QCOMPARE(o.Questions, questions);
    QCOMPARE(asked, questions);
    QCOMPARE(o.How, end);
    QCOMPARE(g_putInPlace, putInPlace);
    QCOMPARE(o.Message, end == WriteOutcome::End::Failed ? kCreateMsg.arg(name) : QString());
    QCOMPARE(ReadFileBytes(name), save);
    QCOMPARE(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")), backup);
    QCOMPARE(FilesIn(dir), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
}

void TestWriteRoad::folderMountedOnFirstOpen_data()
{
    QTest::addColumn<QString>("mounted"); // the folder the volume is mounted on, in the test's folder
    QTest::newRow("the save's folder") << QStringLiteral("drive/game");
    QTest::newRow("a folder on the way") << QStringLiteral("drive");
}

// An automounter mounts a share or a stick when its folder is first opened, not when its name is
// looked at: the save on it is loaded and written at the first try.
void TestWriteRoad::folderMountedOnFirstOpen()
{
    QFETCH(QString, mounted);
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    const QString volume = FDir->filePath(QStringLiteral("volume"));
    const QString onVolume = volume + QStringLiteral("drive/game").mid(mounted.size());
    lay(onVolume);
    QVERIFY(QDir().mkpath(FDir->filePath(mounted)));
    FMount = FDir->filePath(mounted);
    g_mountOnOpen = native(FMount);
    g_mountedThere = native(volume);
    TVoqFileDump dump(nullptr);
    dump.setFileName(FDir->filePath(QStringLiteral("drive/game/SAVE1.H01")));
    QVERIFY2(dump.LoadFile(), qPrintable(dump.ErrMsg()));
    QVERIFY(g_mountOnOpen.isEmpty());
    const Outcome o = writeRoad(dump, 200);
    QVERIFY2(o.backedUp && o.saved, qPrintable(o.backUpMsg + u' ' + o.saveMsg));
    QCOMPARE(ReadFileBytes(onVolume + QStringLiteral("/SAVE1.H01")), kNew);
    QCOMPARE(ReadFileBytes(onVolume + QStringLiteral("/SAVE1.BAK")), kOld);
}

QTEST_GUILESS_MAIN(TestWriteRoad)
#include "tst_writeroad.moc"
