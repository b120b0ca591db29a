// Whatever the player picks in the open dialog, the editor says what went wrong in its own
// words and nothing on disk changes.
#include "forms/Unit1.h"
#include "forms/ui_Unit1.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/SaveFacts.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using Pick = Pick;
Q_DECLARE_METATYPE(Pick)

namespace {
#ifdef Q_OS_WIN
// Another program's hold on the pick, for one case.
std::unique_ptr<HeldWithoutSharing> g_held;
std::unique_ptr<HeldByAnotherProgram> g_program;
#endif
const QByteArray kBadUtf8 = "/\xff\xfe"
                            "save.h01";

// What a pick returns when only root can make it.
const QString kNeedsRoot = QStringLiteral("needs root");

QString pickName(const QTemporaryDir &dir)
{
    return Picks::Name(dir);
}

QString writePick(const QTemporaryDir &dir, const QByteArray &bytes)
{
    WriteFileBytes(pickName(dir), bytes);
    return pickName(dir);
}
} // namespace

class TestBadInput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void open_data();
    void open();
};

void TestBadInput::open_data()
{
    using namespace SaveFacts;
    QTest::addColumn<Pick>("pick");
    QTest::addColumn<QString>("message"); // %1: the name; empty: the file loads
    QTest::addColumn<QString>("shown");
    const Pick cancel = [](const QTemporaryDir &) { return QString(); };
    const Pick missing = Picks::Missing;
    const Pick folder = Picks::Folder;
    const Pick device = Picks::Device;
    const Pick sparse = [](const QTemporaryDir &d) {
        QFile f(pickName(d));
        return f.open(QIODevice::WriteOnly) && f.resize(qint64(3) << 30) ? pickName(d) : QString();
    };
#ifndef Q_OS_WIN
    const Pick fifo = Picks::Fifo;
    const Pick badUtf8 = [](const QTemporaryDir &d) {
        const QByteArray bytes = QFile::encodeName(d.path()) + kBadUtf8;
        const int fd = ::open(bytes.constData(), O_CREAT | O_WRONLY, 0600);
        const bool written = fd >= 0 && ::write(fd, "abcd", 4) == 4;
        ::close(fd);
        return written ? QFile::decodeName(bytes) : QString();
    };
#endif
    const Pick tooLong = [](const QTemporaryDir &d) { return d.filePath(QString(300, u'x') + QStringLiteral(".h01")); };
    const Pick wildcard = [](const QTemporaryDir &d) { return d.filePath(QStringLiteral("SAVE*.H01")); };
    const Pick empty = [](const QTemporaryDir &d) { return writePick(d, QByteArray()); };
    const Pick shortFile = [](const QTemporaryDir &d) { return writePick(d, MakeImage(100)); };
    const Pick straddle = [](const QTemporaryDir &d) {
        return writePick(d, MakeImage(MoneyOffset + 1, MoneyOffset, 57));
    };
#ifdef Q_OS_WIN
    const Pick heldOpen = [](const QTemporaryDir &d) {
        const QString name = writePick(d, MakeImage(SaveFacts::SampleSize, MoneyOffset, 7));
        g_held = std::make_unique<HeldWithoutSharing>(name);
        return g_held->held() ? name : QString();
    };
    // A game that keeps its save open, sharing it with everyone: for writing it is never loaded
    // (its next save could land in the middle of the editor's), for reading it is.
    const auto heldBy = [](bool writing) -> Pick {
        return [writing](const QTemporaryDir &d) {
            const QString name = writePick(d, MakeImage(SaveFacts::SampleSize, MoneyOffset, 7));
            g_program = std::make_unique<HeldByAnotherProgram>(name, writing);
            return g_program->held() ? name : QString();
        };
    };
    const Pick heldForWriting = heldBy(true);
    const Pick heldForReading = heldBy(false);
#else
    // As the kernel's protected_symlinks rule has it, whatever this machine's setting.
    const Pick foreignLink = [](const QTemporaryDir &d) {
        if (::geteuid() != 0)
            return kNeedsRoot;
        const QString shared = d.filePath(QStringLiteral("shared"));
        const QString link = shared + QStringLiteral("/SAVE2.H01");
        const bool made = QDir().mkdir(shared) && ::chmod(QFile::encodeName(shared).constData(), 01777) == 0
                          && QFile::link(d.filePath(QStringLiteral("SAVE1.H01")), link)
                          && ::lchown(QFile::encodeName(link).constData(), 65533, 65533) == 0;
        return made ? link : QString();
    };
#endif
    // clang-format off
    QTest::newRow("cancelled dialog")          << cancel    << CannotOpen  << "12345";
    QTest::newRow("missing file")              << missing   << CannotOpen  << "12345";
    QTest::newRow("folder")                    << folder    << CannotOpen  << "12345";
    QTest::newRow("device")                    << device    << CannotOpen  << "12345";
    QTest::newRow("sparse file over 2 GiB")    << sparse    << OutOfMemory << "12345";
    QTest::newRow("name longer than allowed")  << tooLong   << CannotOpen  << "12345";
    QTest::newRow("name with wildcards")       << wildcard  << CannotOpen  << "12345";
#ifdef Q_OS_WIN
    QTest::newRow("held open without sharing") << heldOpen  << CannotOpen  << "12345";
    QTest::newRow("held open for writing by another program") << heldForWriting << CannotOpen << "12345";
    QTest::newRow("held open for reading by another program") << heldForReading << QString() << "7";
#else
    QTest::newRow("fifo")                      << fifo      << CannotOpen  << "12345";
    QTest::newRow("name not valid UTF-8")      << badUtf8   << CannotOpen  << "12345";
    QTest::newRow("another user's link in a sticky folder") << foreignLink << CannotOpen << "12345";
#endif
    QTest::newRow("empty file")                << empty     << QString()   << "0";
    QTest::newRow("shorter than the money")    << shortFile << QString()   << "0";
    QTest::newRow("money cut off by the end")  << straddle  << QString()   << "57";
    // clang-format on
}

