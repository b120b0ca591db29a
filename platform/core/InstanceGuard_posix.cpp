#include "platform/core/InstanceGuard.h"

#include "platform/core/FolderWalk.h"

#include <QByteArrayList>
#include <QFile>
#include <QList>

#include <cerrno>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {
enum class Verdict {
    Ours,    // only the user (and root) can have made or changed it
    Absent,  // does not exist and cannot be made
    Foreign, // exists, but someone else could have prepared it
};

// A folder held open: names in it are opened through the descriptor, never by path again.
struct Folder {
    Verdict Judged = Verdict::Absent;
    UniqueFd Fd;
    QByteArray Path;
};

// The folders of made, below path, are made 0700 where missing; path itself must exist. Every
// step is checked (see FolderWalkRules::EveryStepTrusted): nobody else can then swap any step
// between this copy's walk and the next one's, and two copies with the same path reach the same
// folder.
Folder walk(const QByteArray &path, const QByteArray &made = QByteArray())
{
    Folder out;
    if (!path.startsWith('/'))
        return out;
    FolderWalkRules rules;
    rules.EveryStepTrusted = true;
    rules.MakeMode = 0700;
    FolderWalkResult walked = WalkToFolder(path, made, rules);
    if (walked.End != FolderWalkEnd::Reached) {
        out.Judged = walked.End == FolderWalkEnd::Absent ? Verdict::Absent : Verdict::Foreign;
        return out;
    }
    // The folder itself is the user's alone: no one else may even look for the lock in it.
    struct stat st {
    };
    if (::fstat(walked.Folder.get(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        out.Judged = Verdict::Foreign;
        return out;
    }
    out.Judged = Verdict::Ours;
    out.Fd = std::move(walked.Folder);
    out.Path = made.isEmpty() ? path : path + '/' + made;
    return out;
}

QByteArray environment(const char *name)
{
    const QByteArray value = qgetenv(name);
    return value.startsWith('/') ? value : QByteArray();
}

// The first folder that passes: the session's runtime folder, the system's one for the user
// (both meant for files like this one), then a folder in the user's cache, which nobody else
// can write to and which this program may make: the lock file holds nothing, so a folder meant
// for disposable files is the right kind. Never a name in /tmp, which anyone can take first.
// A folder that fails is passed over, never repaired; the search reports the worst it met, so
// that a prepared place is not taken for a missing one.
Folder locate()
{
    // Each folder that must exist, with the folders below it that may be made.
    QList<QPair<QByteArray, QByteArray>> candidates;
    if (const QByteArray runtime = environment("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        candidates << qMakePair(runtime, QByteArray());
    candidates << qMakePair("/run/user/" + QByteArray::number(::geteuid()), QByteArray());
    if (const QByteArray cache = environment("XDG_CACHE_HOME"); !cache.isEmpty()) {
        candidates << qMakePair(cache, QByteArrayLiteral("morvella"));
    } else {
        QByteArray home = environment("HOME");
        if (home.isEmpty())
            if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
                home = pw->pw_dir;
        if (!home.isEmpty())
            candidates << qMakePair(home, QByteArrayLiteral(".cache/morvella"));
    }

    Folder result;
    for (const auto &[path, made] : std::as_const(candidates)) {
        Folder folder = walk(path, made);
        if (folder.Judged == Verdict::Ours)
            return folder;
        if (folder.Judged == Verdict::Foreign)
            result.Judged = Verdict::Foreign;
    }
    return result;
}

QByteArray lockName(const QString &name)
{
    return QFile::encodeName(name + QStringLiteral(".lock"));
}
} // namespace

QString InstanceGuard::LockFilePath(const QString &name)
{
    const Folder folder = locate();
    if (!folder.Fd.valid())
        return QString();
    return QFile::decodeName(folder.Path + '/' + lockName(name));
}

InstanceGuard::Result InstanceGuard::Acquire(const QString &name)
{
    const Folder folder = locate();
    if (folder.Judged != Verdict::Ours)
        return folder.Judged == Verdict::Foreign ? Unsafe : Unavailable;
    // A lock needs no write access; non-blocking, so that a FIFO in the lock file's place
    // cannot stop the start.
    const int fd = ::openat(folder.Fd.get(), lockName(name).constData(),
                            O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openErr = errno;
    // A lock file that cannot be made on a read-only medium is a missing place; any other
    // failure means something not the user's holds the name.
    if (fd < 0)
        return openErr == EROFS ? Unavailable : Unsafe;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
        ::close(fd);
        return Unsafe;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        // A medium without locks has no place for the guard either.
        return err == EWOULDBLOCK ? HeldElsewhere : Unavailable;
    }
    return Acquired;
}
