#include "platform/core/AtomicFile.h"

#include "platform/core/AtomicFileSystem.h"
#include "platform/core/Classes.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/FileIO_posix.h"
#include "platform/core/FilePlace.h"
#include "platform/core/TemporaryNames.h"

#include <QList>

#include <acl/libacl.h>
#include <attr/libattr.h>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

constexpr mode_t kNewFileMode = 0666;     // a new file, before the umask, as open(2) makes one
constexpr mode_t kPrivateFileMode = 0600; // a temporary file until it takes its target's identity
constexpr mode_t kModeBits = 07777;       // permission bits with set-user-ID, set-group-ID, sticky
// A file system that answers EINTR or EAGAIN to every write would keep a write busy for ever.
constexpr int kMaxRetries = 100;

bool sameInode(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The open file itself, by the kernel's name for it: a check made through it can never meet
// another file put at the file's name meanwhile.
QByteArray selfPath(int fd)
{
    return "/proc/self/fd/" + QByteArray::number(fd);
}

} // namespace

UniqueFd HeldCopy(NativeHandle handle)
{
    return UniqueFd(::fcntl(handle, F_DUPFD_CLOEXEC, 0));
}

quint32 NewFileMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return kNewFileMode & ~mask;
}

bool MayReplaceAt(NativeHandle dir, const QByteArray &name, bool ownReadOnly)
{
    if (name.contains('/') || name == "." || name == "..")
        return false;
    struct stat st {
    };
    const bool exists = ::fstatat(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!exists)
        return errno == ENOENT;
    // A link standing here is replaced by the rename, which never writes through it.
    if (S_ISLNK(st.st_mode))
        return true;
    return S_ISREG(st.st_mode)
           && ((ownReadOnly && st.st_uid == ::geteuid())
               || ::faccessat(dir, name.constData(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0);
}

qint64 WriteSome(NativeHandle handle, const char *data, qint64 count)
{
    for (int retries = 0;;) {
        const ssize_t written = ::write(handle, data, size_t(count));
        if (written < 0 && (errno == EINTR || errno == EAGAIN) && ++retries < kMaxRetries)
            continue;
        return written;
    }
}

// Temporary files of writes that were killed. A running write holds a lock on its own, so
// only files nobody holds are removed.
void RemoveLeftovers(NativeHandle dirFd)
{
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR *dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    QList<QByteArray> names;
    while (const dirent *entry = ::readdir(dir))
        names << QByteArray(entry->d_name);
    ::closedir(dir);
    // A name cut to fit its temporary name (never inside a character, so up to 3 bytes short of
    // the longest) was made for a file whose name begins with the cut.
    const auto targetExists = [&](const QByteArray &temporary) {
        struct stat st {
        };
        return TargetStillThere(temporary, names,
                                ::fstatat(dirFd, TargetOfTemporary(temporary).constData(), &st, AT_SYMLINK_NOFOLLOW)
                                    == 0);
    };
    for (const QByteArray &name : std::as_const(names)) {
        if (!IsTemporaryName(name))
            continue;
        const UniqueFd fd = OpenRegularFileAt(dirFd, name, O_RDONLY);
        struct stat held {
        };
        struct stat named {
        };
        // A leftover whose target is missing may be the only copy left of it: it stays.
        if (fd.valid() && ::fstat(fd.get(), &held) == 0 && S_ISREG(held.st_mode) && targetExists(name)
            && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0
            && ::fstatat(dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(held, named))
            ::unlinkat(dirFd, name.constData(), 0);
    }
}

void AtomicFile::removeTemporary()
{
    if (FDir.valid())
        ::unlinkat(FDir.get(), FTempName.constData(), 0);
}

namespace {
// Whether flock failed because the file system has no locks (a network mount without its lock
// service): the lock only guards leftovers against another write's cleanup, so the write goes on.
bool locksUnsupported(int error)
{
    return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL;
}
} // namespace

// Private until it has its target's identity or is put in place: a named temporary file is never
// more open than the save whose bytes it takes. Without O_TMPFILE it has a name from the start; the lock taken at once
// keeps a cleanup by another write from taking it for a leftover.
void AtomicFile::createTemporary()
{
    if (!FileIOTesting::UnnamedTemporaryFilesRefused()) {
        FFd.reset(::openat(FDir.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode));
        if (FFd.valid() && (::flock(FFd.get(), LOCK_EX) == 0 || locksUnsupported(errno)))
            return;
        FFd.reset();
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName(FTarget);
        FFd.reset(::openat(FDir.get(), name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           kPrivateFileMode));
        if (!FFd.valid()) {
            if (errno == EEXIST)
                continue;
            if (errno == EACCES || errno == EPERM)
                throw EReplaceImpossible(FFileName);
            throw EFCreateError(FFileName);
        }
        const bool locked = ::flock(FFd.get(), LOCK_EX | LOCK_NB) == 0 || locksUnsupported(errno);
        struct stat held {
        };
        struct stat named {
        };
        if (locked && ::fstat(FFd.get(), &held) == 0
            && ::fstatat(FDir.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(held, named)) {
            FTempName = name;
            return;
        }
        // Another write's cleanup took it between its creation and the lock; what is still ours
        // at the name goes.
        if (::fstatat(FDir.get(), name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameInode(held, named))
            ::unlinkat(FDir.get(), name.constData(), 0);
        FFd.reset();
    }
    throw EFCreateError(FFileName);
}

void AtomicFile::ReplaceOnly(const OpenedFile &checked)
{
    FChecked = true;
    FCheckedExists = checked.valid();
    FCheckedSt = checked.St;
    if (!checked.valid())
        return;
    // Asked of the open file, not of its name: a read-only save is never replaced behind the
    // player's back. Without /proc, of the descriptor itself.
    if (::faccessat(AT_FDCWD, selfPath(checked.Fd.get()).constData(), W_OK, AT_EACCESS) != 0
        && (errno != ENOENT || ::faccessat(checked.Fd.get(), "", W_OK, AT_EACCESS | AT_EMPTY_PATH) != 0))
        throw EFCreateError(FFileName);
    KeepIdentityOf(checked.Fd.get());
}

void ReleaseBeforeReplace(OpenedFile &checked)
{
    checked.Fd.reset();
}

namespace {
// A file system that keeps no owners or modes of its own (NTFS, exFAT and FAT mounted for
// everyone) refuses to change them, though every file already has what it gives all of them.
bool refusedByFileSystem(int error)
{
    return error == EPERM || error == ENOSYS || error == EOPNOTSUPP;
}
} // namespace

void AtomicFile::KeepIdentityOf(int sourceFd)
{
    struct stat src {
    };
    struct stat tmp {
    };
    if (::fstat(sourceFd, &src) != 0 || ::fstat(FFd.get(), &tmp) != 0)
        throw EFCreateError(FFileName);
    // A group member may not give the file to its owner, nor an owner to a group it is not in:
    // such a save cannot be replaced whole, and is never handed to whoever wrote it.
    if ((src.st_uid != tmp.st_uid || src.st_gid != tmp.st_gid) && ::fchown(FFd.get(), src.st_uid, src.st_gid) != 0)
        throw EReplaceImpossible(FFileName);
    FMode = src.st_mode & kModeBits;
    FModeOwnedBySystem = false;
    applyMode();
    acl_t acl = ::acl_get_fd(sourceFd);
    if (acl) {
        const bool set = ::acl_set_fd(FFd.get(), acl) == 0;
        const int error = errno;
        const bool plain = ::acl_equiv_mode(acl, nullptr) == 0;
        ::acl_free(acl);
        // Where access lists are not supported, one that says no more than the mode is kept.
        if (!set && !(plain && (error == ENOTSUP || refusedByFileSystem(error))))
            throw EFCreateError(FFileName);
    } else if (errno != ENOTSUP && errno != ENOSYS) {
        throw EFCreateError(FFileName);
    }
    if (::attr_copy_fd(FTarget.constData(), sourceFd, FTarget.constData(), FFd.get(), nullptr, nullptr) != 0
        && errno != ENOTSUP && errno != ENOSYS)
        throw EFCreateError(FFileName);
}

void AtomicFile::KeepPrivate()
{
    FMode = kPrivateFileMode;
    FModeOwnedBySystem = false;
    applyMode();
}

// Also after the data: a write by an unprivileged owner clears the set-user-ID bits. Refused by a
// file system that keeps no modes, it is accepted when the file already has the mode wanted, or
// when the file is new and takes no one's identity: there the file system's mode is its own.
void AtomicFile::applyMode()
{
    struct stat st {
    };
    if (::fchmod(FFd.get(), FMode) != 0
        && !(refusedByFileSystem(errno)
             && (FModeOwnedBySystem || (::fstat(FFd.get(), &st) == 0 && (st.st_mode & kModeBits) == FMode))))
        throw EFCreateError(FFileName);
}

// Gives an unnamed temporary file its name, for the rename.
void AtomicFile::linkTemporary()
{
    const QByteArray self = selfPath(FFd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = TemporaryName(FTarget);
        if (::linkat(AT_FDCWD, self.constData(), FDir.get(), name.constData(), AT_SYMLINK_FOLLOW) == 0
            || (errno == ENOENT && ::linkat(FFd.get(), "", FDir.get(), name.constData(), AT_EMPTY_PATH) == 0)) {
            FTempName = name;
            return;
        }
        if (errno != EEXIST)
            throw EWriteError();
    }
    throw EWriteError();
}

// The last look before the replace: the name still holds the file that was checked, and nobody
// wrote it since (the game saving while the editor writes).
void AtomicFile::checkTarget() const
{
    if (!FChecked)
        return;
    struct stat named {
    };
    const bool exists = ::fstatat(FDir.get(), FTarget.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0;
    if (!FCheckedExists) {
        if (exists || errno != ENOENT)
            throw EFileChangedError(FFileName);
        return;
    }
    // The name's facts are the file's own: the same inode, size and times as when it was checked.
    if (!exists || !SameFileUnchanged(named, FCheckedSt))
        throw EFileChangedError(FFileName);
}

// The rename reaches the disk only with its folder. A folder the user may search but not list
// cannot be opened to be flushed; then the whole file system is.
void AtomicFile::syncFolder()
{
    const UniqueFd folder(::openat(FDir.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const int flushed = folder.valid() ? ::fsync(folder.get()) : ::syncfs(FFd.get());
    if (flushed != 0)
        throw EWriteError();
}

void AtomicFile::putInPlace(const FileFacts &written)
{
    if (FTempName.isEmpty())
        linkTemporary();
    checkTarget();
    // In a folder others may write, another file put at the temporary name would become the save.
    struct stat named {
    };
    if (::fstatat(FDir.get(), FTempName.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !sameInode(named, written))
        throw EWriteError();
    if (::renameat(FDir.get(), FTempName.constData(), FDir.get(), FTarget.constData()) != 0)
        throw EWriteError();
}