void TestBadInput::open()
{
    QFETCH(Pick, pick);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    GuiFixture fix;
    QTemporaryDir &dir = fix.dir;
    ScriptedDialogs &dialogs = fix.dialogs;
    const QString good = dir.filePath(QStringLiteral("SAVE1.H01"));
    WriteFileBytes(good, MakeImage(SaveFacts::SampleSize, SaveFacts::MoneyOffset, 12345));
    const QString name = pick(dir);
    if (name == kNeedsRoot)
        QSKIP("a link owned by another user needs root to set up");
    QVERIFY2(!name.isEmpty() || QTest::currentDataTag() == QByteArray("cancelled dialog"), "the setup failed");
    const auto before = SnapshotTree(dir.path(), dir.filePath(QStringLiteral("config")));

    TForm1 form(nullptr);
    form.show();
    dialogs.setNextFileName(good);
    form.ui->Button1->click();
    dialogs.setNextFileName(name);
    form.ui->Button1->click();

    if (message.isEmpty()) {
        QCOMPARE(dialogs.texts(), QStringList());
    } else {
        form.ui->Button3->click(); // the earlier file is not written under this name
        const QString says = message.contains(u'%') ? message.arg(name) : message;
        QCOMPARE(dialogs.texts(), (QStringList{says, SaveFacts::Refused}));
    }
    QCOMPARE(form.ui->Edit1->text(), shown);
    QVERIFY(form.ui->TabControl1->isVisible());
    QCOMPARE(SnapshotTree(dir.path(), dir.filePath(QStringLiteral("config"))), before);
#ifdef Q_OS_WIN
    g_held.reset();
    g_program.reset();
#else
    // QTemporaryDir cannot spell this name to remove it.
    ::unlink((QFile::encodeName(dir.path()) + kBadUtf8).constData());
#endif
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
