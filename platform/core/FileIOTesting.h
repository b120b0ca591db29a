#pragma once

#include <QtGlobal>

// For tests only: switches that make the file layer's writes observable and breakable. The
// program never calls these; all of them default to the program's behaviour.
namespace FileIOTesting {

// Writes go to the disk in pieces of at most this many bytes; 0, the default, means one piece.
void SetChunkSize(qint64 bytes);

// Called at each step of replacing a file ("created", "writing", "synced", "renamed",
// "folder synced"), where a test may stop or kill the process. Null by default.
using StepHook = void (*)(const char *step);
void SetStepHook(StepHook hook);

// Makes every temporary file carry a name from the start, as on a file system without
// O_TMPFILE.
void SetUnnamedTemporaryFilesRefused(bool refused);

} // namespace FileIOTesting
