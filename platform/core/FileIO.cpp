#include "platform/core/FileIO.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIOTesting.h"

#include <QFile>

#include <cerrno>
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

void copyInto(TAtomicFile &out, int in)
{
    static constexpr qint64 chunk = 1 << 20;
    QByteArray buffer(chunk, Qt::Uninitialized);
    for (off_t done = 0;;) {
        const ssize_t got = ::pread(in, buffer.data(), chunk, done);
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

// Whether the name in dir is the open file itself: a copy onto itself would leave it empty.
bool isSelf(int fd, int dir, const QByteArray &name)
{
    struct stat a {
    };
    struct stat b {
    };
    return ::fstat(fd, &a) == 0 && ::fstatat(dir, name.constData(), &b, 0) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

} // namespace

bool CopyOpenFile(const TOpenedFile &source, const TFilePlace &place, const QByteArray &nameBeside,
                  const QString &destination, QString *reason)
{
    try {
        if (!source.valid() || !place.Known())
            throw EFCreateError(destination);
        if (isSelf(source.Fd.get(), place.GivenDir(), nameBeside))
            throw EFCreateError(destination);
        TAtomicFile out(place, nameBeside, destination);
        out.KeepIdentityOf(source.Fd.get());
        copyInto(out, source.Fd.get());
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

bool DeleteFile(const QString &fileName)
{
    return ::unlink(QFile::encodeName(fileName).constData()) == 0;
}
