#include "platform/core/FileFacts.h"

#include <cerrno>
#include <unistd.h>

bool FactsOf(NativeHandle handle, FileFacts &facts)
{
    return ::fstat(handle, &facts) == 0;
}

qint64 FileSize(const FileFacts &facts)
{
    return facts.st_size;
}

bool IsRegularFile(const FileFacts &facts)
{
    return S_ISREG(facts.st_mode);
}

FileKind FileKindOf(const FileFacts &facts)
{
    if (S_ISREG(facts.st_mode))
        return FileKind::Regular;
    if (S_ISDIR(facts.st_mode))
        return FileKind::Directory;
    if (S_ISLNK(facts.st_mode))
        return FileKind::Link;
    return FileKind::Other;
}

FileOwnerId FileOwner(const FileFacts &facts)
{
    return facts.st_uid;
}

QByteArray FileIdOf(const FileFacts &facts)
{
    const quint64 id[2] = {quint64(facts.st_dev), quint64(facts.st_ino)};
    return QByteArray(reinterpret_cast<const char *>(id), sizeof id);
}

quint64 DeviceOf(const FileFacts &facts)
{
    return facts.st_dev;
}

qint64 ModifiedNsOf(const FileFacts &facts)
{
    return qint64(facts.st_mtim.tv_sec) * 1000000000 + facts.st_mtim.tv_nsec;
}

namespace {
bool sameTime(const struct timespec &a, const struct timespec &b)
{
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}
} // namespace

bool SameFileUnchanged(const FileFacts &a, const FileFacts &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && sameTime(a.st_mtim, b.st_mtim)
           && sameTime(a.st_ctim, b.st_ctim);
}

namespace {
// A file system that answers EINTR or EAGAIN to every call would keep a read or write busy for
// ever: a hundred tries at most.
constexpr int kMaxRetries = 100;

bool retried(ssize_t result, int &tries)
{
    return result < 0 && (errno == EINTR || errno == EAGAIN) && ++tries < kMaxRetries;
}
} // namespace

qint64 ReadAt(NativeHandle handle, char *buffer, qint64 count, qint64 offset)
{
    int tries = 0;
    ssize_t got = -1;
    do {
        got = ::pread(handle, buffer, size_t(count), off_t(offset));
    } while (retried(got, tries));
    return got;
}

qint64 WriteAt(NativeHandle handle, const char *data, qint64 count, qint64 offset)
{
    int tries = 0;
    ssize_t written = -1;
    do {
        written = ::pwrite(handle, data, size_t(count), off_t(offset));
    } while (retried(written, tries));
    return written;
}

bool FlushFile(NativeHandle handle)
{
    return ::fsync(handle) == 0;
}
