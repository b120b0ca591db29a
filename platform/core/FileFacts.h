#pragma once

#include <QByteArray>
#include <QtGlobal>

// What the file layer knows of an open file, in the system's own terms (FileFacts), and the few
// facts the rest of the program reads from it through the functions below. The handle and the
// facts are whole types of each system's own, held by value everywhere (UniqueFd, OpenedFile):
// one small header a system names them.
enum class FileKind { Regular, Directory, Link, Other };

#ifdef Q_OS_WIN
#include "platform/core/FileFacts_win.h"
#else
#include "platform/core/FileFacts_posix.h"
#endif

// Thin wrappers of the system's calls, which fail as those do: false or -1, the reason in errno
// (GetLastError() on Windows), read at once or not at all.
// What the facts were taken from: false when the handle answers nothing.
bool FactsOf(NativeHandle handle, FileFacts &facts);
qint64 FileSize(const FileFacts &facts);
bool IsRegularFile(const FileFacts &facts);
FileKind FileKindOf(const FileFacts &facts);
FileOwnerId FileOwner(const FileFacts &facts);
// The file's identity: its device and inode, or its volume and file id.
QByteArray FileIdOf(const FileFacts &facts);
// The device (the volume) the file lies on.
quint64 DeviceOf(const FileFacts &facts);
qint64 ModifiedNsOf(const FileFacts &facts);
// Whether two looks at a file saw the same file, unchanged: the same identity, size, modification
// and change time.
bool SameFileUnchanged(const FileFacts &a, const FileFacts &b);

// Reads up to count bytes at offset (0 at the end); -1 on an error. Nothing of
// the program reads or writes at a file's position.
qint64 ReadAt(NativeHandle handle, char *buffer, qint64 count, qint64 offset);
// Writes count bytes at offset; how many were written, -1 on an error.
qint64 WriteAt(NativeHandle handle, const char *data, qint64 count, qint64 offset);
// Sends the file's data and its own facts to the disk.
bool FlushFile(NativeHandle handle);
