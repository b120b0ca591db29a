#include "platform/core/InstanceGuard.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/file.h>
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
        return spawn([&] {
            const QString lock = InstanceGuard::LockFilePath(QStringLiteral("AppMutex"));
            return QFileInfo(lock).absolutePath() == folder ? body() : 99;
        });
    }

    pid_t spawn(const std::function<int()> &body)
    {
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(body());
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
    return InstanceGuard::Acquire(QStringLiteral("AppMutex")) == InstanceGuard::Acquired ? 0 : 1;
}

char report(InstanceGuard::Result r)
{
    switch (r) {
    case InstanceGuard::Acquired:
        return kAcquired;
    case InstanceGuard::HeldElsewhere:
        return kHeld;
    case InstanceGuard::Unsafe:
        return 'S';
    case InstanceGuard::Unavailable:
        break;
    }
    return kUnavailable;
}

// The player the copies run as: "nobody" when the test runs as root, so that the folders
// and files of another user (kStranger) bind it; otherwise the caller, for whom only the
// cases without another user can be made.
constexpr uid_t kStranger = 65533;

// The folders and files a case prepares below base, as root would for another user.
class Scene
{
public:
    Scene(const QString &base, uid_t player, gid_t group) : FBase(base), FPlayer(player), FGroup(group) {}
    ~Scene()
    {
        for (const int fd : FHeld)
            ::close(fd);
    }

    QString path(const QString &rel) const { return FBase + QLatin1Char('/') + rel; }
    uid_t player() const { return FPlayer; }
    QString playerName() const
    {
        const passwd *pw = ::getpwuid(FPlayer);
        return pw ? QString::fromLocal8Bit(pw->pw_name) : QString();
    }

    void dir(const QString &rel, uid_t owner, mode_t mode)
    {
        const QByteArray p = QFile::encodeName(path(rel));
        FOk = FOk && ::mkdir(p.constData(), 0700) == 0 && own(p, owner) && ::chmod(p.constData(), mode) == 0;
    }
    void file(const QString &rel, uid_t owner, mode_t mode)
    {
        const QByteArray p = QFile::encodeName(path(rel));
        const int fd = ::open(p.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        FOk = FOk && fd >= 0 && own(p, owner) && ::chmod(p.constData(), mode) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    void link(const QString &rel, const QString &target, uid_t owner)
    {
        const QByteArray p = QFile::encodeName(path(rel));
        FOk = FOk && ::symlink(QFile::encodeName(path(target)).constData(), p.constData()) == 0 && own(p, owner);
    }
    // Another program holds the lock on the file for as long as the case runs.
    void hold(const QString &rel)
    {
        const int fd = ::open(QFile::encodeName(path(rel)).constData(), O_RDWR | O_CLOEXEC);
        FOk = FOk && fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        if (fd >= 0)
            FHeld << fd;
    }
    void mode(const QString &rel, mode_t mode)
    {
        FOk = FOk && ::chmod(QFile::encodeName(path(rel)).constData(), mode) == 0;
    }
    void env(const char *name, const QString &rel) { qputenv(name, QFile::encodeName(path(rel))); }
    bool ok() const { return FOk; }

private:
    bool own(const QByteArray &p, uid_t owner) const
    {
        return ::geteuid() != 0 || ::lchown(p.constData(), owner, owner == FPlayer ? FGroup : owner) == 0;
    }

    QString FBase;
    uid_t FPlayer;
    gid_t FGroup;
    QList<int> FHeld;
    bool FOk = true;
};

using Setup = std::function<void(Scene &)>;

// Everything below dir, a link by its target, so that a case sees whether anything in a
// place someone else prepared was made, followed or changed.
QStringList Listing(const QString &dir)
{
    QStringList out;
    const QByteArray p = QFile::encodeName(dir);
    struct stat st;
    if (::lstat(p.constData(), &st) != 0)
        return {QStringLiteral("(none)")};
    out << QStringLiteral("%1 %2 %3").arg(st.st_uid).arg(st.st_mode, 0, 8).arg(QFileInfo(dir).symLinkTarget());
    if (S_ISDIR(st.st_mode))
        for (const QString &name :
             QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name))
            out << name + QLatin1Char(' ') + Listing(dir + QLatin1Char('/') + name).join(QLatin1Char(','));
    return out;
}
} // namespace

