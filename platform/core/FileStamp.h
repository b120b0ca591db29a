#pragma once

#include <QByteArray>

#include <sys/stat.h>

// What a file was when it was read or written, to notice later that another program changed it.
struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    qint64 Size = 0;
    qint64 ModifiedNs = 0;
    QByteArray Hash; // of the bytes
    bool operator==(const TFileStamp &) const = default;
};

QByteArray HashBytes(const QByteArray &bytes);
// The stamp of what st describes, without the hash.
TFileStamp StampOf(const struct stat &st);
// The stamp of an open regular file with the hash of its bytes, read through fd from its
// start; st receives what the file was once read. The hash is "?" when the file could not be
// read whole or changed while it was read.
TFileStamp StampOpenFile(int fd, struct stat &st);
// Whether two looks at a file saw the same file, unchanged: the same inode, size, modification
// and change time.
bool SameFileUnchanged(const struct stat &a, const struct stat &b);
