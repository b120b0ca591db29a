/*
 * Runs a replace-by-rename write through steps each system supplies. Both constructors take their
 * own handle on the folder and end in open, which checks the target, clears leftovers and creates
 * the temporary file. Write counts the bytes it appends, and Commit holds the flushed file's size
 * against that count before the rename.
 */
#include "platform/core/AtomicFile.h"

#include "platform/core/AtomicFileSystem.h"
#include "platform/core/Classes.h"
#include "platform/core/FileIOTesting.h"
#include "platform/core/FilePlace.h"

using FileIOTesting::Step;
using FileIOTesting::WriteStep;

AtomicFile::AtomicFile(const FilePlace &place, const QString &fileName) : FFileName(fileName), FMode(NewFileMode())
{
    if (place.Known())
        FDir = HeldCopy(place.Dir());
    FTarget = place.Name();
    open(fileName, false);
}

AtomicFile::AtomicFile(const FilePlace &place, const QByteArray &nameBeside, const QString &fileName,
                       bool replaceOwnReadOnly)
    : FFileName(fileName), FMode(NewFileMode())
{
    if (place.Known())
        FDir = HeldCopy(place.GivenDir());
    FTarget = nameBeside;
    open(fileName, replaceOwnReadOnly);
}

void AtomicFile::open(const QString &fileName, bool replaceOwnReadOnly)
{
    FReplaceReadOnly = replaceOwnReadOnly;
    try {
        if (!FDir.valid() || FTarget.isEmpty() || !MayReplaceAt(FDir.get(), FTarget, replaceOwnReadOnly))
            throw EFCreateError(fileName);
        RemoveLeftovers(FDir.get());
        createTemporary();
        Step(WriteStep::Created);
    } catch (...) {
        // The destructor does not run when a constructor throws, so a named temporary file must be
        // removed here.
        release();
        throw;
    }
}

AtomicFile::~AtomicFile()
{
    release();
}

void AtomicFile::release()
{
    // Must precede closing FFd: Windows deletes the file through that handle.
    if (!FTempName.isEmpty())
        removeTemporary();
    FTempName.clear();
    FFd.reset();
}

void AtomicFile::Write(const char *data, qint64 count)
{
    const qint64 chunk = FileIOTesting::ChunkSize();
    while (count > 0) {
        // A short write goes round again for the rest; with a chunk of 4, 10 bytes go out as 4, 4
        // and 2.
        const qint64 written = WriteSome(FFd.get(), data, chunk > 0 ? qMin(count, chunk) : count);
        if (written <= 0)
            throw EWriteError();
        data += written;
        count -= written;
        FBytesWritten += written;
        Step(WriteStep::Writing);
    }
}

void AtomicFile::Commit()
{
    try {
        applyMode();
    } catch (const EFCreateError &) {
        throw EWriteError();
    }
    if (!FlushFile(FFd.get()))
        throw EWriteError();
    Step(WriteStep::Synced);
    // A file system that drops data and reports success shows it here: the old save stays.
    FileFacts written{};
    if (!FactsOf(FFd.get(), written) || FileSize(written) != FBytesWritten)
        throw EWriteError();
    putInPlace(written);
    // With the name cleared, release deletes nothing; on Windows it would otherwise delete the
    // file just put in place.
    FTempName.clear();
    FWritten = StampOf(written);
    Step(WriteStep::Renamed);
    syncFolder();
    Step(WriteStep::FolderSynced);
}
