#pragma once

#include "platform/core/FileStamp.h"
#include "platform/core/UniqueFd.h"

#include <QByteArray>
#include <QString>

class FilePlace;

// The file a write checked and means to replace: opened once, and what it was when last looked
// at.
struct OpenedFile {
    UniqueFd Fd;
    FileFacts St{};
    QByteArray Hash; // of its bytes when St was taken, where they were hashed then
    bool valid() const { return Fd.valid(); }
};

// Writes a file whole or not at all: the data goes to a temporary file in the target's folder,
// reaches the disk, and only then replaces the target, after which the folder's names reach the
// disk too. Every step goes through the folder held by the place the target was found in, never
// a path. The new file keeps the identity of the one it replaces (owner, group, mode, access
// list, extended attributes); where the owner or group cannot be kept, the write is refused.
// What a killed write left in the folder is removed first, unless another write still holds it.
class AtomicFile
{
public:
    // A new file for place's name. What stands there must be a regular file the user may write,
    // a link (replaced, never written through) or nothing. fileName names it in messages.
    // Throws EFCreateError; EReplaceImpossible when the folder takes no new file.
    AtomicFile(const FilePlace &place, const QString &fileName);
    // The same for a name in the folder place holds the given name in. With replaceOwnReadOnly, a
    // read-only file of the user's own standing there is replaced too (a backup the save's
    // read-only mode was given).
    AtomicFile(const FilePlace &place, const QByteArray &nameBeside, const QString &fileName,
               bool replaceOwnReadOnly = false);
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Gives the new file the identity of another file instead. Throws EFCreateError when the
    // owner, group, mode, access list or an attribute cannot be given.
    void KeepIdentityOf(NativeHandle sourceFd);
    // Makes the new file the writer's own private file instead (a backup of a save whose owner or
    // group it cannot take): readable and writable by its owner alone.
    void KeepPrivate();
    // The new file replaces only checked, unchanged since it was last looked at (or nothing, when
    // checked is not valid), and takes its identity; the user must be allowed to write it. Where
    // ReleaseBeforeReplace closes it, checked need not stay open after this.
    // Throws EFCreateError; EReplaceImpossible when its owner and group cannot be given.
    void ReplaceOnly(const OpenedFile &checked);
    // Throws EWriteError when the disk does not take all of it.
    void Write(const char *data, qint64 count);
    // Flushes and puts the file in place. Throws EWriteError (also when the flushed file does not
    // hold as many bytes as were written), and EFileChangedError when what stands at the name is
    // no longer what ReplaceOnly was given; the target is then untouched.
    // Throws EReplaceImpossible, the target untouched, where the file system cannot replace a file
    // held open (Windows file systems without POSIX renames) or takes no rename relative to the
    // folder (network redirectors).
    // Also throws EWriteError when the folder's names cannot be flushed: the file is in place,
    // but a power cut could still take it back.
    void Commit();
    // The file put in place by Commit, without the hash.
    const FileStamp &Written() const { return FWritten; }

private:
    void open(const QString &fileName, bool replaceOwnReadOnly);
    void createTemporary();
    void removeTemporary();
    void linkTemporary();
    // Checks the target a last time and renames the flushed file, whose facts are written, over it.
    void putInPlace(const FileFacts &written);
    void checkTarget() const;
    void syncFolder();
    void applyMode();
    void release();

    QString FFileName;
    UniqueFd FDir;      // the folder, held
    QByteArray FTarget; // the last component, in FDir
    UniqueFd FFd;
    QByteArray FTempName;                // empty while the temporary file has no name
    quint32 FMode = 0;                   // the mode the new file takes (its attributes on Windows)
    bool FModeOwnedBySystem = true;      // a new file's default mode: the file system may give its own
    qint64 FBytesWritten = 0;            // what the new file must hold once flushed
    bool FChecked = false;               // whether ReplaceOnly was given what the target must be
    bool FCheckedExists = false;         // whether it was given a file (or nothing may stand there)
    bool FReplaceReadOnly = false;       // a read-only file of the user's own is replaced too
    NativeHandle FCheckedFd = kNoHandle; // borrowed from ReplaceOnly's file; none: nothing may stand there
    FileFacts FCheckedSt{};
    QByteArray FCheckedHash; // of the checked file's bytes (Windows' last look)
    UniqueFd FCheckedHeld;   // Windows: the checked file, held letting nobody write until it is replaced
    FileStamp FWritten;
};

// Closes the checked file given to ReplaceOnly before Commit renames over it, where the last look
// goes by the name alone: a file held open across a rename over it is kept by a FUSE volume
// under a hidden name of its own. Its facts stay. On Windows it stays open: the handle is that
// system's last look, and the save a refused replace writes in place.
void ReleaseBeforeReplace(OpenedFile &checked);
