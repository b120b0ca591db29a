#include "FileIO.h"

#include "Classes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileStepHook g_stepHook = nullptr;

QByteArray nativeName(const QString &fileName)
{
    return QFile::encodeName(fileName);
}

void syncDirectoryOf(const QString &fileName)
{
    const QString dir = QFileInfo(QFileInfo(fileName).canonicalFilePath()).absolutePath();
    const int fd = ::open(nativeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

class FdCloser
{
public:
    explicit FdCloser(int fd) : FFd(fd) {}
    ~FdCloser() { ::close(FFd); }
    FdCloser(const FdCloser &) = delete;
    FdCloser &operator=(const FdCloser &) = delete;

private:
    int FFd;
};

} // namespace

void SetFileStepHook(FileStepHook hook)
{
    g_stepHook = hook;
}

void FileStep(const char *step)
{
    if (g_stepHook)
        g_stepHook(step);
}

int OpenFileForReading(const QString &fileName)
{
    if (fileName.isEmpty())
        throw EFOpenError(fileName);
    // O_NONBLOCK keeps a FIFO from waiting for a writer; it means nothing for a regular file.
    const int fd = ::open(nativeName(fileName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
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

TAtomicFile::TAtomicFile(const QString &fileName) : FFileName(fileName), FFile(fileName)
{
    const QFileInfo info(fileName);
    if (fileName.isEmpty() || info.isDir())
        throw EFCreateError(fileName);
    if (!FFile.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw EFCreateError(fileName);
    FileStep("created");
}

void TAtomicFile::Write(const char *data, qint64 count)
{
    while (count > 0) {
        const qint64 written = FFile.write(data, count);
        if (written <= 0) {
            FFile.cancelWriting();
            throw EWriteError();
        }
        data += written;
        count -= written;
        FileStep("writing");
    }
}

void TAtomicFile::CopyPermissionsFrom(int sourceFd)
{
    struct stat st {
    };
    if (::fstat(sourceFd, &st) == 0)
        ::fchmod(FFile.handle(), st.st_mode & 07777);
}

void TAtomicFile::Commit()
{
    if (::fsync(FFile.handle()) != 0) {
        FFile.cancelWriting();
        throw EWriteError();
    }
    FileStep("synced");
    if (!FFile.commit())
        throw EWriteError();
    FileStep("renamed");
    syncDirectoryOf(FFileName);
}

namespace {

bool sameFile(int fd, const QString &other)
{
    struct stat a {
    };
    struct stat b {
    };
    return ::fstat(fd, &a) == 0 && ::stat(nativeName(other).constData(), &b) == 0 && a.st_dev == b.st_dev
           && a.st_ino == b.st_ino;
}

} // namespace

bool CopyFile(const QString &source, const QString &destination, bool failIfExists)
{
    try {
        if (failIfExists && QFileInfo::exists(destination))
            return false;
        const int in = OpenFileForReading(source);
        FdCloser closer(in);
        if (sameFile(in, destination))
            return false;
        TAtomicFile out(destination);
        out.CopyPermissionsFrom(in);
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
    } catch (const Exception &) {
        return false;
    }
}

bool DeleteFile(const QString &fileName)
{
    return ::unlink(nativeName(fileName).constData()) == 0;
}