Q_DECLARE_METATYPE(Setup)

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void fiftyAtTheSameInstant();
    void lockFileLivesInThePrivateRuntimeFolder();
    void aPlaceSomeoneElsePreparedIsNeverUsed_data();
    void aPlaceSomeoneElsePreparedIsNeverUsed();
    void cleanup();

private:
    QString runtime() const { return FDir->filePath(QStringLiteral("runtime")); }
    std::unique_ptr<QTemporaryDir> FDir;
    QMap<QByteArray, QByteArray> FSaved;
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
            const InstanceGuard::Result r = InstanceGuard::Acquire(QStringLiteral("AppMutex"));
            const char report = r == InstanceGuard::Acquired        ? kAcquired
                                : r == InstanceGuard::HeldElsewhere ? kHeld
                                                                    : kUnavailable;
            const pid_t self = ::getpid();
            char message[1 + sizeof self];
            message[0] = report;
            std::memcpy(message + 1, &self, sizeof self);
            if (::write(results[1], message, sizeof message) != ssize_t(sizeof message))
                return 3;
            ::close(results[1]); // once every child has answered or ended, the pipe ends
            if (r == InstanceGuard::Acquired)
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
    const QString path = InstanceGuard::LockFilePath(QStringLiteral("AppMutex"));
    QCOMPARE(QFileInfo(path).absolutePath(), runtime());
    // A stale lock file left by a killed copy does not block.
    QFile stale(path);
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    Children children;
    QCOMPARE(children.exitCode(children.start(runtime(), acquire)), 0);
}

void TestInstanceGuard::cleanup()
{
    for (const char *name : {"HOME", "TMPDIR", "XDG_CACHE_HOME"})
        if (FSaved.contains(name))
            FSaved.value(name).isNull() ? qunsetenv(name) : qputenv(name, FSaved.value(name));
    FSaved.clear();
}

