/*
 * Tests that one process at a time can hold a named guard, using forked children as the competing
 * copies. Each child reports its result as an exit code, and the parent never acquires the guard
 * itself, so its hold cannot affect the outcome. Every test starts with a fresh runtime folder,
 * passed on to the children through the environment.
 */
#include "InstanceGuard.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void fiftyAtTheSameInstant();
    void lockFileLivesInThePrivateRuntimeFolder();

private:
    std::unique_ptr<QTemporaryDir> FDir;
};

void TestInstanceGuard::init()
{
    // Replacing the pointer deletes the previous test's folder, so no lock file carries over.
    FDir = std::make_unique<QTemporaryDir>();
    const QString runtime = FDir->filePath(QStringLiteral("runtime"));
    QVERIFY(QDir().mkdir(runtime));
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
}

// Fifty copies released together: one holds the guard, the others see it held; once the holder
// is killed, the next copy takes it.
void TestInstanceGuard::fiftyAtTheSameInstant()
{
    int gate[2];
    QCOMPARE(::pipe(gate), 0);
    QList<pid_t> children;
    for (int i = 0; i < 50; ++i) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(gate[1]);
            char c;
            // No byte is ever sent. The read returns at end of file, which comes only when every
            // copy of the write end is closed, hence the close just above in each child.
            [[maybe_unused]] const ssize_t n = ::read(gate[0], &c, 1); // wait for the start
            switch (TInstanceGuard::Acquire(QStringLiteral("AppMutex"))) {
            case TInstanceGuard::Acquired:
                ::pause();
                ::_exit(0);
            // _exit skips destructors, so a child does not delete the temporary folder it shares
            // with the parent.
            case TInstanceGuard::HeldElsewhere:
                ::_exit(1);
            default:
                ::_exit(2);
            }
        }
        children << pid;
    }
    ::close(gate[0]);
    ::close(gate[1]); // all start now
    int refused = 0;
    // Waits for 49 exits, not 50, because the holder sleeps in pause and would block a further
    // wait.
    for (int i = 0; i < 49; ++i) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        QVERIFY(children.contains(pid));
        QVERIFY(WIFEXITED(status));
        QCOMPARE(WEXITSTATUS(status), 1);
        children.removeAll(pid);
        ++refused;
    }
    QCOMPARE(refused, 49);
    QCOMPARE(children.size(), 1);
    // With WNOHANG, waitpid returns 0 for a child that has not ended.
    QCOMPARE(::waitpid(children.first(), nullptr, WNOHANG), 0); // the holder still runs
    ::kill(children.first(), SIGKILL);
    ::waitpid(children.first(), nullptr, 0);

    const pid_t next = ::fork();
    if (next == 0)
        ::_exit(TInstanceGuard::Acquire(QStringLiteral("AppMutex")) == TInstanceGuard::Acquired ? 0 : 1);
    int status = 0;
    ::waitpid(next, &status, 0);
    QVERIFY(WIFEXITED(status));
    QCOMPARE(WEXITSTATUS(status), 0);
}

void TestInstanceGuard::lockFileLivesInThePrivateRuntimeFolder()
{
    const QString path = TInstanceGuard::LockFilePath(QStringLiteral("AppMutex"));
    QCOMPARE(QFileInfo(path).absolutePath(), FDir->filePath(QStringLiteral("runtime")));
    // A stale lock file left by a killed copy does not block.
    QFile stale(path);
    // Opening for writing creates the file, but no process holds a lock on it.
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(TInstanceGuard::Acquire(QStringLiteral("AppMutex")) == TInstanceGuard::Acquired ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    QCOMPARE(WEXITSTATUS(status), 0);
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard.moc"
