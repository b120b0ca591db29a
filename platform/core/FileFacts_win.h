#pragma once

// Included by FileFacts.h alone, after FileKind.

#include <QByteArray>
#include <QtGlobal>

// A HANDLE; both null and INVALID_HANDLE_VALUE mean none.
using NativeHandle = void *;
inline constexpr NativeHandle kNoHandle = nullptr;

struct FileFacts {
    quint64 Volume = 0; // the volume serial number
    QByteArray Id;      // the file id, 8 or 16 bytes
    FileKind Kind = FileKind::Other;
    qint64 Size = 0;
    // In the system's own unit, 100 ns since 1601: nanoseconds since then pass what a qint64
    // holds in 1893.
    qint64 CreatedNs = 0;
    qint64 ModifiedNs = 0;
    qint64 ChangedNs = 0;
    quint32 Attributes = 0; // FILE_ATTRIBUTE_*
    QByteArray Owner;       // the owner's SID
};
using FileOwnerId = QByteArray;