// A place another user prepared or could prepare (their folder, a link of theirs on the way, a
// folder open to all, a lock file that is a link or not the player's) is never used: the first
// copy runs from a place of the player's own, and a second copy of the same player is refused.
// Where no such place is left, no copy runs rather than two; only where no place exists at
// all, which nobody else can bring about, do copies run without the guard.
void TestInstanceGuard::aPlaceSomeoneElsePreparedIsNeverUsed_data()
{
    QTest::addColumn<bool>("strangerNeeded");
    QTest::addColumn<QString>("runtimeDir"); // XDG_RUNTIME_DIR below the case's folder; empty: unset
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("prepared"); // what someone else prepared: stays as it was
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("lockIn"); // where the running copy's lock file lies

    const QString own = QStringLiteral("home/.cache/morvella");
    const auto fallback = [](Scene &s) { return QStringLiteral("tmp/runtime-") + s.playerName(); };
    // clang-format off
    QTest::newRow("no runtime folder, the fallback one another user's")
        << true << QString()
        << Setup([=](Scene &s) { s.dir(fallback(s), kStranger, 0700); })
        << QStringLiteral("tmp") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("no runtime folder, the fallback one a link to another user's")
        << true << QString()
        << Setup([=](Scene &s) {
            s.dir(QStringLiteral("theirs"), kStranger, 0777);
            s.link(fallback(s), QStringLiteral("theirs"), kStranger);
        })
        << QStringLiteral("theirs") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("no runtime folder, the fallback one another user's and open to all")
        << true << QString()
        << Setup([=](Scene &s) { s.dir(fallback(s), kStranger, 0777); })
        << QStringLiteral("tmp") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("runtime folder another user's, and the fallback one too")
        << true << QStringLiteral("theirs")
        << Setup([=](Scene &s) {
            s.dir(QStringLiteral("theirs"), kStranger, 0777);
            s.dir(fallback(s), kStranger, 0777);
        })
        << QStringLiteral("theirs") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("runtime folder open to all with another user's lock held in it, and the fallback one another user's")
        << true << QStringLiteral("open")
        << Setup([=](Scene &s) {
            s.dir(QStringLiteral("open"), s.player(), 0777);
            s.file(QStringLiteral("open/AppMutex.lock"), kStranger, 0666);
            s.hold(QStringLiteral("open/AppMutex.lock"));
            s.dir(fallback(s), kStranger, 0777);
        })
        << QStringLiteral("open/AppMutex.lock") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("runtime folder through a link of another user")
        << true << QStringLiteral("via/run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("mine"), s.player(), 0755);
            s.dir(QStringLiteral("mine/run"), s.player(), 0700);
            s.link(QStringLiteral("via"), QStringLiteral("mine"), kStranger);
        })
        << QStringLiteral("mine") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("runtime folder through a link of the player's own")
        << false << QStringLiteral("via/run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("mine"), s.player(), 0755);
            s.dir(QStringLiteral("mine/run"), s.player(), 0700);
            s.link(QStringLiteral("via"), QStringLiteral("mine"), s.player());
        })
        << QStringLiteral("tmp") << QStringLiteral("A") << QStringLiteral("H") << QStringLiteral("mine/run");
    QTest::newRow("no runtime folder, a home open to all")
        << false << QString()
        << Setup([](Scene &s) { s.mode(QStringLiteral("home"), 0777); })
        << QStringLiteral("home") << QStringLiteral("S") << QStringLiteral("S") << QString();
    QTest::newRow("no runtime folder, no home: nothing anyone prepared")
        << false << QString()
        << Setup([](Scene &s) { s.env("HOME", QStringLiteral("missing")); })
        << QStringLiteral("tmp") << QStringLiteral("U") << QStringLiteral("U") << QString();
    QTest::newRow("lock file a link")
        << false << QStringLiteral("run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("run"), s.player(), 0700);
            s.link(QStringLiteral("run/AppMutex.lock"), QStringLiteral("elsewhere"), s.player());
        })
        << QStringLiteral("elsewhere") << QStringLiteral("S") << QStringLiteral("S") << QString();
    QTest::newRow("lock file another user's")
        << true << QStringLiteral("run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("run"), s.player(), 0700);
            s.file(QStringLiteral("run/AppMutex.lock"), kStranger, 0644);
        })
        << QStringLiteral("run/AppMutex.lock") << QStringLiteral("S") << QStringLiteral("S") << QString();
    QTest::newRow("runtime folder of the player's open to others' eyes (0755)")
        << false << QStringLiteral("run")
        << Setup([](Scene &s) { s.dir(QStringLiteral("run"), s.player(), 0755); })
        << QStringLiteral("run") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("runtime folder below a folder its group may write")
        << false << QStringLiteral("shared/run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("shared"), s.player(), 0770);
            s.dir(QStringLiteral("shared/run"), s.player(), 0700);
        })
        << QStringLiteral("shared") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("lock file a dangling link into a folder the player may write")
        << false << QStringLiteral("run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("run"), s.player(), 0700);
            s.link(QStringLiteral("run/AppMutex.lock"), QStringLiteral("home/planted"), s.player());
        })
        << QStringLiteral("home") << QStringLiteral("S") << QStringLiteral("S") << QString();
    QTest::newRow("runtime folder missing: it is not made")
        << false << QStringLiteral("home/run")
        << Setup([](Scene &) {})
        << QStringLiteral("home/run") << QStringLiteral("A") << QStringLiteral("H") << own;
    QTest::newRow("the cache folder a link of the player's own to nothing: nothing is made where it leads")
        << false << QString()
        << Setup([](Scene &s) { s.link(QStringLiteral("home/.cache"), QStringLiteral("home/elsewhere"), s.player()); })
        << QStringLiteral("home") << QStringLiteral("U") << QStringLiteral("U") << QString();
    QTest::newRow("runtime folder in a folder of root's the player may not search, no home")
        << true << QStringLiteral("locked/run")
        << Setup([](Scene &s) {
            s.dir(QStringLiteral("locked"), 0, 0700);
            s.env("HOME", QStringLiteral("missing"));
        })
        << QStringLiteral("locked") << QStringLiteral("U") << QStringLiteral("U") << QString();
    QTest::newRow("runtime folder through a loop of links")
        << false << QStringLiteral("loop/run")
        << Setup([](Scene &s) {
            s.link(QStringLiteral("loop"), QStringLiteral("pool"), s.player());
            s.link(QStringLiteral("pool"), QStringLiteral("loop"), s.player());
        })
        << QStringLiteral("loop") << QStringLiteral("A") << QStringLiteral("H") << own;
    // clang-format on
}

