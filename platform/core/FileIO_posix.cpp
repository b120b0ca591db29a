#include "platform/core/FileIO.h"

#include "platform/core/FileIONative.h"
#include "platform/core/FileIOTesting.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

TOpenedFile OpenInPlace(const TFilePlace &place)
{
    TOpenedFile file;
    if (!place.Known())
        return file;
    // O_NONBLOCK keeps a FIFO from waiting for a writer; it means nothing for a regular file.
    file.Fd.reset(
        ::openat(place.Dir(), place.Name().constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file.valid())
        return file;
    if (::fstat(file.Fd.get(), &file.St) != 0 || !S_ISREG(file.St.st_mode)) {
        file.Fd.reset();
        errno = EINVAL;
        return file;
    }
    FileIOTesting::Step(FileIOTesting::TStep::Opened);
    return file;
}

TOpenedFile OpenToReadWhole(const TFilePlace &place)
{
    return OpenInPlace(place);
}

TUniqueFd OpenForUpdate(const TFilePlace &place)
{
    return TUniqueFd(
        ::openat(place.Dir(), place.Name().constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

bool IsSameFile(TNativeHandle fd, TNativeHandle dir, const QByteArray &name, const QByteArray &sameName)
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
    const TUniqueFd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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
bool MayReplaceBeside(const TOpenedFile &source, const TFilePlace &place, const QByteArray &nameBeside)
{
    struct stat dir {
    };
    struct stat there {
    };
    return !(::fstat(place.GivenDir(), &dir) == 0 && (dir.st_mode & S_ISVTX)
             && ::fstatat(place.GivenDir(), nameBeside.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
             && there.st_uid != ::geteuid() && there.st_uid != dir.st_uid && there.st_uid != source.St.st_uid);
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
