#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIONative.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/FileIO_posix.h"

#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

UniqueFd OpenRegularFileAt(int dir, const QByteArray &name, int flags)
{
    // O_PATH acts on nothing: a device's driver is not called, a FIFO's other end not woken. Only
    // a regular file is opened for real, through the kernel's name for that very inode.
    const UniqueFd path(::openat(dir, name.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {
    };
    if (!path.valid())
        return UniqueFd();
    if (::fstat(path.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return UniqueFd();
    }
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(path.get());
    UniqueFd file(::open(self.constData(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.valid() || errno != ENOENT)
        return file;
    // Without /proc (a container or chroot that mounts none), by the name again, which must then
    // hold that very file: only something swapped in within these two calls could be opened, and
    // it is refused at once.
    file.reset(::openat(dir, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat now {
    };
    if (file.valid() && (::fstat(file.get(), &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino)) {
        file.reset();
        errno = EINVAL;
    }
    return file;
}

OpenedFile OpenInPlace(const FilePlace &place, const QString &fileName)
{
    OpenedFile file;
    if (!place.Known())
        return file;
    file.Fd = OpenRegularFileAt(place.Dir(), place.Name(), O_RDONLY);
    if (!file.valid() && errno == ENOENT)
        return file;
    if (!file.valid() || ::fstat(file.Fd.get(), &file.St) != 0 || !IsRegularFile(file.St))
        throw EFOpenError(fileName);
    FileIOTesting::Step(FileIOTesting::WriteStep::Opened);
    return file;
}

OpenedFile OpenToReadWhole(const FilePlace &place, const QString &fileName)
{
    return OpenInPlace(place, fileName);
}

UniqueFd OpenForUpdate(const FilePlace &place)
{
    return OpenRegularFileAt(place.Dir(), place.Name(), O_RDWR);
}

bool IsSameFile(NativeHandle fd, NativeHandle dir, const QByteArray &name, const QByteArray &sameName)
{
    struct stat a {
    };
    struct stat b {
    };
    if (::fstat(fd, &a) != 0 || ::fstatat(dir, name.constData(), &b, 0) != 0)
        return false;
    if (a.st_dev == b.st_dev && a.st_ino == b.st_ino)
        return true;
    if (name == sameName || QString::fromUtf8(name).compare(QString::fromUtf8(sameName), Qt::CaseInsensitive) != 0)
        return false;
    // Both spellings lead somewhere: a folder that lists the name as its own entry holds two files.
    // One it cannot list is taken to fold case.
    const UniqueFd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    DIR *entries = list.valid() ? ::fdopendir(::fcntl(list.get(), F_DUPFD_CLOEXEC, 0)) : nullptr;
    if (!entries)
        return true;
    bool listed = false;
    while (const dirent *entry = ::readdir(entries))
        listed = listed || name == entry->d_name;
    ::closedir(entries);
    return !listed;
}

// In a sticky folder, a file only its owner, the folder's owner or root may replace is replaced
// only where the copy's own owner could: root copying a player's save never takes a third user's
// file.
bool MayReplaceBeside(const OpenedFile &source, const FilePlace &place, const QByteArray &nameBeside)
{
    struct stat dir {
    };
    struct stat there {
    };
    return !(::fstat(place.GivenDir(), &dir) == 0 && (dir.st_mode & S_ISVTX)
             && ::fstatat(place.GivenDir(), nameBeside.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
             && there.st_uid != ::geteuid() && there.st_uid != dir.st_uid && there.st_uid != FileOwner(source.St));
}

bool NameExists(const QString &fileName)
{
    struct stat st {
    };
    return ::lstat(EncodePath(fileName).constData(), &st) == 0;
}

bool DeleteFile(const QString &fileName)
{
    return ::unlink(EncodePath(fileName).constData()) == 0;
}

void IgnoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}
