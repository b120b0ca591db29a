#pragma once

#include <QString>
#include <QTemporaryFile>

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

// Writes a file whole or not at all: the data goes to a temporary file beside the target,
// reaches the disk, and only then replaces the target. A symbolic link keeps pointing where it
// did; its target receives the data and keeps its mode bits. A file the user may not write is
// refused. What a killed write leaves beside the target is removed by the next one.
class TAtomicFile
{
public:
    // Throws EFCreateError when the target or a temporary file beside it cannot be created.
    explicit TAtomicFile(const QString &fileName);
    // Throws EWriteError when the disk does not take all of it.
    void Write(const char *data, qint64 count);
    // Flushes and puts the file in place. Throws EWriteError; the target is then untouched.
    void Commit();
    // Gives the new file the mode bits of another.
    void CopyPermissionsFrom(int sourceFd);

    // Writes go to the disk in pieces of at most this many bytes; 0, the default, means one
    // piece. The tests make it small to stop a write at many points.
    static void SetChunkSize(qint64 bytes);

private:
    QString FTarget;
    QTemporaryFile FTemp;
};

// Copies a file with the platform's copy semantics (the source stays; with failIfExists
// false an existing destination is replaced). The destination is replaced atomically, so a
// failed copy leaves what stood there before. A file is never copied onto itself.
bool CopyFile(const QString &source, const QString &destination, bool failIfExists);

// Deletes a file; true when it is gone.
bool DeleteFile(const QString &fileName);

// Points where the tests may stop or kill the process while a file is being replaced.
// Null in the program.
using FileStepHook = void (*)(const char *step);
void SetFileStepHook(FileStepHook hook);
void FileStep(const char *step);
