#pragma once

#include <QByteArray>
#include <QtGlobal>

// What the file layer knows of an open file, in the system's own terms, and the few facts the
// rest of the program reads from it through the functions below.
#ifdef Q_OS_WIN
// A HANDLE; both null and INVALID_HANDLE_VALUE mean none.
using TNativeHandle = void *;
inline constexpr TNativeHandle kNoHandle = nullptr;

enum class TFileKind { Regular, Directory, Link, Other };

struct TFileFacts {
    quint64 Volume = 0; // the volume serial number
    QByteArray Id;      // the file id, 8 or 16 bytes
    TFileKind Kind = TFileKind::Other;
    qint64 Size = 0;
    // In the system's own unit, 100 ns since 1601: nanoseconds since then pass what a qint64
    // holds in 1893.
    qint64 CreatedNs = 0;
    qint64 ModifiedNs = 0;
    qint64 ChangedNs = 0;
    quint32 Attributes = 0; // FILE_ATTRIBUTE_*
    QByteArray Owner;       // the owner's SID
};
using TFileOwner = QByteArray;
#else
#include <sys/stat.h>
#include <sys/types.h>

using TNativeHandle = int;
inline constexpr TNativeHandle kNoHandle = -1;
using TFileFacts = struct stat;
using TFileOwner = uid_t;
#endif

// Thin wrappers of the system's calls, which fail as those do: false or -1, the reason in errno
// (GetLastError() on Windows), read at once or not at all.
// What the facts were taken from: false when the handle answers nothing.
bool FactsOf(TNativeHandle handle, TFileFacts &facts);
qint64 FileSize(const TFileFacts &facts);
bool IsRegularFile(const TFileFacts &facts);
TFileOwner FileOwner(const TFileFacts &facts);
// The file's identity: its device and inode, or its volume and file id.
QByteArray FileIdOf(const TFileFacts &facts);
qint64 ModifiedNsOf(const TFileFacts &facts);
// Whether two looks at a file saw the same file, unchanged: the same identity, size, modification
// and change time.
bool SameFileUnchanged(const TFileFacts &a, const TFileFacts &b);

// Reads up to count bytes at offset (0 at the end); -1 on an error. Nothing of
// the program reads or writes at a file's position.
qint64 ReadAt(TNativeHandle handle, char *buffer, qint64 count, qint64 offset);
// Writes count bytes at offset; how many were written, -1 on an error.
qint64 WriteAt(TNativeHandle handle, const char *data, qint64 count, qint64 offset);
// Sends the file's data and its own facts to the disk.
bool FlushFile(TNativeHandle handle);
