#include "tests/support/FaultInjection.h"

#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// Longer than any child of a test takes on a loaded machine, well under CTest's limit.
constexpr int kChildLimitSeconds = 120;
int g_handoverTo = -1;   // in a child: tells the parent to run meanwhile
int g_handoverBack = -1; // in a child: the parent is done

bool becomeUser(const User &user)
{
    if (::geteuid() != 0 || user.uid == ::geteuid())
        return true;
    return ::setgroups(user.groups.size(), user.groups.data()) == 0 && ::setresgid(user.gid, user.gid, user.gid) == 0
           && ::setresuid(user.uid, user.uid, user.uid) == 0;
}
} // namespace

namespace {
// What a child sends its parent: a handover, or why it failed, followed by the text.
constexpr char kHandover = 'H';
constexpr char kFailed = 'F';

int runInChild(const User &user, const std::function<int()> &body, const std::function<void()> &meanwhile,
               QString *failure)
{
    int toParent[2];
    int toChild[2];
    if (::pipe2(toParent, O_CLOEXEC) != 0 || ::pipe2(toChild, O_CLOEXEC) != 0)
        qFatal("no pipe");
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        g_handoverTo = toParent[1];
        g_handoverBack = toChild[0];
        if (!becomeUser(user))
            FailChild(QStringLiteral("could not become uid %1").arg(user.uid));
        // Whatever the body throws ends the child here: the rest of the test belongs to the
        // parent.
        try {
            ::_exit(body());
        } catch (...) {
            FailChild(QStringLiteral("an exception left the child"));
        }
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    // A child that hangs is killed: the test fails here, not at CTest's timeout.
    const auto hung = [pid] {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        qFatal("a child process gave no sign for %d s", kChildLimitSeconds);
    };
    const auto readSome = [&](char *into, size_t size) {
        pollfd ready{toParent[0], POLLIN, 0};
        if (::poll(&ready, 1, kChildLimitSeconds * 1000) == 0)
            hung();
        return ::read(toParent[0], into, size);
    };
    QByteArray why;
    char c = 0;
    while (readSome(&c, 1) == 1) {
        if (c == kFailed) {
            char piece[4096];
            for (ssize_t got; (got = readSome(piece, sizeof piece)) > 0;)
                why.append(piece, got);
            break;
        }
        if (meanwhile)
            meanwhile();
        if (::write(toChild[1], &c, 1) != 1)
            break;
    }
    ::close(toParent[0]);
    ::close(toChild[1]);
    int status = 0;
    for (int waited = 0; ::waitpid(pid, &status, WNOHANG) == 0; ++waited) {
        if (waited >= kChildLimitSeconds * 1000)
            hung();
        ::usleep(1000);
    }
    const int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (failure)
        *failure = !why.isEmpty()  ? QString::fromUtf8(why)
                   : result == 0   ? QString()
                   : result >= 128 ? QStringLiteral("the child died of signal %1").arg(result - 128)
                                   : QStringLiteral("the child ended with %1").arg(result);
    return result;
}
} // namespace

int RunInChildAs(const User &user, const std::function<int()> &body, const std::function<void()> &meanwhile)
{
    return runInChild(user, body, meanwhile, nullptr);
}

QString ChildFailure(const User &user, const std::function<void()> &body, const std::function<void()> &meanwhile)
{
    QString failure;
    runInChild(
        user,
        [&] {
            body();
            return 0;
        },
        meanwhile, &failure);
    return failure;
}

void Handover()
{
    char c = kHandover;
    if (g_handoverTo < 0 || ::write(g_handoverTo, &c, 1) != 1 || ::read(g_handoverBack, &c, 1) != 1)
        ::_exit(121);
}

void FailChild(const QString &why)
{
    const QByteArray text = kFailed + why.toUtf8();
    if (g_handoverTo >= 0 && ::write(g_handoverTo, text.constData(), size_t(text.size())) != text.size())
        ::_exit(122);
    ::_exit(1);
}

int RunInChild(const std::function<int()> &body, bool unprivileged)
{
    if (unprivileged)
        return RunInChildAs(kNobody, body);
    return RunInChildAs(User{::geteuid(), ::getegid(), {}}, body);
}

void OpenUpForOthers(const QString &dir)
{
    ::chmod(QFile::encodeName(dir).constData(), 0777);
}

FileSizeLimit::FileSizeLimit(rlim_t limit)
{
    ::getrlimit(RLIMIT_FSIZE, &FOld);
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit now = FOld;
    now.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &now);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &FOld);
    std::signal(SIGXFSZ, FOldHandler);
}

QString Picks::Fifo(const QTemporaryDir &dir)
{
    return ::mkfifo(QFile::encodeName(Name(dir)).constData(), 0600) == 0 ? Name(dir) : QString();
}

bool RenameOver(const QString &from, const QString &to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0;
}

bool TimesOf(const QString &path, FileTimes &times)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return false;
    times = {st.st_atim.tv_sec * 1000000000 + st.st_atim.tv_nsec, st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

bool SetTimes(const QString &path, const FileTimes &times)
{
    const struct timespec set[2] = {{times.Accessed / 1000000000, times.Accessed % 1000000000},
                                    {times.Modified / 1000000000, times.Modified % 1000000000}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), set, 0) == 0;
}

bool SetModifiedSeconds(const QString &path, qint64 seconds)
{
    const struct timespec set[2] = {{0, UTIME_NOW}, {seconds, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), set, 0) == 0;
}
