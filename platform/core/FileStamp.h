#pragma once

#include "platform/core/FileFacts.h"

#include <QByteArray>

// What a file was when it was read or written, to notice later that another program changed it.
struct TFileStamp {
    bool Exists = false;
    QByteArray Id; // FileIdOf
    qint64 Size = 0;
    qint64 ModifiedNs = 0;
    QByteArray Hash; // of the bytes
    bool operator==(const TFileStamp &) const = default;
};

QByteArray HashBytes(const QByteArray &bytes);

// The stamp of what facts describe, without the hash.
TFileStamp StampOf(const TFileFacts &facts);

// The stamp of an open regular file with the hash of its bytes, read through handle from its
// start; facts receives what the file was once read. The hash is "?" when the file could not be
// read whole or changed while it was read.
TFileStamp StampOpenFile(TNativeHandle handle, TFileFacts &facts);
