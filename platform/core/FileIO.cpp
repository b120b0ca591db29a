#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIOTesting.h"

#include <QFile>
#include <QRandomGenerator>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cctype>
#include <cerrno>
#include <climits>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/acl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

namespace {

FileIOTesting::StepHook g_stepHook = nullptr;
qint64 g_chunkSize = 0;
bool g_unnamedRefused = false;

// A chain of links longer than this is refused, as the kernel refuses one (ELOOP).
constexpr int kMaxLinks = 40;
// Temporary names are ".<name>.morvella-XXXXXX.tmp", the name cut to fit the longest
// component a file system takes.
constexpr qsizetype kNameMax = NAME_MAX;
const QByteArray kTempMark = QByteArrayLiteral(".morvella-");
const QByteArray kTempEnd = QByteArrayLiteral(".tmp");
constexpr qsizetype kTempRandom = 6;

void step(const char *name)
{
    if (g_stepHook)
        g_stepHook(name);
}

QByteArray nativeName(const QString &fileName)
{
    return QFile::encodeName(fileName);
}

void closeFd(int &fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

mode_t defaultMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return kNewFileMode & ~mask;
}

bool isTemporaryName(const QByteArray &name)
{
    const qsizetype tail = kTempMark.size() + kTempRandom + kTempEnd.size();
    if (name.size() <= tail || !name.startsWith('.') || !name.endsWith(kTempEnd))
        return false;
    const qsizetype mark = name.size() - tail;
    if (name.mid(mark, kTempMark.size()) != kTempMark)
        return false;
    for (qsizetype i = mark + kTempMark.size(); i < name.size() - kTempEnd.size(); ++i)
        if (!std::isalnum(uchar(name.at(i))))
            return false;
    return true;
}

QByteArray temporaryName(const QByteArray &target)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray stem = target;
    const qsizetype room = kNameMax - 1 - kTempMark.size() - kTempRandom - kTempEnd.size();
    if (stem.size() > room) {
        qsizetype cut = room;
        while (cut > 0 && (uchar(stem.at(cut)) & 0xC0) == 0x80) // never half a UTF-8 character
            --cut;
        stem.truncate(cut);
    }
    QByteArray random(kTempRandom, Qt::Uninitialized);
    for (char &c : random)
        c = alphabet[QRandomGenerator::system()->bounded(int(sizeof(alphabet) - 1))];
    return '.' + stem + kTempMark + random + kTempEnd;
}

// Temporary files of writes that were killed. A running write holds a lock on its own, so
// only files nobody holds are removed.
void removeLeftovers(int dirFd)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (!isTemporaryName(name))
            continue;
        int fd = ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat held {
        };
        struct stat named {
        };
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(held, named))
            ::unlinkat(dirFd, name.constData(), 0);
        closeFd(fd);
    }
    ::closedir(dir);
}

// The folder part and the last component of a path.
void splitPath(const QByteArray &path, QByteArray &dir, QByteArray &name)
{
    const qsizetype slash = path.lastIndexOf('/');
    if (slash < 0) {
        dir = ".";
        name = path;
    } else {
        dir = slash == 0 ? QByteArray("/") : path.left(slash);
        name = path.mid(slash + 1);
    }
}

