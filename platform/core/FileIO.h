#pragma once

#include "platform/core/AtomicFile.h"
#include "platform/core/FilePlace.h"

#include <QString>

// Opens the regular file that stands at place's name, through its held folder: a link standing
// there now is not followed, and a FIFO or a device is never waited on. Not valid() when nothing
// stands there (or place is not Known()). Throws EFOpenError, naming fileName, for anything else
// standing there or a file that cannot be opened; on Windows also while another program holds it
// open for writing.
OpenedFile OpenInPlace(const FilePlace &place, const QString &fileName);

// Opens an existing regular file for reading, looked up once; place, when given, receives where
// the name led. Directories, FIFOs and devices are refused without blocking, and on Windows a
// file another program holds open for writing. Throws EFOpenError.
OpenedFile OpenFileForReading(const QString &fileName, FilePlace *place = nullptr);

// Copies a file with the platform's copy semantics (the source stays; with failIfExists
// false an existing destination is replaced). The destination is replaced atomically, so a
// failed copy leaves what stood there before; a link at its name is replaced, never written
// through. The copy takes the source's identity. A file is never copied onto itself. Throws
// EFOpenError for the source; EFCreateError or EWriteError for the destination, or EReadError.
void CopyFile(const QString &source, const QString &destination, bool failIfExists);
// The same from a file already open, into the file nameBeside in the folder that holds
// place's given name. As a backup (asBackup), a read-only file of the user's own at the
// destination is replaced too, and a copy that cannot take the source's owner or group is made
// the user's own private file instead. Throws as CopyFile does.
void CopyOpenFile(const OpenedFile &source, const FilePlace &place, const QByteArray &nameBeside,
                  const QString &destination, bool asBackup = false);

// Whether name, in the folder dir, is the open file fd itself: the same inode, or, where the file
// system folds case and gives one file other inode numbers under other spellings (exFAT), a
// spelling of the file's own name sameName that the folder lists under no entry of its own.
bool IsSameFile(NativeHandle fd, NativeHandle dir, const QByteArray &name, const QByteArray &sameName);

// Writes bytes into the file checked, standing at place's name, in place: for a file that cannot
// be replaced whole keeping its owner and group. The file must still be the one checked,
// unchanged since, and hold the bytes whose hash is expectedHash; where bytes differ from them
// must lie within one disk sector, which a disk writes whole or not at all, and that sector is
// written whole in one write, never past the file's end. The file is looked at again right
// before the write and right after it: it must then still stand at the name, of the same size,
// holding exactly bytes. Returns the file's stamp, without the hash. Throws EFCreateError,
// EFileChangedError or EWriteError, the file as it was; EFileChangedError also when another
// program changed it between the last look and the write, which may then hold a mix.
FileStamp WriteInPlace(const FilePlace &place, const OpenedFile &checked, const QByteArray &bytes,
                       const QByteArray &expectedHash, const QString &fileName);

// Whether something stands at the name, a link not followed.
bool NameExists(const QString &fileName);

// Deletes a file; true when it is gone.
bool DeleteFile(const QString &fileName);

// Made first thing at start-up: a write past a file-size limit fails with a message instead of
// the signal killing the editor (SIGXFSZ; Windows has no such signal, and nothing to do).
void IgnoreFileSizeSignal();