void TestInstanceGuard::aPlaceSomeoneElsePreparedIsNeverUsed()
{
    QFETCH(bool, strangerNeeded);
    QFETCH(QString, runtimeDir);
    QFETCH(Setup, setup);
    QFETCH(QString, prepared);
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, lockIn);
    const bool root = ::geteuid() == 0;
    if (strangerNeeded && !root)
        QSKIP("another user's folders and files can only be made by root");
    const passwd *nobody = root ? ::getpwnam("nobody") : nullptr;
    if (root && !nobody)
        QSKIP("no user \"nobody\" to run the copies as");
    const uid_t player = root ? nobody->pw_uid : ::geteuid();
    const gid_t group = root ? nobody->pw_gid : ::getegid();

    // The player reaches the case's folder, as a player reaches /tmp.
    const QString base = FDir->path();
    QVERIFY(::chmod(QFile::encodeName(base).constData(), 0755) == 0);
    Scene scene(base, player, group);
    scene.dir(QStringLiteral("tmp"), 0, 01777);
    scene.dir(QStringLiteral("home"), player, 0700);
    for (const char *name : {"HOME", "TMPDIR", "XDG_CACHE_HOME"})
        FSaved.insert(name, qEnvironmentVariableIsSet(name) ? qgetenv(name) : QByteArray());
    scene.env("HOME", QStringLiteral("home"));
    scene.env("TMPDIR", QStringLiteral("tmp"));
    qunsetenv("XDG_CACHE_HOME");
    if (runtimeDir.isEmpty())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        scene.env("XDG_RUNTIME_DIR", runtimeDir);
    setup(scene);
    QVERIFY(scene.ok());
    const QStringList before = Listing(scene.path(prepared));

    // Two copies of the player, one after the other: the first holds what it got.
    Children children;
    QString answers;
    for (int copy = 0; copy < 2; ++copy) {
        int results[2];
        QCOMPARE(::pipe(results), 0);
        const pid_t pid = children.spawn([&] {
            ::close(results[0]);
            if (root
                && (::setgroups(0, nullptr) != 0 || ::setresgid(group, group, group) != 0
                    || ::setresuid(player, player, player) != 0))
                return 98;
            const char r = report(InstanceGuard::Acquire(QStringLiteral("AppMutex")));
            if (::write(results[1], &r, 1) != 1)
                return 3;
            if (r == kAcquired)
                ::pause();
            return 0;
        });
        ::close(results[1]);
        QVERIFY(pid > 0);
        char r = '?';
        pollfd p{results[0], POLLIN, 0};
        if (::poll(&p, 1, kBoundMs) != 1 || ::read(results[0], &r, 1) != 1)
            r = '?';
        ::close(results[0]);
        answers += QLatin1Char(r);
    }
    // A: runs holding the guard, H: refused as held, S: refused as unsafe, U: runs unguarded.
    QCOMPARE(answers, first + second);
    QCOMPARE(Listing(scene.path(prepared)), before);
    if (!lockIn.isEmpty()) {
        struct stat st;
        QCOMPARE(::lstat(QFile::encodeName(scene.path(lockIn + QStringLiteral("/AppMutex.lock"))).constData(), &st), 0);
        QVERIFY(S_ISREG(st.st_mode));
        QCOMPARE(st.st_uid, player);
        QCOMPARE(::lstat(QFile::encodeName(scene.path(lockIn)).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }
}

QTEST_GUILESS_MAIN(TestInstanceGuard)
#include "tst_instanceguard_posix.moc"
