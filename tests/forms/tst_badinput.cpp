// Whatever the player picks in the open dialog, the editor says what went wrong in its own
// words and nothing on disk changes.
#include "../support/FaultInjection.h"
#include "../support/GuiFixture.h"
#include "Unit1.h"
#include "ui_Unit1.h"

#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
// Every file below a folder with its bytes (or size, for the large sparse one); the settings
// folder aside.
QMap<QString, QByteArray> snapshot(const QString &dir)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo info(it.next());
        if (info.filePath().startsWith(dir + QStringLiteral("/config")))
            continue;
        files[info.filePath()] =
            info.isFile() && info.size() < (1 << 20) ? ReadFileBytes(info.filePath()) : QByteArray::number(info.size());
    }
    return files;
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
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message"); // %1: the name; empty: the file loads
    QTest::addColumn<QString>("shown");
    const QString cannotOpen = QStringLiteral("ﾌｧｲﾙ %1 は開けません");
    QTest::newRow("cancelled dialog") << "cancel" << cannotOpen << "12345";
    QTest::newRow("missing file") << "missing" << cannotOpen << "12345";
    QTest::newRow("folder") << "folder" << cannotOpen << "12345";
    QTest::newRow("fifo") << "fifo" << cannotOpen << "12345";
    QTest::newRow("device") << "device" << cannotOpen << "12345";
    QTest::newRow("sparse file over 2 GiB")
        << "sparse" << QStringLiteral("ﾒﾓﾘｽﾄﾘｰﾑの拡大中にﾒﾓﾘが足りなくなりました") << "12345";
    QTest::newRow("name not valid UTF-8") << "badutf8" << cannotOpen << "12345";
    QTest::newRow("name longer than allowed") << "long" << cannotOpen << "12345";
    QTest::newRow("name with wildcards") << "wildcard" << cannotOpen << "12345";
    QTest::newRow("another user's link in a sticky folder") << "foreignlink" << cannotOpen << "12345";
    QTest::newRow("empty file") << "empty"
                                << ""
                                << "0";
    QTest::newRow("shorter than the money") << "short"
                                            << ""
                                            << "0";
    QTest::newRow("money cut off by the end") << "straddle"
                                              << ""
                                              << "57";
}

void TestBadInput::open()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QFETCH(QString, shown);
    GuiFixture fix;
    QTemporaryDir &dir = fix.dir;
    ScriptedDialogs &dialogs = fix.dialogs;
    const QString good = dir.filePath(QStringLiteral("SAVE1.H01"));
    WriteFileBytes(good, MakeImage(400025, TForm1::MoneyOffset, 12345));
    QString name = dir.filePath(QStringLiteral("pick.h01"));
    if (kind == "cancel") {
        name.clear();
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(name));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(name).constData(), 0600), 0);
    } else if (kind == "device") {
        name = QStringLiteral("/dev/zero");
    } else if (kind == "sparse") {
        QFile f(name);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(3) << 30));
    } else if (kind == "badutf8") {
        const QByteArray bytes = QFile::encodeName(dir.path())
                                 + "/\xff\xfe"
                                   "save.h01";
        const int fd = ::open(bytes.constData(), O_CREAT | O_WRONLY, 0600);
        QVERIFY(fd >= 0 && ::write(fd, "abcd", 4) == 4);
        ::close(fd);
        name = QFile::decodeName(bytes);
    } else if (kind == "long") {
        name = dir.filePath(QString(300, u'x') + QStringLiteral(".h01"));
    } else if (kind == "wildcard") {
        name = dir.filePath(QStringLiteral("SAVE*.H01"));
    } else if (kind == "foreignlink") {
        // As the kernel's protected_symlinks rule has it, whatever this machine's setting.
        if (::geteuid() != 0)
            QSKIP("a link owned by another user needs root to set up");
        const QString shared = dir.filePath(QStringLiteral("shared"));
        QVERIFY(QDir().mkdir(shared));
        QCOMPARE(::chmod(QFile::encodeName(shared).constData(), 01777), 0);
        name = shared + QStringLiteral("/SAVE2.H01");
        QVERIFY(QFile::link(good, name));
        QCOMPARE(::lchown(QFile::encodeName(name).constData(), 65533, 65533), 0);
    } else if (kind == "empty") {
        WriteFileBytes(name, QByteArray());
    } else if (kind == "short") {
        WriteFileBytes(name, MakeImage(100));
    } else if (kind == "straddle") {
        WriteFileBytes(name, MakeImage(TForm1::MoneyOffset + 1, TForm1::MoneyOffset, 57));
    }
    const auto before = snapshot(dir.path());

    TForm1 form(nullptr);
    form.show();
    dialogs.setNextFileName(good);
    form.ui->Button1->click();
    dialogs.setNextFileName(name);
    form.ui->Button1->click();

    if (message.isEmpty()) {
        QCOMPARE(dialogs.texts(), QStringList());
    } else {
        QCOMPARE(dialogs.texts(), QStringList{message.contains(u'%') ? message.arg(name) : message});
        form.ui->Button3->click(); // the earlier file is not written under this name
        QCOMPARE(dialogs.texts().size(), 2);
    }
    QCOMPARE(form.ui->Edit1->text(), shown);
    QVERIFY(form.ui->TabControl1->isVisible());
    QCOMPARE(snapshot(dir.path()), before);
    if (kind == "badutf8") // QTemporaryDir cannot spell this name to remove it
        ::unlink((QFile::encodeName(dir.path())
                  + "/\xff\xfe"
                    "save.h01")
                     .constData());
}

QTEST_MAIN(TestBadInput)
#include "tst_badinput.moc"
