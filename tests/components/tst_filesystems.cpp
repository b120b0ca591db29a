// The write road on the file systems players keep saves on: an NTFS partition of a dual-boot
// machine, an exFAT or FAT USB stick. Each is a real FUSE mount of an image the test makes,
// mounted by root as fstab would have it, and written by a player who is not root. None of
// them has O_TMPFILE, a real owner or mode per file, or (but NTFS) extended attributes; exFAT
// and FAT fold the case of names.
#include "components/voqbkup.h"
#include "components/voqfileio.h"
#include "components/voqwrite.h"
#include "platform/core/FileIOTesting.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/SaveFacts.h"

#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <fcntl.h>
#include <linux/loop.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
using SaveFacts::MoneyOffset;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// A sample save holding money, every other byte the sample's pattern.
QByteArray sampleSave(quint32 money)
{
    QByteArray bytes(SaveFacts::SampleSize, '\0');
    for (qint64 i = 0; i < bytes.size(); ++i)
        bytes[i] = SaveFacts::SampleByte(i);
    for (int i = 0; i < 4; ++i)
        bytes[MoneyOffset + i] = char((money >> (8 * i)) & 0xFF);
    return bytes;
}

// 12345 and 99999999 differ in all four bytes (39 30 00 00, FF E0 F5 05).
constexpr qint32 kOldMoney = 12345;
constexpr qint32 kNewMoney = 99999999;
constexpr qint32 kLaterMoney = 4242;
const QByteArray kOld = sampleSave(kOldMoney);
const QByteArray kNew = sampleSave(kNewMoney);
const QByteArray kLater = sampleSave(kLaterMoney);
const QByteArray kEarlier = QByteArray(3000, 'e'); // a backup left by an earlier session
const QByteArray kOnlyCopy = sampleSave(777);      // what a killed write of a save since deleted left
const QString kLeftover = QStringLiteral(".SAVE1.H01.morvella-Kil1ed.tmp");
// The four bytes of the money, the only ones a write changes.
const QList<qint64> kMoneyBytes{MoneyOffset, MoneyOffset + 1, MoneyOffset + 2, MoneyOffset + 3};

