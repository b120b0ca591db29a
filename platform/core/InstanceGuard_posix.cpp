#include "platform/core/InstanceGuard.h"

#include <QByteArrayList>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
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
    Verdict verdict = Verdict::Absent;
    int fd = -1;
    QByteArray path;
};

// Errors that say a place is not there, as opposed to one that is there but wrong.
bool MeansAbsent(int err)
{
    return err == ENOENT || err == ENOTDIR || err == EACCES || err == EROFS || err == ENAMETOOLONG;
}

bool Trusted(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Follows path from the root one name at a time, links included, so that every step is
// checked: each name belongs to root or the user, and the folder it lies in can be changed
// only by root and the user, or is sticky (where only a name's owner may move it). Nobody
// else can then swap any step between this copy's walk and the next one's, and two copies
// with the same path reach the same folder. The folders of made, below path, are made 0700
// where missing; path itself must exist.
Folder Walk(const QByteArray &path, const QByteArray &made = QByteArray())
{
    QList<int> stack; // the folders walked through; the last is where the walk stands
    const auto end = [&stack](Verdict verdict, int fd = -1) {
        for (const int held : std::as_const(stack))
            ::close(held);
        Folder out;
        out.verdict = verdict;
        out.fd = fd;
        return out;
    };
    if (!path.startsWith('/'))
        return end(Verdict::Absent);
    const int root = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (root < 0)
        return end(Verdict::Absent);
    stack << root;
    struct stat st;
    if (::fstat(root, &st) != 0 || !Trusted(st.st_uid))
        return end(Verdict::Foreign);

    QList<QPair<QByteArray, bool>> names; // each with whether it may be made
    for (const QByteArray &name : path.split('/'))
        names << qMakePair(name, false);
    for (const QByteArray &name : made.split('/'))
        names << qMakePair(name, true);
    int links = 0;
    while (!names.isEmpty()) {
        const auto [name, mayMake] = names.takeFirst();
        if (name.isEmpty() || name == ".")
            continue;
        if (name == "..") {
            if (stack.size() > 1)
                ::close(stack.takeLast());
            continue;
        }
        const int here = stack.constLast();
        struct stat holder;
        if (::fstat(here, &holder) != 0)
            return end(Verdict::Absent);
        if ((holder.st_mode & (S_IWGRP | S_IWOTH)) && !(holder.st_mode & S_ISVTX))
            return end(Verdict::Foreign);
        if (::fstatat(here, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            const bool make = errno == ENOENT && mayMake;
            if (!make || (::mkdirat(here, name.constData(), 0700) != 0 && errno != EEXIST)
                || ::fstatat(here, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return end(MeansAbsent(errno) ? Verdict::Absent : Verdict::Foreign);
        }
        if (!Trusted(st.st_uid))
            return end(Verdict::Foreign);
        if (S_ISLNK(st.st_mode)) {
            // The folder holding the link admits no one else, so the link read is the one checked.
            QByteArray target(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(here, name.constData(), target.data(), target.size());
            if (n <= 0 || n >= target.size() || ++links > 40)
                return end(Verdict::Foreign);
            target.truncate(n);
            if (target.startsWith('/'))
                while (stack.size() > 1)
                    ::close(stack.takeLast());
            QList<QPair<QByteArray, bool>> expanded;
            for (const QByteArray &step : target.split('/'))
                expanded << qMakePair(step, false);
            names = expanded + names;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return end(Verdict::Foreign);
        const int next = ::openat(here, name.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0)
            return end(Verdict::Foreign);
        stack << next;
        struct stat opened;
        if (::fstat(next, &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino)
            return end(Verdict::Foreign);
    }
    // The folder itself is the user's alone: no one else may even look for the lock in it.
    if (::fstat(stack.constLast(), &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return end(Verdict::Foreign);
    const int folder = stack.takeLast();
    Folder out = end(Verdict::Ours, folder);
    out.path = made.isEmpty() ? path : path + '/' + made;
    return out;
}

QByteArray Environment(const char *name)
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
Folder Locate()
{
    // Each folder that must exist, with the folders below it that may be made.
    QList<QPair<QByteArray, QByteArray>> candidates;
    if (const QByteArray runtime = Environment("XDG_RUNTIME_DIR"); !runtime.isEmpty())
        candidates << qMakePair(runtime, QByteArray());
    candidates << qMakePair("/run/user/" + QByteArray::number(::geteuid()), QByteArray());
    if (const QByteArray cache = Environment("XDG_CACHE_HOME"); !cache.isEmpty()) {
        candidates << qMakePair(cache, QByteArrayLiteral("morvella"));
    } else {
        QByteArray home = Environment("HOME");
        if (home.isEmpty())
            if (const passwd *pw = ::getpwuid(::geteuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/')
                home = pw->pw_dir;
        if (!home.isEmpty())
            candidates << qMakePair(home, QByteArrayLiteral(".cache/morvella"));
    }

    Folder result;
    for (const auto &[path, made] : std::as_const(candidates)) {
        Folder folder = Walk(path, made);
        if (folder.verdict == Verdict::Ours)
            return folder;
        if (folder.verdict == Verdict::Foreign)
            result.verdict = Verdict::Foreign;
    }
    return result;
}

QByteArray LockName(const QString &name)
{
    return QFile::encodeName(name + QStringLiteral(".lock"));
}
} // namespace

QString TInstanceGuard::LockFilePath(const QString &name)
{
    const Folder folder = Locate();
    if (folder.fd < 0)
        return QString();
    ::close(folder.fd);
    return QFile::decodeName(folder.path + '/' + LockName(name));
}

TInstanceGuard::Result TInstanceGuard::Acquire(const QString &name)
{
    const Folder folder = Locate();
    if (folder.verdict != Verdict::Ours)
        return folder.verdict == Verdict::Foreign ? Unsafe : Unavailable;
    // A lock needs no write access; non-blocking, so that a FIFO in the lock file's place
    // cannot stop the start.
    const int fd =
        ::openat(folder.fd, LockName(name).constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openErr = errno;
    ::close(folder.fd);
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
