#pragma once

#include "platform/core/AtomicFile.h"
#include "platform/core/FilePlace.h"

// The file layer's system-bound steps, for FileIO.cpp; each system's FileIO source has them.

// Opens the regular file standing at place's name to read all of it, as OpenInPlace does; on
// Windows nobody may write it while it stays open.
OpenedFile OpenToReadWhole(const FilePlace &place, const QString &fileName);

// Opens the regular file standing at place's name for reading and writing, through its held
// folder, a link not followed. Not valid() when there is none or it cannot be opened.
UniqueFd OpenForUpdate(const FilePlace &place);

// Whether a copy of source may replace what stands at nameBeside in the folder holding place's
// given name: never a file the copy's own owner could not replace.
bool MayReplaceBeside(const OpenedFile &source, const FilePlace &place, const QByteArray &nameBeside);
