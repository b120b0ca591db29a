#include "tests/support/FaultInjection.h"

#include "tests/support/SaveFacts.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

#include <csignal>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

QByteArray ReadFileBytes(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<unreadable>");
    return f.readAll();
}

void WriteFileBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write fixture %s", qPrintable(path));
}

QMap<QString, QByteArray> SnapshotTree(const QString &dir, const QString &skip)
{
    QMap<QString, QByteArray> found;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (!skip.isEmpty() && info.filePath().startsWith(skip))
            continue;
        if (info.isSymLink())
            found.insert(info.filePath(), "-> " + QFile::encodeName(info.symLinkTarget()));
        else if (info.isFile())
            found.insert(info.filePath(), info.size() <= (16 << 20) ? ReadFileBytes(info.filePath())
                                                                    : "size " + QByteArray::number(info.size()));
        else
            found.insert(info.filePath(), info.isDir() ? "<dir>" : "<special>");
    }
    return found;
}

QByteArray MakeImage(qint64 size, qint64 offset, qint32 value)
{
    QByteArray image(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        image[i] = SaveFacts::SampleByte(i);
    if (offset >= 0)
        for (int b = 0; b < 4 && offset + b < size; ++b)
            image[offset + b] = char((quint32(value) >> (8 * b)) & 0xFF);
    return image;
}

namespace {
// Longer than any child of a test takes on a loaded machine, well under CTest's limit.
constexpr int kChildLimitSeconds = 120;
int g_handoverTo = -1;   // in a child: tells the parent to run meanwhile
int g_handoverBack = -1; // in a child: the parent is done

bool becomeUser(const TUser &user)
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

int runInChild(const TUser &user, const std::function<int()> &body, const std::function<void()> &meanwhile,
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

int RunInChildAs(const TUser &user, const std::function<int()> &body, const std::function<void()> &meanwhile)
{
    return runInChild(user, body, meanwhile, nullptr);
}

QString ChildFailure(const TUser &user, const std::function<void()> &body, const std::function<void()> &meanwhile)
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
    return RunInChildAs(TUser{::geteuid(), ::getegid(), {}}, body);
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

QStringList FilesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

QString Picks::Name(const QTemporaryDir &dir)
{
    return dir.filePath(QStringLiteral("pick.h01"));
}

QString Picks::Missing(const QTemporaryDir &dir)
{
    return Name(dir);
}

QString Picks::Folder(const QTemporaryDir &dir)
{
    return QDir().mkdir(Name(dir)) ? Name(dir) : QString();
}

QString Picks::Fifo(const QTemporaryDir &dir)
{
    return ::mkfifo(QFile::encodeName(Name(dir)).constData(), 0600) == 0 ? Name(dir) : QString();
}

QString Picks::Device(const QTemporaryDir &)
{
    return QStringLiteral("/dev/zero");
}
