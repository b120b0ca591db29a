#include "FileIO.h"

#include "Classes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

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

} // namespace

TFdCloser::~TFdCloser()
{
    ::close(FFd);
}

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

namespace {

qint64 g_chunkSize = 0;

QString temporaryPrefix(const QString &target)
{
    return QStringLiteral(".") + QFileInfo(target).fileName() + QStringLiteral(".morvella-");
}

// Temporary files of writes that were killed before they could finish or clean up.
void removeLeftovers(const QString &target, const QString &keep)
{
    const QFileInfo info(target);
    const QString prefix = temporaryPrefix(target);
    const QRegularExpression ours(QStringLiteral("^") + QRegularExpression::escape(prefix)
                                  + QStringLiteral("[A-Za-z0-9]{6}\\.tmp$"));
    for (const QString &name : info.dir().entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden)) {
        const QString path = info.dir().filePath(name);
        if (ours.match(name).hasMatch() && path != keep)
            ::unlink(nativeName(path).constData());
    }
}

mode_t defaultMode()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

} // namespace

void TAtomicFile::SetChunkSize(qint64 bytes)
{
    g_chunkSize = bytes;
}

TAtomicFile::TAtomicFile(const QString &fileName)
{
    if (fileName.isEmpty())
        throw EFCreateError(fileName);
    // The data goes where a symbolic link points; the link itself stays.
    const QFileInfo given(fileName);
    FTarget = given.isSymLink() ? (given.exists() ? given.canonicalFilePath() : given.symLinkTarget())
                                : given.absoluteFilePath();
    const QByteArray target = nativeName(FTarget);
    struct stat st {
    };
    const bool exists = ::stat(target.constData(), &st) == 0;
    if (exists && (!S_ISREG(st.st_mode) || ::access(target.constData(), W_OK) != 0))
        throw EFCreateError(fileName);
    FTemp.setFileTemplate(QFileInfo(FTarget).dir().filePath(temporaryPrefix(FTarget) + QStringLiteral("XXXXXX.tmp")));
    if (!FTemp.open())
        throw EFCreateError(fileName);
    ::fchmod(FTemp.handle(), exists ? (st.st_mode & 07777) : defaultMode());
    FileStep("created");
}

void TAtomicFile::Write(const char *data, qint64 count)
{
    while (count > 0) {
        const qint64 piece = g_chunkSize > 0 ? qMin(count, g_chunkSize) : count;
        const ssize_t written = ::write(FTemp.handle(), data, size_t(piece));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            throw EWriteError();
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
        ::fchmod(FTemp.handle(), st.st_mode & 07777);
}

void TAtomicFile::Commit()
{
    if (::fsync(FTemp.handle()) != 0)
        throw EWriteError();
    FileStep("synced");
    const QString temp = FTemp.fileName();
    FTemp.close();
    if (::rename(nativeName(temp).constData(), nativeName(FTarget).constData()) != 0)
        throw EWriteError();
    FTemp.setAutoRemove(false);
    FileStep("renamed");
    syncDirectoryOf(FTarget);
    removeLeftovers(FTarget, temp);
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
        TFdCloser closer(in);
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