// Offsets at which two images differ, or their sizes when those differ.
QList<qint64> differences(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return {-a.size(), -b.size()};
    QList<qint64> at;
    for (qint64 i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            at << i;
    return at;
}

// What a folder holds, for a failure to show: each name, and which image it holds.
QString listing(const QString &dir)
{
    const QList<std::pair<QByteArray, const char *>> known{{kOld, "the original"},
                                                           {kNew, "the new save"},
                                                           {kLater, "the later save"},
                                                           {kEarlier, "the earlier backup"},
                                                           {kOnlyCopy, "the only copy"}};
    QStringList names = FilesIn(dir);
    for (QString &name : names) {
        const QByteArray bytes = ReadFileBytes(dir + u'/' + name);
        QString what = QStringLiteral("%1 bytes").arg(bytes.size());
        for (const auto &[image, called] : known)
            if (bytes == image)
                what = QLatin1String(called);
        name += QStringLiteral(" (") + what + u')';
    }
    return QStringLiteral("; the folder holds %1: ").arg(names.size()) + names.join(QStringLiteral(", "));
}

// What one write of the write button gives: whether each step held, and what it said.
struct Outcome {
    bool loaded = false, backedUp = false, saved = false;
    bool changed = false; // whether the player was asked about a save changed since it was loaded
    int renames = 0;      // of the save and its backup
    QStringList hidden;   // what the volume kept of a file held open, as a rename put it in place

    QString loadMsg, backUpMsg, saveMsg;
    QString said() const
    {
        return QStringLiteral("loaded %1 \"%2\", changed %7, backed up %3 \"%4\", saved %5 \"%6\"")
            .arg(loaded)
            .arg(loadMsg)
            .arg(backedUp)
            .arg(backUpMsg)
            .arg(saved)
            .arg(saveMsg)
            .arg(changed);
    }
};

QDataStream &operator<<(QDataStream &s, const Outcome &o)
{
    return s << o.loaded << o.changed << o.backedUp << o.saved << o.loadMsg << o.backUpMsg << o.saveMsg << o.renames
             << o.hidden;
}
QDataStream &operator>>(QDataStream &s, Outcome &o)
{
    return s >> o.loaded >> o.changed >> o.backedUp >> o.saved >> o.loadMsg >> o.backUpMsg >> o.saveMsg >> o.renames
           >> o.hidden;
}

// Where the write under way puts its files, and what it saw at each rename there.
QString g_writtenDir;
Outcome *g_writing = nullptr;

void watchRenames(FileIOTesting::WriteStep step)
{
    if (step != FileIOTesting::WriteStep::Renamed || !g_writing)
        return;
    ++g_writing->renames;
    const QStringList names = QDir(g_writtenDir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names)
        if (name.startsWith(QStringLiteral(".fuse_hidden")))
            g_writing->hidden << name;
}

// The main window's write once a save is loaded. The player says Yes to the question before the
// write, and No when it comes again because the save was changed while it was written.
void writeRoad(Outcome &o, TVoqFileDump &dump, qint32 money)
{
    o.backedUp = o.saved = false;
    o.renames = 0;
    o.hidden.clear();
    g_writtenDir = QFileInfo(dump.FileName()).absolutePath();
    g_writing = &o;
    FileIOTesting::SetStepHook(watchRenames);
    const auto unwatched = qScopeGuard([] {
        FileIOTesting::SetStepHook(nullptr);
        g_writing = nullptr;
    });
    TVoqBackUpFile backup(nullptr);
    const WriteOutcome w = WriteSave(dump, backup, qint32(MoneyOffset), money,
                                     [&dump](const QString &) { return !dump.ChangedWhileWriting(); });
    o.changed = w.Questions > 0;
    o.backedUp = w.BackedUp;
    o.backUpMsg = w.BackUpMsg;
    o.saved = w.How == WriteOutcome::End::Saved;
    o.saveMsg = w.How == WriteOutcome::End::Failed ? w.Message : dump.ErrMsg();
}

// The player (not root) loads save and writes each amount in turn with one editor; between
// writes the test looks at the folder (between(i) after write i). One outcome per write.
QList<Outcome> writeAsPlayer(const QString &save, const QList<qint32> &amounts,
                             const std::function<void(int)> &between = {})
{
    int results[2];
    if (::pipe2(results, O_CLOEXEC) != 0)
        qFatal("no pipe");
    int step = 0;
    const int status = RunInChildAs(
        kNobody,
        [&] {
            ::close(results[0]);
            QByteArray out;
            QDataStream s(&out, QIODevice::WriteOnly);
            TVoqFileDump dump(nullptr);
            dump.setFileName(save);
            Outcome o;
            o.loaded = dump.LoadFile();
            o.loadMsg = dump.ErrMsg();
            for (qsizetype i = 0; o.loaded && i < amounts.size(); ++i) {
                if (i > 0)
                    Handover();
                writeRoad(o, dump, amounts.at(i));
                s << o;
            }
            if (!o.loaded)
                s << o;
            return ::write(results[1], out.constData(), size_t(out.size())) == out.size() ? 0 : 1;
        },
        [&] {
            if (between)
                between(step);
            ++step;
        });
    ::close(results[1]);
    QByteArray in;
    char buffer[4096];
    for (ssize_t n; (n = ::read(results[0], buffer, sizeof buffer)) > 0;)
        in.append(buffer, n);
    ::close(results[0]);
    QList<Outcome> outcomes;
    QDataStream s(in);
    while (!s.atEnd()) {
        Outcome o;
        s >> o;
        outcomes << o;
    }
    if (status != 0)
        qWarning("the player's process ended with %d", status);
    return outcomes;
}

// ---- the file systems ----

enum class Fs { Ntfs, Exfat, Fat };
// Who the mount gives the files to: the player (fstab's uid=,gid=), or root, open to everyone
// (uid=0,gid=0,umask=000), the player being neither their owner nor in their group.
enum class Owner { Player, RootOpenToAll };

struct Volume {
    Fs fs;
    Owner owner;
};

// Folders of ours hold the test's pid, so that a later run tells its own stale mounts from a
// running one's.
const QString kTemplatePrefix = QStringLiteral("morvella-fs-");

// A mount of one file system, made from an image in dir; unmounted (lazily if busy) and its
// loop device detached when it goes, also when the row failed.
class Mount
{
public:
    Mount(const QString &dir, Volume volume) : FDir(dir), FVolume(volume)
    {
        FImage = dir + QStringLiteral("/image");
        FPoint = dir + QStringLiteral("/mnt");
    }
    ~Mount() { release(); }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;

    // Empty when mounted, else why not.
    QString mount();
    // As a stick pulled out and plugged in again: the same image mounted anew, under new device
    // and inode numbers. Empty when mounted again, else why not.
    QString replug();
    QString point() const { return FPoint; }
    bool caseFolding() const { return FVolume.fs != Fs::Ntfs; }

private:
    QString run(const QString &program, const QStringList &args, QByteArray *out = nullptr);
    void release();
    QString FDir, FImage, FPoint, FLoop;
    Volume FVolume;
    bool FMounted = false;
    bool FFormatted = false;
};

QString Mount::run(const QString &program, const QStringList &args, QByteArray *out)
{
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    // The FUSE programs leave a daemon behind: it must not hold the test's pipes.
    const QString log = FDir + QStringLiteral("/log");
    p.setStandardOutputFile(log);
    p.setStandardErrorFile(log, QIODevice::Append);
    p.start(program, args);
    if (p.waitForStarted() && !p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return program + QStringLiteral(" did not end");
    }
    const QByteArray said = ReadFileBytes(log);
    if (out)
        *out = said;
    if (p.error() == QProcess::FailedToStart)
        return program + QStringLiteral(" is not installed (scripts/deps.sh test installs it)");
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return program + QStringLiteral(" failed: ") + QString::fromLocal8Bit(said).trimmed();
    return {};
}

QString Mount::mount()
{
    const bool forPlayer = FVolume.owner == Owner::Player;
    const QString ids = forPlayer ? QStringLiteral("uid=%1,gid=%2,umask=022").arg(kNobody.uid).arg(kNobody.gid)
                                  : QStringLiteral("uid=0,gid=0,umask=000");
    QDir().mkpath(FPoint);
    QString failed;
    if (!FFormatted) {
        QFile image(FImage);
        if (!image.open(QIODevice::WriteOnly) || !image.resize(64 * 1024 * 1024))
            return QStringLiteral("no image file");
        image.close();
        failed = FVolume.fs == Fs::Ntfs    ? run(QStringLiteral("mkntfs"), {QStringLiteral("-F"), QStringLiteral("-f"),
                                                                            QStringLiteral("-q"), FImage})
                 : FVolume.fs == Fs::Exfat ? run(QStringLiteral("mkfs.exfat"), {FImage})
                                           : run(QStringLiteral("mkfs.vfat"), {FImage});
        if (!failed.isEmpty())
            return failed;
        FFormatted = true;
    }
    switch (FVolume.fs) {
    case Fs::Ntfs:
        if (failed.isEmpty())
            failed = run(QStringLiteral("ntfs-3g"),
                         {QStringLiteral("-o"), QStringLiteral("allow_other,") + ids, FImage, FPoint});
        break;
    case Fs::Exfat: {
        // Run by root, exfat-fuse mounts a block device only.
        QByteArray device;
        failed = run(QStringLiteral("losetup"), {QStringLiteral("-f"), QStringLiteral("--show"), FImage}, &device);
        if (!failed.isEmpty())
            return QStringLiteral("no loop device for exFAT: ") + failed;
        FLoop = QString::fromLocal8Bit(device).trimmed();
        failed = run(QStringLiteral("mount.exfat-fuse"),
                     {QStringLiteral("-o"), QStringLiteral("allow_other,") + ids, FLoop, FPoint});
        break;
    }
    case Fs::Fat:
        // fusefat has no options of its own for owners: FUSE's own uid=, gid= and umask= serve.
        if (failed.isEmpty())
            failed = run(QStringLiteral("fusefat"),
                         {QStringLiteral("-o"), QStringLiteral("rw+,allow_other,") + ids, FImage, FPoint});
        break;
    }
    if (!failed.isEmpty())
        return failed;
    struct statfs sf {
    };
    constexpr long kFuseMagic = 0x65735546;
    if (::statfs(native(FPoint).constData(), &sf) != 0 || sf.f_type != kFuseMagic)
        return QStringLiteral("the FUSE program ended but nothing is mounted at ") + FPoint;
    FMounted = true;
    return {};
}

void DetachLoop(const QString &device)
{
    // A device still held (the daemon of a lazily unmounted file system) is detached when it
    // closes it.
    const int fd = ::open(native(device).constData(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::ioctl(fd, LOOP_CLR_FD, 0);
        ::close(fd);
    }
}

QString Mount::replug()
{
    release();
    return mount();
}

void Mount::release()
{
    if (FMounted && ::umount2(native(FPoint).constData(), 0) != 0)
        ::umount2(native(FPoint).constData(), MNT_DETACH);
    FMounted = false;
    if (!FLoop.isEmpty())
        DetachLoop(FLoop);
    FLoop.clear();
}

bool PidAlive(qint64 pid)
{
    return pid > 0 && QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The pid a folder of ours was made by, from a path holding ".../morvella-fs-<pid>-XXXXXX/...".
qint64 OwnerPid(const QString &path)
{
    const qsizetype at = path.indexOf(kTemplatePrefix);
    if (at < 0)
        return -1;
    const QString rest = path.mid(at + kTemplatePrefix.size());
    bool ok = false;
    const qint64 pid = rest.left(rest.indexOf(u'-')).toLongLong(&ok);
    return ok ? pid : -1;
}

// Mounts and loop devices a test that died left behind.
QStringList ClearStaleMounts()
{
    QStringList cleared;
    QFile info(QStringLiteral("/proc/self/mountinfo"));
    if (info.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : info.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() < 5)
                continue;
            const QString point =
                QString::fromLocal8Bit(fields.at(4)).replace(QStringLiteral("\\040"), QStringLiteral(" "));
            const qint64 pid = OwnerPid(point);
            if (pid > 0 && pid != ::getpid() && !PidAlive(pid) && ::umount2(native(point).constData(), MNT_DETACH) == 0)
                cleared << point;
        }
    }
    const QDir block(QStringLiteral("/sys/block"));
    for (const QString &loop : block.entryList({QStringLiteral("loop*")}, QDir::Dirs)) {
        const QString backing = QString::fromLocal8Bit(
            ReadFileBytes(block.filePath(loop + QStringLiteral("/loop/backing_file"))).trimmed());
        const qint64 pid = OwnerPid(backing);
        if (pid > 0 && pid != ::getpid() && !PidAlive(pid)) {
            DetachLoop(QStringLiteral("/dev/") + loop);
            cleared << QStringLiteral("/dev/") + loop;
        }
    }
    const QDir temp(QDir::tempPath());
    for (const QString &name : temp.entryList({kTemplatePrefix + u'*'}, QDir::Dirs)) {
        const qint64 pid = OwnerPid(name);
        if (pid > 0 && pid != ::getpid() && !PidAlive(pid))
            QDir(temp.filePath(name)).removeRecursively();
    }
    return cleared;
}

// ---- a lock service that does not answer ----

// As a network mount without its lock service answers flock: the test's own definition stands
// in front of the C library's.
bool g_locksRefused = false;
} // namespace

