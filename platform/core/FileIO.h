#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// Mode bits of files the editor creates.
inline constexpr mode_t kNewFileMode = 0666;     // a new file, before the umask, as open(2) makes one
inline constexpr mode_t kPrivateFileMode = 0600; // a temporary file until it takes its target's identity
inline constexpr mode_t kModeBits = 07777;       // permission bits with set-user-ID, set-group-ID, sticky

// Opens an existing regular file for reading and returns its descriptor. Directories, FIFOs
// and devices are refused without blocking. Throws EFOpenError.
int OpenFileForReading(const QString &fileName);

// Closes a file descriptor when it goes out of scope.
class TFdCloser
{
public:
    explicit TFdCloser(int fd) : FFd(fd) {}
    ~TFdCloser();
    TFdCloser(const TFdCloser &) = delete;
    TFdCloser &operator=(const TFdCloser &) = delete;

private:
    int FFd;
};

// What a file was when it was read or written, to notice later that another program changed it.
struct TFileStamp {
    bool Exists = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    qint64 Size = 0;
    qint64 ModifiedNs = 0;
    QByteArray Hash; // of the bytes
    bool operator==(const TFileStamp &) const = default;
};

QByteArray HashBytes(const QByteArray &bytes);
// The file's stamp without its hash; Exists is false when there is no such file.
TFileStamp StatFile(const QString &fileName);
// The file's stamp now, its bytes read for the hash; Exists is false when there is no such
// regular file.
TFileStamp StampFile(const QString &fileName);

// How a file that is written treats a symbolic link standing at its name.
enum class TLinkRule {
    // The link's target gets the data and every link stays a link, to the end of a chain. In a
    // sticky folder others may write, only a link of the user or of the folder's owner is
    // followed, as the kernel's protected_symlinks rule has it; another's is refused.
    Follow,
    // The link itself is replaced; what it points to is never written or created.
    Replace,
};

// Where a write of a name puts the file: the folder, by its identity, and the name in it, links
// followed as TLinkRule::Follow has it. Known is false when the name leads nowhere a write could
// go.
struct TFilePlace {
    bool Known = false;
    dev_t Device = 0;
    ino_t Inode = 0;
    QByteArray Name;
    bool operator==(const TFilePlace &) const = default;
};
TFilePlace PlaceOf(const QString &fileName);

// Writes a file whole or not at all: the data goes to a temporary file beside the target,
// reaches the disk, and only then replaces the target, after which the folder is flushed. The
// new file keeps the identity of the one it replaces (owner, group, mode, access list, extended
// attributes); where the owner or group cannot be kept, the write is refused. A file the user
// may not write is refused. What a killed write left beside it is removed first, unless another
// write still holds it.
class TAtomicFile
{
public:
    // Throws EFCreateError when the target or a temporary file beside it cannot be created.
    explicit TAtomicFile(const QString &fileName, TLinkRule links = TLinkRule::Follow);
    ~TAtomicFile();
    TAtomicFile(const TAtomicFile &) = delete;
    TAtomicFile &operator=(const TAtomicFile &) = delete;

    // Gives the new file the identity of another file instead. Throws EFCreateError when the
    // owner, group, mode, access list or an attribute cannot be given.
    void KeepIdentityOf(int sourceFd);
    // Throws EWriteError when the disk does not take all of it.
    void Write(const char *data, qint64 count);
    // Flushes and puts the file in place. Throws EWriteError; the target is then untouched.
    void Commit();
    // The file put in place by Commit, without the hash.
    const TFileStamp &Written() const { return FWritten; }
    // Where the file goes.
    TFilePlace Place() const;

private:
    void createTemporary();
    void linkTemporary();
    void applyMode();
    void release();

    QString FFileName;
    int FDir = -1;
    QByteArray FTarget; // the last component, in FDir
    int FFd = -1;
    QByteArray FTempName; // empty while the temporary file has no name
    int FSourceFd = -1;   // whose identity the new file takes, owned
    mode_t FMode;
    TFileStamp FWritten;
};

// Copies a file with the platform's copy semantics (the source stays; with failIfExists
// false an existing destination is replaced). The destination is replaced atomically, so a
// failed copy leaves what stood there before; a link at its name is replaced, never written
// through. The copy takes the source's identity. A file is never copied onto itself. On
// failure reason, when given, receives the message of what went wrong.
bool CopyFile(const QString &source, const QString &destination, bool failIfExists, QString *reason = nullptr);

// Deletes a file; true when it is gone.
bool DeleteFile(const QString &fileName);
