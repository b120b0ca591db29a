#pragma once

#include "platform/core/AtomicFile.h"

// The system-bound steps of AtomicFile, for AtomicFile.cpp; each system's AtomicFile source has
// them, and the class's members that speak to the system alone.

// A handle of the write's own on the folder handle holds.
UniqueFd HeldCopy(NativeHandle handle);
// The mode (the attributes on Windows) a new file is made with.
quint32 NewFileMode();
// Whether a new file may replace what stands at name in dir: a regular file the user may write,
// with ownReadOnly also a read-only one of the user's own; a link (replaced, never written
// through); or nothing.
bool MayReplaceAt(NativeHandle dir, const QByteArray &name, bool ownReadOnly);
// Removes the temporary files killed writes left in dir, those nobody holds.
void RemoveLeftovers(NativeHandle dir);
// Writes up to count bytes; how many, 0 or less when the disk takes none.
qint64 WriteSome(NativeHandle handle, const char *data, qint64 count);