extern "C" int flock(int fd, int operation) noexcept
{
    if (g_locksRefused) {
        errno = ENOLCK;
        return -1;
    }
    return int(::syscall(SYS_flock, fd, operation));
}

Q_DECLARE_METATYPE(Volume)

class TestFileSystems : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void loadBackUpWrite_data() { volumes(); }
    void loadBackUpWrite();
    void lowerCaseSaveBesideUpperCaseBackup_data() { volumes(); }
    void lowerCaseSaveBesideUpperCaseBackup();
    void saveNamedAsItsOwnBackup_data() { volumes(); }
    void saveNamedAsItsOwnBackup();
    void readOnlySaveMadeWritableAgain_data() { volumes(); }
    void readOnlySaveMadeWritableAgain();
    void killedWritesLeftover_data() { volumes(); }
    void killedWritesLeftover();
    void leftoverOfASaveSinceDeleted_data() { volumes(); }
    void leftoverOfASaveSinceDeleted();
    void stickPluggedInAgain_data() { volumes(); }
    void stickPluggedInAgain();
    void writtenInPlaceWithoutAtomicRenames_data() { volumes(); }
    void writtenInPlaceWithoutAtomicRenames();
    void lockServiceMissing_data();
    void lockServiceMissing();
    void saveDeletedAfterLoading_data() { volumes(); }
    void saveDeletedAfterLoading();
    void backUpByNameOfASaveNamedAsItsOwnBackup_data() { volumes(); }
    void backUpByNameOfASaveNamedAsItsOwnBackup();
    void linkOnAStickLeadsOffIt_data();
    void linkOnAStickLeadsOffIt();

