#pragma once

#include <QtGlobal>

// For tests only: switches that make the file layer's writes observable and breakable. The
// program never calls these; all of them default to the program's behaviour.
namespace FileIOTesting {

// Writes go to the disk in pieces of at most this many bytes; 0, the default, means one piece.
void SetChunkSize(qint64 bytes);

// The steps of the file layer, in the order one write takes them, where a test may stop or kill
// the process, or act as another program would.
enum class WriteStep {
    Placed,       // a name looked up, its folder held; the file not yet opened
    Opened,       // a file opened through its held folder and checked
    Stamped,      // an opened file's stamp and hash taken (the changed-save check)
    Created,      // a new file's temporary file created
    LastLook,     // a file written in place looked at for the last time; not yet written
    Writing,      // a piece of a new file written
    Synced,       // the new file flushed; its target not yet checked again nor replaced
    Renamed,      // the new file put in place
    FolderSynced, // the folder's names flushed
};
using StepHook = void (*)(WriteStep step);
// Null by default.
void SetStepHook(StepHook hook);

// Makes every temporary file carry a name from the start, as on a file system without
// O_TMPFILE.
void SetUnnamedTemporaryFilesRefused(bool refused);

// For the file layer itself.
void Step(WriteStep step);
qint64 ChunkSize();
bool UnnamedTemporaryFilesRefused();

} // namespace FileIOTesting