// The kernel's protected_symlinks rule: in a sticky folder that others may write, a link is
// followed only when the user or the folder's owner owns it.
bool mayFollow(const struct stat &link, const struct stat &dir)
{
    const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
    return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Finds where a name leads: the folder (opened into dirFd) and the last component that a write
// replaces. Links are followed to the end of a chain, dangling or not, by the kernel's rules.
bool resolve(QByteArray path, TLinkRule links, int &dirFd, QByteArray &name, struct stat &st, bool &exists)
{
    exists = false;
    for (int hops = 0;; ++hops) {
        QByteArray dir;
        splitPath(path, dir, name);
        if (name.isEmpty() || name == "." || name == "..")
            return false;
        closeFd(dirFd);
        // O_PATH: a folder the user may search but not list still holds files to read and write.
        dirFd = ::open(dir.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (dirFd < 0)
            return false;
        if (::fstatat(dirFd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT;
        exists = true;
        if (!S_ISLNK(st.st_mode) || links == TLinkRule::Replace)
            return true;
        struct stat dirSt {
        };
        if (hops >= kMaxLinks || ::fstat(dirFd, &dirSt) != 0 || !mayFollow(st, dirSt))
            return false;
        QByteArray to(PATH_MAX, Qt::Uninitialized);
        const ssize_t n = ::readlinkat(dirFd, name.constData(), to.data(), size_t(to.size()));
        if (n <= 0 || n >= to.size())
            return false;
        to.truncate(n);
        path = to.startsWith('/') ? to : dir + '/' + to;
        exists = false;
    }
}

} // namespace

TFdCloser::~TFdCloser()
{
    ::close(FFd);
}

void FileIOTesting::SetChunkSize(qint64 bytes)
{
    g_chunkSize = bytes;
}

void FileIOTesting::SetStepHook(StepHook hook)
{
    g_stepHook = hook;
}

void FileIOTesting::SetUnnamedTemporaryFilesRefused(bool refused)
{
    g_unnamedRefused = refused;
}

int OpenFileForReading(const QString &fileName)
{
    if (fileName.isEmpty())
        throw EFOpenError(fileName);
    int dirFd = -1;
    QByteArray name;
    struct stat linkSt {
    };
    bool exists = false;
    const bool found = resolve(nativeName(fileName), TLinkRule::Follow, dirFd, name, linkSt, exists);
    // O_NONBLOCK keeps a FIFO from waiting for a writer; it means nothing for a regular file.
    const int fd = found && exists
                       ? ::openat(dirFd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
                       : -1;
    closeFd(dirFd);
    if (fd < 0)
        throw EFOpenError(fileName);
    struct stat st {
    };
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EFOpenError(fileName);
    }
    return fd;
}

namespace {
// XXH3 (xxHash, 128 bits): a change check, not a guard against forgery, at memory speed; a hash
// of a file read in pieces equals the hash of the same bytes at once.
QByteArray digestBytes(XXH128_hash_t hash)
{
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return QByteArray(reinterpret_cast<const char *>(canonical.digest), sizeof canonical.digest);
}
} // namespace

QByteArray HashBytes(const QByteArray &bytes)
{
    return digestBytes(XXH3_128bits(bytes.constData(), size_t(bytes.size())));
}

namespace {
TFileStamp stampOf(const struct stat &st)
{
    TFileStamp stamp;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return stamp;
}
} // namespace

TFileStamp StatFile(const QString &fileName)
{
    struct stat st {
    };
    if (fileName.isEmpty() || ::stat(nativeName(fileName).constData(), &st) != 0)
        return {};
    return stampOf(st);
}

TFileStamp StampFile(const QString &fileName)
{
    struct stat st {
    };
    if (fileName.isEmpty() || ::stat(nativeName(fileName).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return {}; // gone, or nothing a write could replace
    TFileStamp stamp = stampOf(st);
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered) || ::fstat(file.handle(), &st) != 0) {
        stamp.Hash = "?"; // there, but unreadable: not what was loaded
        return stamp;
    }
    stamp = stampOf(st);
    // In pieces: the file may since have grown past what memory holds.
    const std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state(XXH3_createState(), XXH3_freeState);
    if (!state || XXH3_128bits_reset(state.get()) != XXH_OK) {
        stamp.Hash = "?";
        return stamp;
    }
    QByteArray piece(1 << 20, Qt::Uninitialized);
    qint64 got = 0;
    while ((got = file.read(piece.data(), piece.size())) > 0)
        XXH3_128bits_update(state.get(), piece.constData(), size_t(got));
    stamp.Hash = got == 0 ? digestBytes(XXH3_128bits_digest(state.get())) : QByteArrayLiteral("?");
    return stamp;
}

namespace {
TFilePlace placeIn(int dirFd, const QByteArray &name)
{
    TFilePlace place;
    struct stat st {
    };
    if (dirFd < 0 || ::fstat(dirFd, &st) != 0)
        return place;
    place.Known = true;
    place.Device = st.st_dev;
    place.Inode = st.st_ino;
    place.Name = name;
    return place;
}
} // namespace

TFilePlace PlaceOf(const QString &fileName)
{
    int dirFd = -1;
    QByteArray name;
    struct stat st {
    };
    bool exists = false;
    TFilePlace place;
    if (!fileName.isEmpty() && resolve(nativeName(fileName), TLinkRule::Follow, dirFd, name, st, exists))
        place = placeIn(dirFd, name);
    closeFd(dirFd);
    return place;
}

TFilePlace TAtomicFile::Place() const
{
    return placeIn(FDir, FTarget);
}

TAtomicFile::TAtomicFile(const QString &fileName, TLinkRule links) : FFileName(fileName), FMode(defaultMode())
{
    try {
        if (fileName.isEmpty())
            throw EFCreateError(fileName);
        struct stat st {
        };
        bool exists = false;
        if (!resolve(nativeName(fileName), links, FDir, FTarget, st, exists))
            throw EFCreateError(fileName);
        // A link left standing here (TLinkRule::Replace) is replaced by the rename, which never
        // writes through it.
        if (exists && !S_ISLNK(st.st_mode)
            && (!S_ISREG(st.st_mode) || ::faccessat(FDir, FTarget.constData(), W_OK, AT_EACCESS) != 0))
            throw EFCreateError(fileName);
        if (exists && links == TLinkRule::Follow) {
            FSourceFd = ::openat(FDir, FTarget.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            struct stat opened {
            };
            if (FSourceFd < 0 || ::fstat(FSourceFd, &opened) != 0 || !sameInode(opened, st))
                throw EFCreateError(fileName);
        }
        removeLeftovers(FDir);
        createTemporary();
        if (FSourceFd >= 0)
            KeepIdentityOf(FSourceFd);
        else if (::fchmod(FFd, FMode) != 0)
            throw EFCreateError(fileName);
        step("created");
    } catch (...) {
        release();
        throw;
    }
}

TAtomicFile::~TAtomicFile()
{
    release();
}

void TAtomicFile::release()
{
    if (!FTempName.isEmpty())
        ::unlinkat(FDir, FTempName.constData(), 0);
    FTempName.clear();
    closeFd(FFd);
    closeFd(FSourceFd);
    closeFd(FDir);
}

// Without O_TMPFILE the temporary file has a name from the start; the lock taken at once
// keeps a cleanup by another write from taking it for a leftover.
void TAtomicFile::createTemporary()
{
    if (!g_unnamedRefused) {
        FFd = ::openat(FDir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode);
        if (FFd >= 0 && ::flock(FFd, LOCK_EX) == 0)
            return;
        closeFd(FFd);
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = temporaryName(FTarget);
        FFd = ::openat(FDir, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kPrivateFileMode);
        if (FFd < 0) {
            if (errno == EEXIST)
                continue;
            throw EFCreateError(FFileName);
        }
        struct stat held {
        };
        struct stat named {
        };
        if (::flock(FFd, LOCK_EX | LOCK_NB) == 0 && ::fstat(FFd, &held) == 0
            && ::fstatat(FDir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(held, named)) {
            FTempName = name;
            return;
        }
        closeFd(FFd); // another write's cleanup took it between its creation and the lock
    }
    throw EFCreateError(FFileName);
}

void TAtomicFile::KeepIdentityOf(int sourceFd)
{
    struct stat src {
    };
    struct stat tmp {
    };
    if (::fstat(sourceFd, &src) != 0 || ::fstat(FFd, &tmp) != 0)
        throw EFCreateError(FFileName);
    // A group member may not give the file to its owner; the write is refused rather than
    // handing the save to whoever wrote it.
    if ((src.st_uid != tmp.st_uid || src.st_gid != tmp.st_gid) && ::fchown(FFd, src.st_uid, src.st_gid) != 0)
        throw EFCreateError(FFileName);
    FMode = src.st_mode & kModeBits;
    applyMode();
    acl_t acl = ::acl_get_fd(sourceFd);
    if (acl) {
        const bool set = ::acl_set_fd(FFd, acl) == 0;
        const int error = errno;
        const bool plain = ::acl_equiv_mode(acl, nullptr) == 0;
        ::acl_free(acl);
        // Where access lists are not supported, one that says no more than the mode is kept.
        if (!set && !(plain && (error == ENOTSUP || error == ENOSYS)))
            throw EFCreateError(FFileName);
    } else if (errno != ENOTSUP && errno != ENOSYS) {
        throw EFCreateError(FFileName);
    }
    const QByteArray temp = FTempName.isEmpty() ? FTarget : FTempName;
    if (::attr_copy_fd(FTarget.constData(), sourceFd, temp.constData(), FFd, nullptr, nullptr) != 0)
        throw EFCreateError(FFileName);
}

// Also after the data: a write by an unprivileged owner clears the set-user-ID bits.
void TAtomicFile::applyMode()
{
    if (::fchmod(FFd, FMode) != 0)
        throw EFCreateError(FFileName);
}

void TAtomicFile::Write(const char *data, qint64 count)
{
    while (count > 0) {
        const qint64 piece = g_chunkSize > 0 ? qMin(count, g_chunkSize) : count;
        const ssize_t written = ::write(FFd, data, size_t(piece));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw EWriteError();
        data += written;
        count -= written;
        step("writing");
    }
}

// Gives an unnamed temporary file its name, for the rename.
void TAtomicFile::linkTemporary()
{
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(FFd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = temporaryName(FTarget);
        if (::linkat(AT_FDCWD, self.constData(), FDir, name.constData(), AT_SYMLINK_FOLLOW) == 0
            || (errno == ENOENT && ::linkat(FFd, "", FDir, name.constData(), AT_EMPTY_PATH) == 0)) {
            FTempName = name;
            return;
        }
        if (errno != EEXIST)
            throw EWriteError();
    }
    throw EWriteError();
}

void TAtomicFile::Commit()
{
    try {
        applyMode();
    } catch (const EFCreateError &) {
        throw EWriteError();
    }
    if (::fsync(FFd) != 0)
        throw EWriteError();
    step("synced");
    struct stat st {
    };
    if (::fstat(FFd, &st) != 0)
        throw EWriteError();
    if (FTempName.isEmpty())
        linkTemporary();
    if (::renameat(FDir, FTempName.constData(), FDir, FTarget.constData()) != 0)
        throw EWriteError();
    FTempName.clear();
    FWritten = stampOf(st);
    step("renamed");
    // The file is in place; a folder that cannot be flushed is no reason to report a failure.
    const int folder = ::openat(FDir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    step("folder synced");
}

namespace {

bool sameFile(int fd, const QString &other)
{
    struct stat a {
    };
    struct stat b {
    };
    return ::fstat(fd, &a) == 0 && ::stat(nativeName(other).constData(), &b) == 0 && sameInode(a, b);
}

} // namespace

bool CopyFile(const QString &source, const QString &destination, bool failIfExists, QString *reason)
{
    try {
        struct stat st {
        };
        if (failIfExists && ::lstat(nativeName(destination).constData(), &st) == 0)
            throw EFCreateError(destination);
        const int in = OpenFileForReading(source);
        TFdCloser closer(in);
        if (sameFile(in, destination))
            throw EFCreateError(destination);
        TAtomicFile out(destination, TLinkRule::Replace);
        out.KeepIdentityOf(in);
        static constexpr qint64 chunk = 1 << 20;
        QByteArray buffer(chunk, Qt::Uninitialized);
        for (;;) {
            const ssize_t got = ::read(in, buffer.data(), chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                throw EReadError();
            if (got == 0)
                break;
            out.Write(buffer.constData(), got);
        }
        out.Commit();
        return true;
    } catch (const Exception &e) {
        if (reason)
            *reason = e.Message();
        return false;
    }
}

bool DeleteFile(const QString &fileName)
{
    return ::unlink(nativeName(fileName).constData()) == 0;
}