private:
    static void volumes();
    // The folder the save lies in, on a fresh mount of the row's file system; empty, with the
    // reason in skip when the machine cannot mount it.
    QString mountedFolder(QString &skip);
    void expectOnly(const QString &dir, QStringList names, bool caseFolding);
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<Mount> FMount;
    QElapsedTimer FTimer;
};

void TestFileSystems::volumes()
{
    QTest::addColumn<Volume>("volume");
    // clang-format off
    QTest::newRow("NTFS, the player's")         << Volume{Fs::Ntfs, Owner::Player};
    QTest::newRow("NTFS, root's, open to all")  << Volume{Fs::Ntfs, Owner::RootOpenToAll};
    QTest::newRow("exFAT, the player's")        << Volume{Fs::Exfat, Owner::Player};
    QTest::newRow("exFAT, root's, open to all") << Volume{Fs::Exfat, Owner::RootOpenToAll};
    QTest::newRow("FAT, the player's")          << Volume{Fs::Fat, Owner::Player};
    QTest::newRow("FAT, root's, open to all")   << Volume{Fs::Fat, Owner::RootOpenToAll};
    // clang-format on
}

void TestFileSystems::initTestCase()
{
    FTimer.start();
    if (::geteuid() == 0)
        for (const QString &stale : ClearStaleMounts())
            qInfo("cleared what an earlier run left: %s", qPrintable(stale));
}

void TestFileSystems::cleanupTestCase()
{
    qInfo("all rows took %lld ms", FTimer.elapsed());
}

void TestFileSystems::init()
{
    FDir = std::make_unique<QTemporaryDir>(QDir::tempPath() + u'/' + kTemplatePrefix + QString::number(::getpid())
                                           + QStringLiteral("-XXXXXX"));
    QVERIFY(FDir->isValid());
    // The player passes through to the mount and to the lock row's folder.
    ::chmod(native(FDir->path()).constData(), 0755);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(false);
    g_locksRefused = false;
}

void TestFileSystems::cleanup()
{
    g_locksRefused = false;
    FileIOTesting::SetUnnamedTemporaryFilesRefused(false);
    FMount.reset();
    FDir.reset();
}

