#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIOTesting.h"

#include <QFile>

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

TOpenedFile OpenFileForReading(const QString &fileName, TFilePlace *place)
{
    TFilePlace found = TFilePlace::Find(fileName, TLinkRule::Follow);
    TOpenedFile file = OpenInPlace(found);
    if (!file.valid())
        throw EFOpenError(fileName);
    if (place)
        *place = std::move(found);
    return file;
}

namespace {

// Copies at most limit bytes of in; a file that grew past them has changed since it was checked,
// which the replace's last look tells.
void copyInto(TAtomicFile &out, int in, off_t limit)
{
    static constexpr qint64 chunk = 1 << 20;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (off_t done = 0; done < limit;) {
        const ssize_t got = ::pread(in, buffer.data(), size_t(qMin<off_t>(chunk, limit - done)), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw EReadError();
        if (got == 0)
            break;
        out.Write(buffer.constData(), got);
        done += got;
    }
    out.Commit();
}

} // namespace

bool IsSameFile(int fd, int dir, const QByteArray &name, const QByteArray &sameName)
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

bool CopyOpenFile(const TOpenedFile &source, const TFilePlace &place, const QByteArray &nameBeside,
                  const QString &destination, QString *reason, bool replaceOwnReadOnly)
{
    try {
        if (!source.valid() || !place.Known())
            throw EFCreateError(destination);
        if (IsSameFile(source.Fd.get(), place.GivenDir(), nameBeside, place.Name()))
            throw EFCreateError(destination);
        // In a sticky folder, a file only its owner, the folder's owner or root may replace is
        // replaced only where the copy's own owner could: root copying a player's save never
        // takes a third user's file.
        struct stat dir {
        };
        struct stat there {
        };
        if (::fstat(place.GivenDir(), &dir) == 0 && (dir.st_mode & S_ISVTX)
            && ::fstatat(place.GivenDir(), nameBeside.constData(), &there, AT_SYMLINK_NOFOLLOW) == 0
            && there.st_uid != ::geteuid() && there.st_uid != dir.st_uid && there.st_uid != source.St.st_uid)
            throw EFCreateError(destination);
        TAtomicFile out(place, nameBeside, destination, replaceOwnReadOnly);
        out.KeepIdentityOf(source.Fd.get());
        copyInto(out, source.Fd.get(), source.St.st_size);
        return true;
    } catch (const Exception &e) {
        if (reason)
            *reason = e.Message();
        return false;
    }
}

bool CopyFile(const QString &source, const QString &destination, bool failIfExists, QString *reason)
{
    try {
        const TOpenedFile in = OpenFileForReading(source);
        const TFilePlace out = TFilePlace::Find(destination, TLinkRule::Replace);
        if (!out.Known())
            throw EFCreateError(destination);
        if (failIfExists && out.Exists())
            throw EFCreateError(destination);
        return CopyOpenFile(in, out, out.Name(), destination, reason);
    } catch (const Exception &e) {
        if (reason)
            *reason = e.Message();
        return false;
    }
}

TFileStamp WriteInPlace(const TFilePlace &place, const TOpenedFile &checked, const QByteArray &bytes,
                        const QByteArray &expectedHash, const QString &fileName)
{
    // The smallest sector a disk has; a write within one 512-byte block lies within any larger.
    constexpr qint64 kSector = 512;
    const TUniqueFd fd(
        place.Known() && checked.valid()
            ? ::openat(place.Dir(), place.Name().constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)
            : -1);
    struct stat st {
    };
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw EFCreateError(fileName);
    if (!SameFileUnchanged(st, checked.St))
        throw EFileChangedError(fileName);
    // Only a file that holds what was loaded takes the change alone; anything else would be a mix.
    if (st.st_size != bytes.size())
        throw EFCreateError(fileName);
    QByteArray now(st.st_size, Qt::Uninitialized);
    for (qint64 done = 0; done < now.size();) {
        const ssize_t got = ::pread(fd.get(), now.data() + done, size_t(now.size() - done), done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            throw EReadError();
        done += got;
    }
    if (HashBytes(now) != expectedHash)
        throw EFCreateError(fileName);
    qint64 first = 0;
    while (first < now.size() && now.at(first) == bytes.at(first))
        ++first;
    if (first < now.size()) {
        qint64 last = now.size() - 1;
        while (now.at(last) == bytes.at(last))
            --last;
        if (first / kSector != last / kSector)
            throw EFCreateError(fileName);
        const qint64 count = last - first + 1;
        if (::pwrite(fd.get(), bytes.constData() + first, size_t(count), first) != count)
            throw EWriteError();
        FileIOTesting::Step(FileIOTesting::TStep::Writing);
    }
    if (::fsync(fd.get()) != 0 || ::fstat(fd.get(), &st) != 0)
        throw EWriteError();
    FileIOTesting::Step(FileIOTesting::TStep::Synced);
    return StampOf(st);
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
