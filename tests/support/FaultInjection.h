#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#ifdef Q_OS_WIN
#include <QProcess>
#endif
#ifndef Q_OS_WIN
#include <sys/resource.h>
#include <sys/types.h>
#include <vector>
#endif

// Small helpers that make real faults happen to real files.

QByteArray ReadFileBytes(const QString &path);
void WriteFileBytes(const QString &path, const QByteArray &bytes);

// Everything below dir, so that a test sees anything written, moved or made: a file by its
// bytes (by its size past 16 MiB, for sparse giants), a link by its target, a folder or other
// entry by its kind. Paths that start with skip are left out.
QMap<QString, QByteArray> SnapshotTree(const QString &dir, const QString &skip = QString());

// A save-file sized image: a recognisable byte pattern with a 32-bit little-endian value at
// offset.
QByteArray MakeImage(qint64 size, qint64 offset = -1, qint32 value = 0);

// Names of the files in dir, sorted, hidden ones included.
QStringList FilesIn(const QString &dir);

// Another program's moves and touches: a file renamed over another, as a game saves; a file's
// times, exactly as the system keeps them, to put back after a rewrite; a modification time set
// to whole seconds since 1970.
bool RenameOver(const QString &from, const QString &to);
struct FileTimes {
    qint64 Accessed = 0; // in the system's own unit: nanoseconds (Linux), 100 ns since 1601 (Windows)
    qint64 Modified = 0;
};
bool TimesOf(const QString &path, FileTimes &times);
bool SetTimes(const QString &path, const FileTimes &times);
bool SetModifiedSeconds(const QString &path, qint64 seconds);

// What a player picks for a load, made in the test's folder; returns the name picked (empty: the
// dialog is cancelled, or the setup failed). The pickers both the components' and the windows'
// tests use: nothing at the name, a folder, a device (one that never ends on Linux; on Windows a
// device's reserved name in the save's folder), and on Linux a FIFO (which would wait for a
// writer).
using Pick = std::function<QString(const QTemporaryDir &)>;
namespace Picks {
QString Name(const QTemporaryDir &dir); // the name the pickers below make something at
QString Missing(const QTemporaryDir &dir);
QString Folder(const QTemporaryDir &dir);
QString Device(const QTemporaryDir &dir);
#ifndef Q_OS_WIN
QString Fifo(const QTemporaryDir &dir);
#endif
} // namespace Picks

#ifdef Q_OS_WIN
// While alive, the file is held open as another program may hold it: with no sharing, so that
// every other open of it fails with a sharing violation.
class HeldWithoutSharing
{
public:
    explicit HeldWithoutSharing(const QString &path);
    ~HeldWithoutSharing();
    HeldWithoutSharing(const HeldWithoutSharing &) = delete;
    HeldWithoutSharing &operator=(const HeldWithoutSharing &) = delete;
    bool held() const;

private:
    void *FHandle;
};

// While alive, another program (a process of its own, tests' holdfile.exe) holds the file open,
// as a game holds its save: for reading, or for reading and writing, sharing share
// (FILE_SHARE_READ, _WRITE and _DELETE). held() once it has the file open; refused() when the
// system refused it the file.
class HeldByAnotherProgram
{
public:
    static constexpr unsigned kShareAll = 0x7; // FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE
    HeldByAnotherProgram(const QString &path, bool writing, unsigned share = kShareAll);
    ~HeldByAnotherProgram();
    HeldByAnotherProgram(const HeldByAnotherProgram &) = delete;
    HeldByAnotherProgram &operator=(const HeldByAnotherProgram &) = delete;
    bool held() const { return FSaid == "held"; }
    bool refused() const { return FSaid == "refused"; }

private:
    std::unique_ptr<QProcess> FProgram;
    QByteArray FSaid;
};

// While alive, the folder's access list refuses everyone a new file or folder in it.
class FolderTakesNoNewFile
{
public:
    explicit FolderTakesNoNewFile(const QString &dir);
    ~FolderTakesNoNewFile();
    FolderTakesNoNewFile(const FolderTakesNoNewFile &) = delete;
    FolderTakesNoNewFile &operator=(const FolderTakesNoNewFile &) = delete;
    bool denied() const { return FDenied; }
    // Whether the system checks the list: a new file in the folder is refused.
    bool binds() const;

private:
    QString FDir;
    bool FDenied = false;
};

// Whether the tests run under Wine (which says so through ntdll) rather than Windows.
bool RunningOnWine();
#else
// Runs body in a forked child and returns its exit status (or 128 + signal). With
// unprivileged, a root caller's child drops to the user "nobody" first, so that permission
// bits bind it as they bind a player.
int RunInChild(const std::function<int()> &body, bool unprivileged = false);

// A user a child process becomes. The uids and gids need not exist in the password file.
struct User {
    uid_t uid;
    gid_t gid;
    std::vector<gid_t> groups;
};
inline const User kNobody{65534, 65534, {}};
inline constexpr uid_t kOtherUid = 65533; // another player, the owner of a shared save or a planted link
inline constexpr gid_t kSharedGid = 65532;
inline const User kGroupMember{65531, kSharedGid, {kSharedGid}}; // in the save's group, not its owner

// Runs body in a forked child as user (when the caller is root; otherwise as the caller) and
// returns its exit status (or 128 + signal). Where the body calls Handover(), meanwhile runs in
// the calling process, as another program would act, and the child goes on once it is done.
int RunInChildAs(const User &user, const std::function<int()> &body, const std::function<void()> &meanwhile = {});
void Handover();
// The same for a child that says what went wrong: empty when body returned, else the text it gave
// FailChild, or how the child ended otherwise.
QString ChildFailure(const User &user, const std::function<void()> &body, const std::function<void()> &meanwhile = {});
// In a child of RunInChildAs or ChildFailure: ends it, failed, telling the parent why.
[[noreturn]] void FailChild(const QString &why);

// Makes a directory and its contents reachable by "nobody" for RunInChild(..., true).
void OpenUpForOthers(const QString &dir);

// While alive, files may grow only to limit bytes; SIGXFSZ is ignored, so a write past the
// limit fails with EFBIG instead of killing the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};
#endif