QString TestFileSystems::mountedFolder(QString &skip)
{
    QFETCH(Volume, volume);
    if (::geteuid() != 0) {
        skip = QStringLiteral("mounting a file system needs root");
        return {};
    }
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        skip = QStringLiteral("this machine has no /dev/fuse the test may use");
        return {};
    }
    FMount = std::make_unique<Mount>(FDir->path(), volume);
    const QString failed = FMount->mount();
    if (!failed.isEmpty()) {
        // A container that may not mount, or has no loop device, says so; a missing program
        // is the machine's fault, not the editor's: scripts/deps.sh test installs them all.
        if (failed.contains(QStringLiteral("not permitted")) || failed.contains(QStringLiteral("loop device"))
            || failed.contains(QStringLiteral("ermission denied")) || failed.contains(QStringLiteral("/dev/fuse"))) {
            skip = failed;
            return {};
        }
        qWarning("%s", qPrintable(failed));
        return {};
    }
    const QString dir = FMount->point() + QStringLiteral("/game");
    if (!QDir().mkdir(dir))
        return {};
    return dir;
}

// Nothing but names is in dir; on a case-folding file system a name may keep either case.
void TestFileSystems::expectOnly(const QString &dir, QStringList names, bool caseFolding)
{
    QStringList found = FilesIn(dir);
    if (caseFolding) {
        for (QStringList *list : {&found, &names})
            for (QString &name : *list)
                name = name.toUpper();
    }
    found.sort();
    names.sort();
    QCOMPARE(found, names);
}

#define MOUNTED_FOLDER(dir)                                                                                            \
    QString skip;                                                                                                      \
    const QString dir = mountedFolder(skip);                                                                           \
    if (!skip.isEmpty())                                                                                               \
        QSKIP(qPrintable(skip));                                                                                       \
    QVERIFY2(!dir.isEmpty(), "the file system could not be mounted")

// One editor loads, backs up and writes; then writes once more, as a player who changes their
// mind does: the second backup is the first write's save.
void TestFileSystems::loadBackUpWrite()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    WriteFileBytes(save, kOld);
    QByteArray midSave, midBak;
    QStringList midFiles;
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney, kLaterMoney}, [&](int) {
        midSave = ReadFileBytes(save);
        midBak = ReadFileBytes(bak);
        midFiles = FilesIn(dir);
    });
    QCOMPARE(o.size(), 2);
    QVERIFY2(o.at(0).loaded && o.at(0).backedUp && o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QCOMPARE(midFiles, (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    QCOMPARE(differences(kOld, midSave), kMoneyBytes);
    QVERIFY(midSave == kNew);
    QVERIFY(midBak == kOld);
    QVERIFY2(o.at(1).backedUp && o.at(1).saved, qPrintable(o.at(1).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kLater);
    QVERIFY(ReadFileBytes(bak) == kNew);
    expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}, false);
    // Nobody else wrote the save: with the coarse times of exFAT (1 s) and FAT (2 s), neither
    // write may ask whether to overwrite another program's save, the second above all.
    QVERIFY2(!o.at(0).changed && !o.at(1).changed, qPrintable(o.at(0).said() + u'\n' + o.at(1).said()));
}

// The backup of save1.h01 is save1.BAK; where names fold, that is the SAVE1.BAK already there,
// which it replaces; elsewhere the old SAVE1.BAK stays as it was.
void TestFileSystems::lowerCaseSaveBesideUpperCaseBackup()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/save1.h01");
    WriteFileBytes(save, kOld);
    WriteFileBytes(dir + QStringLiteral("/SAVE1.BAK"), kEarlier);
    const bool folds = QFileInfo::exists(dir + QStringLiteral("/save1.bak"));
    QCOMPARE(folds, FMount->caseFolding());
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney});
    QCOMPARE(o.size(), 1);
    QVERIFY2(o.at(0).loaded && o.at(0).backedUp && o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kNew);
    QVERIFY(ReadFileBytes(dir + QStringLiteral("/save1.BAK")) == kOld);
    if (folds) {
        expectOnly(dir, {QStringLiteral("save1.BAK"), QStringLiteral("save1.h01")}, true);
    } else {
        QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")) == kEarlier);
        expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("save1.BAK"), QStringLiteral("save1.h01")}, false);
    }
}

// SAVE1.bak's backup is SAVE1.BAK: where names fold that is the save itself, and no backup can
// be made beside it; the save must then be written, never lost to a backup put over it.
void TestFileSystems::saveNamedAsItsOwnBackup()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.bak");
    WriteFileBytes(save, kOld);
    const bool folds = QFileInfo::exists(dir + QStringLiteral("/SAVE1.BAK"));
    QCOMPARE(folds, FMount->caseFolding());
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney});
    QCOMPARE(o.size(), 1);
    QVERIFY2(o.at(0).loaded && o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY2(o.at(0).backedUp == !folds, qPrintable(o.at(0).said() + listing(dir)));
    QCOMPARE(differences(kOld, ReadFileBytes(save)), kMoneyBytes);
    if (folds) {
        expectOnly(dir, {QStringLiteral("SAVE1.bak")}, true);
    } else {
        QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")) == kOld);
        expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.bak")}, false);
    }
}

