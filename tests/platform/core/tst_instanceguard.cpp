#include "platform/core/InstanceGuard.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <csignal>
#include <cstring>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
// What a child reports through the result pipe.
constexpr char kAcquired = 'A', kHeld = 'H', kUnavailable = 'U';
// A bound no healthy run comes near: a child that has not answered by then hangs.
constexpr int kBoundMs = 30000;

// The children a test started: each is killed and reaped when the test ends, on every path,
// so none outlives the test's runtime folder or holds a guard after it.
class Children
{
public:
    ~Children()
    {
        for (const pid_t pid : FPids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    // Runs body in a child; its result is the exit code. Before anything else the child
    // checks that its lock file lies in folder, the test's own, and gives up if not.
    pid_t start(const QString &folder, const std::function<int()> &body)
    {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const QString lock = TInstanceGuard::LockFilePath(QStringLiteral("AppMutex"));
            ::_exit(QFileInfo(lock).absolutePath() == folder ? body() : 99);
        }
        if (pid > 0)
            FPids << pid;
        return pid;
    }

    // The exit code of pid; -1 if it does not end within the bound or ends by a signal.
    int exitCode(pid_t pid)
    {
        for (int waited = 0; waited < kBoundMs; waited += 10) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                FPids.removeAll(pid);
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            QTest::qSleep(10);
        }
        return -1;
    }

    bool running(pid_t pid) const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }

    void kill(pid_t pid)
    {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        FPids.removeAll(pid);
    }

private:
    QList<pid_t> FPids;
};

int acquire()
{
    return TInstanceGuard::Acquire(QStringLiteral("AppMutex")) == TInstanceGuard::Acquired ? 0 : 1;
}
} // namespace

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void fiftyAtTheSameInstant();
    void lockFileLivesInThePrivateRuntimeFolder();

private:
    QString runtime() const { return FDir->filePath(QStringLiteral("runtime")); }
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestInstanceGuard::init()
{
    FDir = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkdir(runtime()));
    QFile::setPermissions(runtime(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
}

// Fifty copies released together: one holds the guard, the others see it held; once the holder
// is killed, the next copy takes it.
void TestInstanceGuard::fiftyAtTheSameInstant()
{
    int gate[2], results[2];
    QCOMPARE(::pipe(gate), 0);
    QCOMPARE(::pipe(results), 0);
    Children children;
    QMap<char, QList<pid_t>> answered;
    QList<pid_t> started;
    for (int i = 0; i < 50; ++i) {
        const pid_t pid = children.start(runtime(), [&] {
            ::close(gate[1]);
            ::close(results[0]);
            char c;
            [[maybe_unused]] const ssize_t n = ::read(gate[0], &c, 1); // wait for the start
            const TInstanceGuard::Result r = TInstanceGuard::Acquire(QStringLiteral("AppMutex"));
            const char report = r == TInstanceGuard::Acquired        ? kAcquired
                                : r == TInstanceGuard::HeldElsewhere ? kHeld
                                                                     : kUnavailable;
            const pid_t self = ::getpid();
            char message[1 + sizeof self];
            message[0] = report;
            std::memcpy(message + 1, &self, sizeof self);
            if (::write(results[1], message, sizeof message) != ssize_t(sizeof message))
                return 3;
            ::close(results[1]); // once every child has answered or ended, the pipe ends
            if (r == TInstanceGuard::Acquired)
                ::pause();
            return 0;
        });
        QVERIFY(pid > 0);
        started << pid;
    }
    ::close(gate[0]);
    ::close(results[1]);
    ::close(gate[1]); // all start now
    for (int i = 0; i < 50; ++i) {
        char message[1 + sizeof(pid_t)];
        pollfd p{results[0], POLLIN, 0};
        if (::poll(&p, 1, kBoundMs) != 1 || ::read(results[0], message, sizeof message) != ssize_t(sizeof message)) {
            // A child found its lock file outside the test's folder, or failed, or hangs.
            ::close(results[0]);
            QFAIL(qPrintable(QStringLiteral("only %1 of 50 copies answered").arg(i)));
        }
        pid_t pid;
        std::memcpy(&pid, message + 1, sizeof pid);
        answered[message[0]] << pid;
    }
    ::close(results[0]);
    QCOMPARE(answered.value(kUnavailable).size(), 0);
    QCOMPARE(answered.value(kAcquired).size(), 1);
    QCOMPARE(answered.value(kHeld).size(), 49);
    const pid_t holder = answered.value(kAcquired).constFirst();
    QVERIFY(started.contains(holder));
    for (const pid_t pid : answered.value(kHeld))
        QCOMPARE(children.exitCode(pid), 0);
    QVERIFY(children.running(holder));
    children.kill(holder);

    const pid_t next = children.start(runtime(), acquire);
    QCOMPARE(children.exitCode(next), 0);
}

void TestInstanceGuard::lockFileLivesInThePrivateRuntimeFolder()
{
    const QString path = TInstanceGuard::LockFilePath(QStringLiteral("AppMutex"));
    QCOMPARE(QFileInfo(path).absolutePath(), runtime());
    // A stale lock file left by a killed copy does not block.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    Children children;
    QCOMPARE(children.exitCode(children.start(runtime(), acquire)), 0);
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
