#pragma once

#include "platform/core/FileFacts.h"

#include <QByteArray>

// What a file was when it was read or written, to notice later that another program changed it.
struct FileStamp {
    bool Exists = false;
    QByteArray Id; // FileIdOf
    qint64 Size = 0;
    qint64 ModifiedNs = 0;
    QByteArray Hash; // of the bytes
    bool operator==(const FileStamp &) const = default;
};

QByteArray HashBytes(const QByteArray &bytes);

// The stamp of what facts describe, without the hash.
FileStamp StampOf(const FileFacts &facts);

// The stamp of an open regular file with the hash of its bytes, read through handle from its
// start; facts receives what the file was once read. The hash is "?" when the file could not be
// read whole or changed while it was read.
FileStamp StampOpenFile(NativeHandle handle, FileFacts &facts);