namespace {
// Makes a file read-only as far as the file system keeps it: its mode, and on NTFS also the
// read-only attribute Windows sets.
void setReadOnly(const QString &path, bool readOnly)
{
    ::chmod(native(path).constData(), readOnly ? 0444 : 0644);
    const quint32 attribute = readOnly ? 0x01 : 0x20; // FILE_ATTRIBUTE_READONLY, _ARCHIVE
    const char bigEndian[4] = {0, 0, 0, char(attribute)};
    ::setxattr(native(path).constData(), "system.ntfs_attrib_be", bigEndian, 4, 0);
}

bool writableByPlayer(const QString &path)
{
    return RunInChildAs(kNobody, [&] { return ::access(native(path).constData(), W_OK) == 0 ? 0 : 1; }) == 0;
}
} // namespace

// A save once read-only, and the backup an earlier write made of it read-only too; the player
// makes the save writable again: the write backs it up over the old read-only backup.
void TestFileSystems::readOnlySaveMadeWritableAgain()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    WriteFileBytes(save, kOld);
    WriteFileBytes(bak, kEarlier);
    setReadOnly(save, true);
    setReadOnly(bak, true);
    // What the file system keeps of "read-only" decides the first write; none of these keeps it.
    const bool keptReadOnly = !writableByPlayer(save);
    const QList<Outcome> first = writeAsPlayer(save, {kLaterMoney});
    QCOMPARE(first.size(), 1);
    if (keptReadOnly) {
        QVERIFY2(!first.at(0).saved && first.at(0).saveMsg == SaveFacts::CannotCreate.arg(save),
                 qPrintable(first.at(0).said() + listing(dir)));
        QVERIFY(ReadFileBytes(save) == kOld);
    } else {
        QVERIFY2(first.at(0).saved, qPrintable(first.at(0).said() + listing(dir)));
        QVERIFY(ReadFileBytes(save) == kLater);
    }
    setReadOnly(save, false);
    setReadOnly(bak, true);
    const QByteArray before = ReadFileBytes(save);
    const QList<Outcome> second = writeAsPlayer(save, {kNewMoney});
    QCOMPARE(second.size(), 1);
    QVERIFY2(second.at(0).backedUp && second.at(0).saved, qPrintable(second.at(0).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kNew);
    QVERIFY(ReadFileBytes(bak) == before);
    expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}, false);
}

// None of these file systems has O_TMPFILE: every temporary file has a name, and a killed write
// leaves it. Beside its save it goes with the next write.
void TestFileSystems::killedWritesLeftover()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    WriteFileBytes(save, kOld);
    WriteFileBytes(dir + u'/' + kLeftover, kLater.left(100000));
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney});
    QCOMPARE(o.size(), 1);
    QVERIFY2(o.at(0).loaded && o.at(0).backedUp && o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kNew);
    QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")) == kOld);
    expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}, false);
}

// The leftover of a save whose own name is gone may be the only copy of it: writing another
// save in the folder leaves it byte for byte.
void TestFileSystems::leftoverOfASaveSinceDeleted()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE2.H02");
    WriteFileBytes(save, kOld);
    WriteFileBytes(dir + u'/' + kLeftover, kOnlyCopy);
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney});
    QCOMPARE(o.size(), 1);
    QVERIFY2(o.at(0).loaded && o.at(0).backedUp && o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kNew);
    QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE2.BAK")) == kOld);
    QVERIFY2(ReadFileBytes(dir + u'/' + kLeftover) == kOnlyCopy, "the only copy of SAVE1.H01 was removed");
    expectOnly(dir, {kLeftover, QStringLiteral("SAVE2.BAK"), QStringLiteral("SAVE2.H02")}, false);
}

