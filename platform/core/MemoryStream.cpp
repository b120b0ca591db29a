#include "platform/core/MemoryStream.h"

#include "platform/core/Classes.h"
#include "platform/core/FileIO.h"

#include <cstring>
#include <new>

qint64 TMemoryStream::Size() const
{
    return FData.size();
}

void TMemoryStream::setSize(qint64 size)
{
    if (size < 0 || size > kMaxSize)
        throw EOutOfStreamMemory();
    const qint64 old = FData.size();
    try {
        FData.resize(size);
    } catch (const std::bad_alloc &) {
        throw EOutOfStreamMemory();
    }
    if (size > old)
        std::memset(FData.data() + old, 0, size_t(size - old));
}

void TMemoryStream::setPosition(qint64 position)
{
    FPosition = position;
}

qint64 TMemoryStream::Read(void *buffer, qint64 count)
{
    if (FPosition < 0 || FPosition >= FData.size() || count <= 0)
        return 0;
    const qint64 n = qMin(count, FData.size() - FPosition);
    std::memcpy(buffer, FData.constData() + FPosition, size_t(n));
    FPosition += n;
    return n;
}

void TMemoryStream::Write(const void *buffer, qint64 count)
{
    if (FPosition < 0 || count <= 0)
        return;
    if (FPosition + count > FData.size())
        setSize(FPosition + count);
    std::memcpy(FData.data() + FPosition, buffer, size_t(count));
    FPosition += count;
}

void TMemoryStream::Clear()
{
    FData = QByteArray();
    FPosition = 0;
}

const QByteArray &TMemoryStream::Memory() const
{
    return FData;
}

void TMemoryStream::LoadFromFile(const QString &fileName)
{
    LoadFromFd(OpenFileForReading(fileName).Fd.get());
}

void TMemoryStream::LoadFromFd(NativeHandle fd)
{
    FileFacts facts{};
    if (!FactsOf(fd, facts))
        throw EReadError();
    const qint64 size = FileSize(facts);
    if (size > kMaxSize)
        throw EOutOfStreamMemory();
    Clear();
    try {
        FData.resize(size); // the read fills it; no need to clear it first
    } catch (const std::bad_alloc &) {
        throw EOutOfStreamMemory();
    }
    for (qint64 done = 0; done < size;) {
        const qint64 got = ReadAt(fd, FData.data() + done, size - done, done);
        if (got <= 0) {
            // A file that shrank while it was read: what is missing reads as 0.
            std::memset(FData.data() + done, 0, size_t(size - done));
            throw EReadError();
        }
        done += got;
    }
}
