#pragma once

// A Windows that answers as Microsoft documents it where Wine answers otherwise or not at all:
// the POSIX rename relative to a held folder, write times that move when the writer's handle
// closes, a scanner's sharing violation, a network redirector's refusal of a rename relative to a
// folder, name-surrogate reparse points with owners, a standard user's token, a FAT32 volume. It
// takes the place of the file layer's system calls (platform/core/WinCalls.h) while it lives,
// and answers everything else with the system's own calls on the real files below it. Each
// answer names the documentation it follows where it is made (WindowsStandIn.cpp);
// docs/WINDOWS.md lists them.

#include "platform/core/WinCalls.h"

#include <QByteArray>
#include <QString>

#include <functional>

class WindowsStandIn
{
public:
    // The volume the files lie on, as its file system answers.
    enum class VolumeKind {
        Ntfs,       // a local NTFS volume: POSIX renames, access lists, owners
        Fat32,      // no access lists or owners, 2-second write times, no POSIX rename
        Redirector, // a network share whose redirector takes no rename relative to a folder
    };
    // A user's token: an administrator's (may give files any owner) or a standard user's.
    enum class TokenKind { Administrator, StandardUser };

    explicit WindowsStandIn(VolumeKind volume = VolumeKind::Ntfs, TokenKind token = TokenKind::Administrator);
    ~WindowsStandIn(); // the system's own calls back
    WindowsStandIn(const WindowsStandIn &) = delete;
    WindowsStandIn &operator=(const WindowsStandIn &) = delete;

    // Another program opening path (CreateFileW's access and sharing): its handle counts at every
    // rename onto the file, and what it writes moves the file's write time only when it closes.
    HANDLE OpenAsAnotherProgram(const QString &path, DWORD access, DWORD share);
    // Writes bytes through such a handle from the file's start, as a game saving in place does.
    bool WriteThrough(HANDLE handle, const QByteArray &bytes);
    void Close(HANDLE handle);
    // Another program renaming from over to with POSIX semantics, as a game saving anew does.
    bool RenameOverAsAnotherProgram(const QString &from, const QString &to);

    // A scanner (an antivirus, an indexer, a sync client) holding path without delete sharing for
    // the next ms milliseconds. With lettingGo, the scanner lets go at the first rename it refuses
    // and lettingGo runs right then (the game saving the moment the file is free).
    void ScannerHolds(const QString &path, int ms, std::function<void()> lettingGo = {});

    // The owner the file at path has (a SID's bytes); its SID as text.
    void SetOwner(const QString &path, const QByteArray &sid);
    QString OwnerOf(const QString &path);
    // The access list of the file at path, in SDDL ("D:P(A;;FA;;;OW)").
    bool SetAccessList(const QString &path, const QString &sddl);
    QString AccessListOf(const QString &path);
    // The creation time of the file at path (100 ns since 1601).
    bool SetCreated(const QString &path, qint64 created);
    qint64 CreatedOf(const QString &path);

    // A reparse point at path, owned by owner: a name surrogate (IO_REPARSE_TAG_SYMLINK,
    // IO_REPARSE_TAG_MOUNT_POINT: a junction) leading to target (absolute, or relative to its
    // folder), or another tag on the file itself (a file kept in the cloud). Made with a few bytes
    // of its own where nothing stands at path.
    bool MakeLink(const QString &path, const QString &target, ULONG tag, const QByteArray &owner);

    // From now on every flush fails, as on a disk pulled out.
    void FailFlushes() { FFlushesFail = true; }

    // The file's id at path (its volume and index), and how many renames replaced a file under
    // POSIX semantics.
    QByteArray IdOf(const QString &path);
    int PosixReplaces() const { return FPosixReplaces; }

    // SIDs for owners: the user's, the Administrators group's, a third user's.
    static QByteArray UserSid();
    static QByteArray AdministratorsSid();
    static QByteArray ThirdUserSid();

    // The stand-in in place, for the calls' table.
    static WindowsStandIn *Current();
    struct StateData;
    StateData &State() { return *FState; }
    VolumeKind Volume() const { return FVolume; }
    TokenKind Token() const { return FToken; }
    bool FlushesFail() const { return FFlushesFail; }
    void CountPosixReplace() { ++FPosixReplaces; }

private:
    VolumeKind FVolume;
    TokenKind FToken;
    bool FFlushesFail = false;
    int FPosixReplaces = 0;
    StateData *FState;
};