// Pulled out and plugged in again between two writes, the stick's files have new device and
// inode numbers and the same bytes: the next write asks nothing and is made.
void TestFileSystems::stickPluggedInAgain()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    WriteFileBytes(save, kOld);
    QString replugged = QStringLiteral("not replugged");
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney, kLaterMoney}, [&](int) { replugged = FMount->replug(); });
    QVERIFY2(replugged.isEmpty(), qPrintable(replugged));
    QCOMPARE(o.size(), 2);
    QVERIFY2(o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY2(o.at(1).saved && !o.at(1).changed, qPrintable(o.at(1).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kLater);
    QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")) == kNew);
}

// None of these volumes renames over a file atomically: a power cut in the rename could leave
// no save at all. The backup is made first, and the save takes the four changed bytes in place:
// the same file as before holds them. Once the game wrote the save meanwhile and the player
// overwrites it, it is replaced whole, and not held open across the rename (the FUSE library
// would keep the old save under a hidden name for the while).
void TestFileSystems::writtenInPlaceWithoutAtomicRenames()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    WriteFileBytes(save, kOld);
    const auto inode = [&] {
        struct stat st {
        };
        return ::stat(native(save).constData(), &st) == 0 ? st.st_ino : 0;
    };
    const ino_t before = inode();
    ino_t afterFirst = 0;
    QByteArray midSave, midBak;
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney, kLaterMoney}, [&](int) {
        afterFirst = inode();
        midSave = ReadFileBytes(save);
        midBak = ReadFileBytes(bak);
        // The game saves meanwhile, over its bytes (fusefat refuses to cut a file it wrote).
        QFile game(save);
        if (!game.open(QIODevice::ReadWrite) || game.write(kOld) != kOld.size())
            qWarning("the game could not save");
    });
    QCOMPARE(o.size(), 2);
    QVERIFY2(o.at(0).backedUp && o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY(midSave == kNew);
    QVERIFY(midBak == kOld);
    QVERIFY2(afterFirst == before, "the save was replaced, not written in place");
    QCOMPARE(o.at(0).renames, 1); // the backup's alone
    QVERIFY2(o.at(1).changed && o.at(1).backedUp && o.at(1).saved, qPrintable(o.at(1).said() + listing(dir)));
    QCOMPARE(o.at(1).renames, 2);
    QVERIFY2(o.at(1).hidden.isEmpty(), qPrintable(o.at(1).hidden.join(u' ')));
    QVERIFY(ReadFileBytes(save) == kLater);
    QVERIFY(ReadFileBytes(bak) == kOld);
    expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}, false);
}

void TestFileSystems::lockServiceMissing_data()
{
    QTest::addColumn<bool>("named");
    QTest::newRow("unnamed temporary file") << false;
    QTest::newRow("temporary file named from the start") << true;
}

// Every flock answers ENOLCK, as on a network mount without its lock service: each write still
// succeeds and leaves nothing but the save and its backup.
void TestFileSystems::lockServiceMissing()
{
    QFETCH(bool, named);
    FileIOTesting::SetUnnamedTemporaryFilesRefused(named);
    const QString dir = FDir->filePath(QStringLiteral("game"));
    QVERIFY(QDir().mkpath(dir));
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    const QString bak = dir + QStringLiteral("/SAVE1.BAK");
    WriteFileBytes(save, kOld);
    g_locksRefused = true;
    const QList<qint32> amounts{kNewMoney, kLaterMoney, kOldMoney};
    QList<QByteArray> expected{kOld, kNew, kLater, kOld};
    for (qsizetype i = 0; i < amounts.size(); ++i) {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        Outcome o;
        o.loaded = dump.LoadFile();
        QVERIFY2(o.loaded, qPrintable(dump.ErrMsg()));
        writeRoad(o, dump, amounts.at(i));
        const QStringList left = FilesIn(dir);
        qint64 temporary = 0, temporaryBytes = 0;
        for (const QString &name : left)
            if (name.startsWith(u'.') && name.endsWith(QStringLiteral(".tmp"))) {
                ++temporary;
                temporaryBytes += QFileInfo(dir + u'/' + name).size();
            }
        const QString says =
            QStringLiteral("write %1: %2; %3 files left, %4 of them temporary files of %5 bytes in all")
                .arg(i + 1)
                .arg(o.said())
                .arg(left.size())
                .arg(temporary)
                .arg(temporaryBytes);
        QVERIFY2(o.backedUp && o.saved, qPrintable(says));
        QVERIFY2(temporary == 0, qPrintable(says));
        QCOMPARE(left, (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
        QVERIFY(ReadFileBytes(save) == expected.at(i + 1));
        QVERIFY(ReadFileBytes(bak) == expected.at(i));
    }
}

// The save deleted between two writes (the player cleaning up, the game starting afresh): the
// second write makes it anew, with whatever mode the file system gives its files.
void TestFileSystems::saveDeletedAfterLoading()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.H01");
    WriteFileBytes(save, kOld);
    const QList<Outcome> o = writeAsPlayer(save, {kNewMoney, kLaterMoney}, [&](int) { QFile::remove(save); });
    QCOMPARE(o.size(), 2);
    QVERIFY2(o.at(0).saved, qPrintable(o.at(0).said() + listing(dir)));
    QVERIFY2(o.at(1).saved && !o.at(1).backedUp, qPrintable(o.at(1).said() + listing(dir)));
    QVERIFY(ReadFileBytes(save) == kLater);
    QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")) == kOld);
    expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}, false);
}

