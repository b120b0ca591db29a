#pragma once

#include "platform/core/FileFacts.h"

#include <QByteArray>
#include <QString>

// A growable block of bytes with one position, loaded from a file whole.
class TMemoryStream
{
public:
    // The most a stream holds: what a signed 32-bit size can count.
    static constexpr qint64 kMaxSize = 2147483647;

    qint64 Size() const;
    // Throws EOutOfStreamMemory when the memory cannot be had or the size passes kMaxSize;
    // the stream is then unchanged. New bytes are 0.
    void setSize(qint64 size);
    void setPosition(qint64 position);
    // Copies the bytes present at the position, at most count; returns how many.
    qint64 Read(void *buffer, qint64 count);
    // Stores count bytes at the position, growing the block first if they reach past its end.
    void Write(const void *buffer, qint64 count);
    void Clear();
    const QByteArray &Memory() const;

    // Throws EFOpenError, EReadError or EOutOfStreamMemory. A file that cannot be opened, or
    // that is larger than kMaxSize, leaves the stream as it was.
    void LoadFromFile(const QString &fileName);
    // The same from an open regular file, read from its start. Throws EReadError or
    // EOutOfStreamMemory.
    void LoadFromFd(NativeHandle fd);

private:
    QByteArray FData;
    qint64 FPosition = 0;
};
