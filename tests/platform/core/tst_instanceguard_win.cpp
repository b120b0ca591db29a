#include "platform/core/InstanceGuard.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

#include <qt_windows.h>

#include <sddl.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {
// Set in the environment of a copy of this program: the name of the guard it takes. It writes
// 'R' once it waits for the start (when told to), then what it got: A acquired, H held
// elsewhere, S unsafe, U unavailable; a copy that acquired holds the guard until it is killed.
const char kChildVariable[] = "MORVELLA_GUARD_CHILD";
// Set beside it: the name of an event the copy waits for before it takes the guard.
const char kStartVariable[] = "MORVELLA_GUARD_START";
// A bound no healthy run comes near.
constexpr int kBoundMs = 30000;

const wchar_t *Wide(const QString &text)
{
    return reinterpret_cast<const wchar_t *>(text.utf16());
}

char Letter(InstanceGuard::Result result)
{
    switch (result) {
    case InstanceGuard::Acquired:
        return 'A';
    case InstanceGuard::HeldElsewhere:
        return 'H';
    case InstanceGuard::Unsafe:
        return 'S';
    case InstanceGuard::Unavailable:
        break;
    }
    return 'U';
}

int Child(const QString &name)
{
    if (const QString start = qEnvironmentVariable(kStartVariable); !start.isEmpty()) {
        const HANDLE event = ::OpenEventW(SYNCHRONIZE, FALSE, Wide(start));
        std::fputc('R', stdout);
        std::fflush(stdout);
        if (!event || ::WaitForSingleObject(event, kBoundMs) != WAIT_OBJECT_0)
            return 3;
    }
    const char letter = Letter(InstanceGuard::Acquire(name));
    std::fputc(letter, stdout);
    std::fflush(stdout);
    if (letter == 'A')
        ::Sleep(INFINITE);
    return 0;
}

// The copies a case started: each is killed when the case ends, on every path.
class Copies
{
public:
    ~Copies()
    {
        for (const auto &copy : FCopies)
            Kill(copy.get());
    }

    QProcess *Start(const QString &name, const QString &start = QString())
    {
        auto copy = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kChildVariable), name);
        env.insert(QString::fromLatin1(kStartVariable), start);
        copy->setProcessEnvironment(env);
        copy->start(QCoreApplication::applicationFilePath(), {});
        FCopies.push_back(std::move(copy));
        return FCopies.back().get();
    }

    // The next letter a copy writes; '?' when it writes none within the bound.
    static char Next(QProcess *copy)
    {
        char letter = '?';
        if ((copy->bytesAvailable() > 0 || copy->waitForReadyRead(kBoundMs)) && copy->getChar(&letter))
            return letter;
        return '?';
    }

    // Whether a copy ended by itself, well.
    static bool Ended(QProcess *copy)
    {
        return (copy->state() == QProcess::NotRunning || copy->waitForFinished(kBoundMs))
               && copy->exitStatus() == QProcess::NormalExit && copy->exitCode() == 0;
    }

    static void Kill(QProcess *copy)
    {
        copy->kill();
        copy->waitForFinished(kBoundMs);
    }

private:
    std::vector<std::unique_ptr<QProcess>> FCopies;
};

// What stands at the guard's name before a copy takes it; false when it could not be arranged.
// The handles it leaves in held are closed when the case ends.
using Arrange = std::function<bool(const QString &name, Copies &copies, QList<HANDLE> &held)>;

namespace Before {
bool Nothing(const QString &, Copies &, QList<HANDLE> &)
{
    return true;
}

bool ARunningCopy(const QString &name, Copies &copies, QList<HANDLE> &)
{
    return Copies::Next(copies.Start(name)) == 'A';
}

bool ACopyKilled(const QString &name, Copies &copies, QList<HANDLE> &)
{
    QProcess *holder = copies.Start(name);
    const bool held = Copies::Next(holder) == 'A';
    Copies::Kill(holder);
    return held;
}

// Made by another program with an access list that lets nobody in.
bool AMutexShuttingTheUserOut(const QString &name, Copies &, QList<HANDLE> &held)
{
    SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P", SDDL_REVISION_1,
                                                                &attributes.lpSecurityDescriptor, nullptr))
        return false;
    held << ::CreateMutexW(&attributes, FALSE, Wide(name));
    const DWORD error = ::GetLastError();
    ::LocalFree(attributes.lpSecurityDescriptor);
    return held.constLast() && error != ERROR_ALREADY_EXISTS;
}