// The backup by name alone takes the window's road: where names fold, SAVE1.bak's backup
// SAVE1.BAK is the save itself, and the save is never copied over itself.
void TestFileSystems::backUpByNameOfASaveNamedAsItsOwnBackup()
{
    MOUNTED_FOLDER(dir);
    const QString save = dir + QStringLiteral("/SAVE1.bak");
    WriteFileBytes(save, kOld);
    const bool folds = FMount->caseFolding();
    const int backedUp = RunInChildAs(kNobody, [&] {
        TVoqBackUpFile backup(nullptr);
        backup.setOrgFileName(save);
        return backup.BackUp() ? 1 : 0;
    });
    QCOMPARE(backedUp, folds ? 0 : 1);
    QVERIFY2(ReadFileBytes(save) == kOld, qPrintable(listing(dir)));
    if (folds) {
        expectOnly(dir, {QStringLiteral("SAVE1.bak")}, true);
    } else {
        QVERIFY(ReadFileBytes(dir + QStringLiteral("/SAVE1.BAK")) == kOld);
        expectOnly(dir, {QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.bak")}, false);
    }
}

void TestFileSystems::linkOnAStickLeadsOffIt_data()
{
    QTest::addColumn<bool>("asRoot"); // the link claims root and root edits; else the player does both
    QTest::newRow("a link claiming the player, edited by the player") << false;
    QTest::newRow("a link claiming root, edited by root") << true;
}

// Another user makes an ext4 stick without privileges: mkfs.ext4 -d from a folder, and debugfs
// gives the stick's saves/SAVE1.H01, a link to a private file of the editor's user, that user as
// its owner. Mounted by root as a desktop mounts it, the link leads nowhere: nothing of the
// private file is read, copied onto the stick or written.
void TestFileSystems::linkOnAStickLeadsOffIt()
{
    QFETCH(bool, asRoot);
    if (::geteuid() != 0)
        QSKIP("mounting a file system needs root");
    const User &user = asRoot ? User{0, 0, {}} : kNobody;
    const QString secret = FDir->filePath(QStringLiteral("home/id_ed25519"));
    QVERIFY(QDir().mkpath(QFileInfo(secret).path()));
    const QByteArray key = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot to leave this disk\n";
    WriteFileBytes(secret, key);
    for (const QString &f : {QFileInfo(secret).path(), secret})
        QCOMPARE(::chown(native(f).constData(), user.uid, user.gid), 0);
    QCOMPARE(::chmod(native(secret).constData(), 0600), 0);
    const QString tree = FDir->filePath(QStringLiteral("stick"));
    QVERIFY(QDir().mkpath(tree + QStringLiteral("/saves")));
    QVERIFY(QFile::link(secret, tree + QStringLiteral("/saves/SAVE1.H01")));
    QCOMPARE(::chmod(native(tree + QStringLiteral("/saves")).constData(), 0777), 0);
    const QString image = FDir->filePath(QStringLiteral("stick.img"));
    const QString point = FDir->filePath(QStringLiteral("mnt"));
    QVERIFY(QDir().mkpath(point));
    const auto run = [](const QString &program, const QStringList &args) {
        QProcess p;
        p.start(program, args);
        if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
            return program + QStringLiteral(" did not end");
        if (p.exitCode() != 0)
            return program + QStringLiteral(": ") + QString::fromLocal8Bit(p.readAllStandardError());
        return QString();
    };
    QFile(image).open(QIODevice::WriteOnly);
    QVERIFY(QFile(image).resize(8 * 1024 * 1024));
    QString failed = run(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-d"), tree, image});
    if (failed.contains(QStringLiteral("did not end")) || failed.contains(QStringLiteral("No such")))
        QSKIP(qPrintable(failed));
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    failed = run(QStringLiteral("debugfs"), {QStringLiteral("-w"), QStringLiteral("-R"),
                                             QStringLiteral("sif saves/SAVE1.H01 uid %1").arg(user.uid), image});
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
    failed = run(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop,nosuid,nodev"), image, point});
    if (!failed.isEmpty())
        QSKIP(qPrintable(failed));
    const auto unmount = qScopeGuard([&] { ::umount2(native(point).constData(), MNT_DETACH); });
    const QString save = point + QStringLiteral("/saves/SAVE1.H01");
    QCOMPARE(QFileInfo(save).symLinkTarget(), secret);
    struct stat link {
    };
    QCOMPARE(::lstat(native(save).constData(), &link), 0);
    QCOMPARE(link.st_uid, user.uid);
    const QString failure = ChildFailure(user, [&] {
        TVoqFileDump dump(nullptr);
        dump.setFileName(save);
        if (dump.LoadFile())
            FailChild(QStringLiteral("the private file was loaded"));
        if (dump.ErrMsg() != SaveFacts::CannotOpen.arg(save))
            FailChild(QStringLiteral("the load said ") + dump.ErrMsg());
        TVoqBackUpFile backup(nullptr);
        backup.setOrgFileName(save);
        if (backup.BackUp())
            FailChild(QStringLiteral("the private file was backed up"));
        Outcome o;
        writeRoad(o, dump, kNewMoney);
        if (o.saved)
            FailChild(QStringLiteral("the private file was written"));
    });
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(ReadFileBytes(secret), key);
    QCOMPARE(FilesIn(point + QStringLiteral("/saves")), QStringList{QStringLiteral("SAVE1.H01")});
}

QTEST_GUILESS_MAIN(TestFileSystems)
#include "tst_filesystems.moc"