bool AnEventOfThatName(const QString &name, Copies &, QList<HANDLE> &held)
{
    held << ::CreateEventW(nullptr, TRUE, FALSE, Wide(name));
    return held.constLast() != nullptr;
}

bool ASemaphoreOfThatName(const QString &name, Copies &, QList<HANDLE> &held)
{
    held << ::CreateSemaphoreW(nullptr, 1, 1, Wide(name));
    return held.constLast() != nullptr;
}
} // namespace Before
} // namespace

Q_DECLARE_METATYPE(Arrange)

class TestInstanceGuard : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void twentyAtTheSameInstant();
    void whatStandsAtTheName_data();
    void whatStandsAtTheName();
    void noLockFile();

private:
    QString FName;
};

void TestInstanceGuard::init()
{
    // Each case a name of its own, so that nothing one left can decide the next.
    static int cases = 0;
    FName = QStringLiteral("AppMutex-test-%1-%2").arg(::GetCurrentProcessId()).arg(++cases);
}

// Twenty copies released together: one holds the guard, the others see it held; once the holder
// is killed, the next copy takes it.
void TestInstanceGuard::twentyAtTheSameInstant()
{
    const QString start = FName + QStringLiteral("-start");
    const HANDLE go = ::CreateEventW(nullptr, TRUE, FALSE, Wide(start));
    QVERIFY(go);
    const auto closeGo = qScopeGuard([go] { ::CloseHandle(go); });
    Copies copies;
    QList<QProcess *> started;
    for (int i = 0; i < 20; ++i)
        started << copies.Start(FName, start);
    for (QProcess *copy : std::as_const(started))
        QCOMPARE(Copies::Next(copy), 'R');
    QVERIFY(::SetEvent(go));
    QString answers;
    QProcess *holder = nullptr;
    for (QProcess *copy : std::as_const(started)) {
        const char letter = Copies::Next(copy);
        answers += QLatin1Char(letter);
        if (letter == 'A')
            holder = copy;
    }
    QCOMPARE(answers.count(u'A'), 1);
    QCOMPARE(answers.count(u'H'), 19);
    for (QProcess *copy : std::as_const(started))
        if (copy != holder)
            QVERIFY(Copies::Ended(copy));
    QCOMPARE(holder->state(), QProcess::Running);
    Copies::Kill(holder);
    QCOMPARE(Copies::Next(copies.Start(FName)), 'A');
}

// A copy of the program, and then this process, take the guard with something at its name.
void TestInstanceGuard::whatStandsAtTheName_data()
{
    QTest::addColumn<Arrange>("before");
    QTest::addColumn<char>("copy");
    // clang-format off
    QTest::newRow("nothing")                              << Arrange(Before::Nothing)                  << 'A';
    QTest::newRow("a running copy")                       << Arrange(Before::ARunningCopy)             << 'H';
    QTest::newRow("a copy killed while it held it")       << Arrange(Before::ACopyKilled)              << 'A';
    // What a normal copy meets while an elevated copy runs: a copy does run.
    QTest::newRow("a mutex whose access list shuts the user out") << Arrange(Before::AMutexShuttingTheUserOut) << 'H';
    // A generic name another program uses for something else: no guard, and the editor runs.
    QTest::newRow("an event of that name")                << Arrange(Before::AnEventOfThatName)        << 'U';
    QTest::newRow("a semaphore of that name")             << Arrange(Before::ASemaphoreOfThatName)     << 'U';
    // clang-format on
}

void TestInstanceGuard::whatStandsAtTheName()
{
    QFETCH(Arrange, before);
    QFETCH(char, copy);
    Copies copies;
    QList<HANDLE> held;
    const auto close = qScopeGuard([&held] {
        for (const HANDLE handle : std::as_const(held))
            if (handle)
                ::CloseHandle(handle);
    });
    QVERIFY2(before(FName, copies, held), "the case could not be arranged");
    QProcess *taker = copies.Start(FName);
    QCOMPARE(Copies::Next(taker), copy);
    // While that copy runs (or holds nothing), this process gets what a further copy would.
    const char again = copy == 'A' ? 'H' : copy;
    QCOMPARE(Letter(InstanceGuard::Acquire(FName)), again);
}

void TestInstanceGuard::noLockFile()
{
    QCOMPARE(InstanceGuard::LockFilePath(FName), QString());
}

int main(int argc, char *argv[])
{
    if (const QString name = qEnvironmentVariable(kChildVariable); !name.isEmpty())
        return Child(name);
    QCoreApplication app(argc, argv);
    TestInstanceGuard test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_instanceguard_win.moc"
