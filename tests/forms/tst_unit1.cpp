#include "components/voqfileio.h"
#include "forms/Unit1.h"
#include "forms/ui_Unit1.h"
#include "platform/core/CodePage.h"
#include "platform/core/FileIO.h"
#include "platform/core/FileIOTesting.h"
#include "platform/gui/Forms.h"
#include "tests/support/FaultInjection.h"
#include "tests/support/GuiFixture.h"
#include "tests/support/SaveFacts.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyleOptionSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QXmlStreamReader>

#ifndef Q_OS_WIN
#include <cstdio>
#include <unistd.h>
#endif

using namespace SaveFacts;

namespace {
#ifdef Q_OS_WIN
const char kNoPosixRename[] = "Wine 8 has no POSIX rename (FileRenameInformationEx), and its old rename replaces no "
                              "file held open";
#endif
const QString kChangedBox = QStringLiteral("ファイル %1 は読み込んだ後にほかのプログラムによって変更されています。"
                                           "上書きしますか？");

// What another program does to the save between its load and the write.
using Meanwhile = std::function<void(const QString &save)>;
} // namespace

Q_DECLARE_METATYPE(Meanwhile)
Q_DECLARE_METATYPE(FileIOTesting::WriteStep)

class TestUnit1 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void startState();
    void layout_data();
    void layout();
    void loadShowsMoney_data();
    void loadShowsMoney();
    void cancelKeepsEarlierFileAndRefusesWrite();
    void leavingTheEditBox_data();
    void leavingTheEditBox();
    void windowLosingFocusDoesNotLeaveTheEditBox();
    void clearShowsImageValue();
    void writeChangesOnlyTheMoney_data();
    void writeChangesOnlyTheMoney();
    void writeOfNoNumberChangesNothing();
    void twoWritesLeaveBackupOfFirst();
    void twoSavesGetTheirOwnBackups();
    void changedSinceLoading_data();
    void changedSinceLoading();
    void changedWhileWriting_data();
    void changedWhileWriting();
    void quietTriesBeforeAsking();
    void gameSavesWhileAsked();
    void nameWithTrailingBlankBacksUpItself();
    void writeAfterCancelMakesNoBackup();
#ifdef Q_OS_WIN
    void virtualStoreCopy_data();
    void virtualStoreCopy();
#endif
    void writeFailureShowsMessage_data();
    void writeFailureShowsMessage();
    void exitAsks_data();
    void exitAsks();
    void closeBoxAsksNothing();
    void help();
    void helpWindowPlacedAndReadable();
    void everyTextEncodesToShiftJis();

private:
    QString savePath() const
    {
        return FFix->dir.filePath(QStringLiteral("SAVE1.H01"));
    }
    void openForm();
    void load(const QString &name);
    void leaveEditWith(const QString &text);

    std::unique_ptr<GuiFixture> FFix;
    std::unique_ptr<TForm1> FForm;
};

void TestUnit1::init()
{
    FFix = std::make_unique<GuiFixture>();
    WriteFileBytes(savePath(), MakeImage(SampleSize, MoneyOffset, 12345));
}

void TestUnit1::cleanup()
{
    FForm.reset();
    FFix.reset();
}

void TestUnit1::openForm()
{
    FForm = std::make_unique<TForm1>(nullptr);
    FForm->show();
    FForm->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(FForm.get()));
}

void TestUnit1::load(const QString &name)
{
    FFix->dialogs.setNextFileName(name);
    FForm->ui->Button1->click();
}

// Types into the edit box and moves the focus on to the next control, as Tab does.
void TestUnit1::leaveEditWith(const QString &text)
{
    FForm->ui->Edit1->setFocus(Qt::TabFocusReason);
    FForm->ui->Edit1->setText(text);
    FForm->ui->Button1->setFocus(Qt::TabFocusReason);
}

void TestUnit1::startState()
{
    openForm();
    QCOMPARE(FForm->windowTitle(), QStringLiteral("Morvella"));
    QVERIFY(FForm->ui->TabControl1->isHidden());
    QVERIFY(!FForm->ui->Button2->isEnabled());
    QVERIFY(!FForm->ui->Button3->isEnabled());
    QVERIFY(FForm->ui->Button1->isEnabled());
    QCOMPARE(FForm->ui->StatusBar1->PanelText(), QString());
    QCOMPARE(FForm->ui->Edit1->text(), QStringLiteral("0"));
    QCOMPARE(FForm->size(), QSize(347, 433));
    QCOMPARE(FForm->OpenDialog1->Filter(), QStringLiteral("ｾｰﾌﾞﾃﾞｰﾀ（*.H*）|*.h*"));
    QCOMPARE(FForm->VoqFileDump1->parent(), FForm.get());
    QCOMPARE(FForm->VoqFileDump1->Offset(), 0);
    QVERIFY(FFix->dialogs.shown.isEmpty());
}

void TestUnit1::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("bold");
    // clang-format off
    QTest::newRow("GroupBox1")   << "GroupBox1"   << QRect(16, 8, 313, 153)  << "エディット画面" << 11 << true;
    QTest::newRow("TabControl1") << "TabControl1" << QRect(16, 24, 281, 113) << ""               << 11 << true;
    QTest::newRow("Label1")      << "Label1"      << QRect(32, 48, 49, 15)   << "所持金"         << 11 << true;
    QTest::newRow("Edit1")       << "Edit1"       << QRect(112, 40, 121, 23) << "0"              << 11 << true;
    // clang-format on
    const QStringList captions = {"ファイル読み込み", "クリアー",         "ファイル書き込み",
                                  "Ｈｅｌｐ．．．",   "Ａｂｏｕｔ．．．", "終了"};
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("Button%1").arg(i + 1);
        QTest::newRow(qPrintable(name)) << name << QRect(32, 176 + 40 * i, 281, 25) << captions.at(i) << 12 << true;
    }
    QTest::newRow("StatusBar1") << "StatusBar1" << QRect(0, 414, 347, 19) << "" << 9 << false;
}

void TestUnit1::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, text);
    QFETCH(int, pointSize);
    QFETCH(bool, bold);
    openForm();
    auto *w = FForm->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    const QVariant shown = w->property("text").isValid() ? w->property("text") : w->property("title");
    QCOMPARE(shown.toString(), text);
    QCOMPARE(w->font().family(), QStringLiteral("ＭＳ Ｐゴシック"));
    QCOMPARE(w->font().pointSize(), pointSize);
    QCOMPARE(w->font().bold(), bold);
    if (auto *button = qobject_cast<QPushButton *>(w))
        QVERIFY(!button->isDefault() && !button->autoDefault());
}

void TestUnit1::loadShowsMoney_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    // clang-format off
    QTest::newRow("12345")             << QByteArray::fromHex("39300000") << "12345";
    QTest::newRow("minus one")         << QByteArray::fromHex("ffffffff") << "-1";
    QTest::newRow("out of range kept") << QByteArray::fromHex("fbffffff") << "-5";
    // clang-format on
}

void TestUnit1::loadShowsMoney()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QByteArray image = MakeImage(SampleSize);
    image.replace(MoneyOffset, 4, bytes);
    WriteFileBytes(savePath(), image);
    openForm();
    load(savePath());
    QVERIFY(FForm->ui->TabControl1->isVisible());
    QVERIFY(FForm->ui->Button2->isEnabled() && FForm->ui->Button3->isEnabled());
    QCOMPARE(FForm->ui->Edit1->text(), shown);
    QCOMPARE(FForm->ui->StatusBar1->PanelText(), savePath());
    QVERIFY(FFix->dialogs.texts().isEmpty());
#ifdef Q_OS_WIN
    QCOMPARE(FFix->dialogs.shown.constFirst().text, QStringLiteral("ｾｰﾌﾞﾃﾞｰﾀ（*.H*） (*.h*)"));
#else
    QCOMPARE(FFix->dialogs.shown.constFirst().text, QStringLiteral("ｾｰﾌﾞﾃﾞｰﾀ（*.H*） (*.[hH]*)"));
#endif
}

void TestUnit1::cancelKeepsEarlierFileAndRefusesWrite()
{
    openForm();
    load(savePath());
    load(QString());
    QCOMPARE(FForm->ui->StatusBar1->PanelText(), QString());
    QCOMPARE(FFix->dialogs.texts(), QStringList{CannotOpen.arg(QString())});
    QCOMPARE(FFix->dialogs.shown.constLast().caption, QStringLiteral("tst_unit1")); // from the program file's name
    QVERIFY(FForm->ui->TabControl1->isVisible());
    QVERIFY(FForm->ui->Button3->isEnabled());
    QCOMPARE(FForm->ui->Edit1->text(), QStringLiteral("12345"));

    const QString other = FFix->dir.filePath(QStringLiteral("OTHER.H02"));
    load(other);
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts().constLast(), Refused);
    QVERIFY(!QFileInfo::exists(other));
    QCOMPARE(FilesIn(FFix->dir.path()), QStringList{QStringLiteral("SAVE1.H01")});
    QCOMPARE(ReadFileBytes(savePath()), MakeImage(SampleSize, MoneyOffset, 12345));

    load(savePath());
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts().constLast(), Written);
}

void TestUnit1::leavingTheEditBox_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("message"); // empty: none
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("flags");
    QTest::addColumn<QString>("left");
    const QString title = QStringLiteral("tst_unit1"); // from the program file's name
    const int info = 0x40, stop = 0x10;                // OK alone, with the icon
    // clang-format off
    QTest::newRow("top of range")      << "99999999"  << ""                        << ""           << 0    << "99999999";
    QTest::newRow("zero")              << "0"         << ""                        << ""           << 0    << "0";
    QTest::newRow("above range")       << "100000000" << RangeBox                  << RangeCaption << info << "0";
    QTest::newRow("negative")          << "-1"        << RangeBox                  << RangeCaption << info << "0";
    QTest::newRow("blanks kept")       << " 42 "      << ""                        << ""           << 0    << " 42 ";
    QTest::newRow("hex kept")          << "$10"       << ""                        << ""           << 0    << "$10";
    QTest::newRow("empty")             << ""          << NotAnInteger.arg("")      << title        << stop << "";
    QTest::newRow("not a number")      << "12a"       << NotAnInteger.arg("12a")   << title        << stop << "12a";
    QTest::newRow("full-width digits") << "１２"      << NotAnInteger.arg(u"１２") << title        << stop << "１２";
    // clang-format on
}

void TestUnit1::leavingTheEditBox()
{
    QFETCH(QString, typed);
    QFETCH(QString, message);
    QFETCH(QString, caption);
    QFETCH(int, flags);
    QFETCH(QString, left);
    openForm();
    load(savePath());
    leaveEditWith(typed);
    QCOMPARE(FFix->dialogs.texts(), message.isEmpty() ? QStringList() : QStringList{message});
    if (!message.isEmpty()) {
        QCOMPARE(FFix->dialogs.shown.constLast().caption, caption);
        QCOMPARE(FFix->dialogs.shown.constLast().flags, flags);
    }
    QCOMPARE(FForm->ui->Edit1->text(), left);
}

void TestUnit1::windowLosingFocusDoesNotLeaveTheEditBox()
{
    openForm();
    load(savePath());
    FForm->ui->Edit1->setFocus(Qt::TabFocusReason);
    FForm->ui->Edit1->setText(QStringLiteral("12a"));
    // Another window whose own control takes the focus: the edit box loses it, but not to a
    // control of its window.
    QWidget other;
    auto *field = new QLineEdit(&other);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    field->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(field->hasFocus());
    QVERIFY(!FForm->ui->Edit1->hasFocus());
    QVERIFY(FFix->dialogs.texts().isEmpty());
    QCOMPARE(FForm->ui->Edit1->text(), QStringLiteral("12a"));
}

void TestUnit1::clearShowsImageValue()
{
    openForm();
    load(savePath());
    FForm->ui->Edit1->setText(QStringLiteral("777"));
    FForm->ui->Button2->click();
    QCOMPARE(FForm->ui->Edit1->text(), QStringLiteral("12345"));
}

void TestUnit1::writeChangesOnlyTheMoney_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QByteArray>("stored");
    // clang-format off
    QTest::newRow("untouched")    << ""         << QByteArray::fromHex("39300000");
    QTest::newRow("top of range") << "99999999" << QByteArray::fromHex("ffe0f505");
    QTest::newRow("blanks")       << " 42 "     << QByteArray::fromHex("2a000000");
    QTest::newRow("hex")          << "$10"      << QByteArray::fromHex("10000000");
    // clang-format on
}

void TestUnit1::writeChangesOnlyTheMoney()
{
    QFETCH(QString, typed);
    QFETCH(QByteArray, stored);
    const QByteArray before = ReadFileBytes(savePath());
    openForm();
    load(savePath());
    if (!typed.isEmpty())
        FForm->ui->Edit1->setText(typed);
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts(), QStringList{Written});
    QByteArray expected = before;
    expected.replace(MoneyOffset, 4, stored);
    QCOMPARE(ReadFileBytes(savePath()), expected);
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))), before);
    QCOMPARE(FForm->ui->Edit1->text(), typed.isEmpty() ? QStringLiteral("12345") : typed);
}

void TestUnit1::writeOfNoNumberChangesNothing()
{
    const QByteArray before = ReadFileBytes(savePath());
    WriteFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK")), "the only good backup");
    openForm();
    load(savePath());
    FForm->ui->Edit1->setText(QStringLiteral("12a"));
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts(), QStringList{NotAnInteger.arg(QStringLiteral("12a"))});
    QCOMPARE(ReadFileBytes(savePath()), before);
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))), QByteArray("the only good backup"));
}

void TestUnit1::twoWritesLeaveBackupOfFirst()
{
    openForm();
    load(savePath());
    FForm->ui->Edit1->setText(QStringLiteral("1"));
    FForm->ui->Button3->click();
    const QByteArray afterFirst = ReadFileBytes(savePath());
    FForm->ui->Edit1->setText(QStringLiteral("2"));
    FForm->ui->Button3->click();
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))), afterFirst);
    QCOMPARE(ReadFileBytes(savePath()), MakeImage(SampleSize, MoneyOffset, 2));
    QCOMPARE(FilesIn(FFix->dir.path()), (QStringList{QStringLiteral("SAVE1.BAK"), QStringLiteral("SAVE1.H01")}));
    QCOMPARE(FFix->dialogs.texts(), (QStringList{Written, Written})); // its own write is no change
}

// The backup's name is derived afresh for each write.
void TestUnit1::twoSavesGetTheirOwnBackups()
{
    const QString second = FFix->dir.filePath(QStringLiteral("GAME2.H02"));
    WriteFileBytes(second, MakeImage(SampleSize, MoneyOffset, 2));
    openForm();
    load(savePath());
    FForm->ui->Button3->click();
    load(second);
    FForm->ui->Button3->click();
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))), MakeImage(SampleSize, MoneyOffset, 12345));
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("GAME2.BAK"))), MakeImage(SampleSize, MoneyOffset, 2));
}

void TestUnit1::changedSinceLoading_data()
{
    QTest::addColumn<Meanwhile>("game");
    QTest::addColumn<int>("answer"); // 0: nothing is asked
    QTest::addColumn<QByteArray>("save");
    QTest::addColumn<QByteArray>("backup"); // empty: none
    const QByteArray loaded = MakeImage(SampleSize, MoneyOffset, 12345);
    const QByteArray written = MakeImage(SampleSize, MoneyOffset, 1);
    QByteArray progress = MakeImage(SampleSize, MoneyOffset, 555);
    progress[7] = 'g';
    const Meanwhile rewrite = [progress](const QString &save) {
        WriteFileBytes(save + QStringLiteral(".new"), progress);
        QVERIFY(RenameOver(save + QStringLiteral(".new"), save));
    };
    // Same size, same modification time, same file: only the bytes tell.
    const Meanwhile inPlace = [progress](const QString &save) {
        FileTimes times;
        QVERIFY(TimesOf(save, times));
        WriteFileBytes(save, progress);
        QVERIFY(SetTimes(save, times));
    };
    const Meanwhile copy = [loaded](const QString &save) {
        WriteFileBytes(save + QStringLiteral(".new"), loaded);
        QVERIFY(RenameOver(save + QStringLiteral(".new"), save));
    };
    const Meanwhile touch = [](const QString &save) { QVERIFY(SetModifiedSeconds(save, 1000000000)); };
    const Meanwhile remove = [](const QString &save) { QVERIFY(QFile::remove(save)); };
    const Meanwhile nothing = [](const QString &) {};
    // clang-format off
    QTest::newRow("the game wrote it, Yes") << rewrite << int(IDYES) << written << progress;
    QTest::newRow("the game wrote it, No") << rewrite << int(IDNO) << progress << QByteArray();
    QTest::newRow("the game wrote it in place, No") << inPlace << int(IDNO) << progress << QByteArray();
    QTest::newRow("deleted since loading") << remove << 0 << written << QByteArray();
    QTest::newRow("the same bytes renamed over it") << copy << 0 << written << loaded;
    QTest::newRow("only touched") << touch << 0 << written << loaded;
    QTest::newRow("unchanged") << nothing << 0 << written << loaded;
    // clang-format on
}

void TestUnit1::changedSinceLoading()
{
    QFETCH(Meanwhile, game);
    QFETCH(int, answer);
    QFETCH(QByteArray, save);
    QFETCH(QByteArray, backup);
#ifdef Q_OS_WIN
    // Yes writes over a file with other bytes than those loaded, held open by the write's check.
    if (answer == IDYES && RunningOnWine())
        QSKIP(kNoPosixRename);
#endif
    openForm();
    load(savePath());
    FForm->ui->Edit1->setText(QStringLiteral("1"));
    game(savePath());
    if (answer)
        FFix->dialogs.setNextAnswer(answer);
    FForm->ui->Button3->click();
    QStringList texts{Written};
    if (answer) {
        const auto &box = FFix->dialogs.shown.at(1);
        QCOMPARE(box.kind, QStringLiteral("box"));
        QCOMPARE(box.caption, QStringLiteral("上書き確認"));
        QCOMPARE(box.flags, 0x124); // Yes and No, a question, No the default
        texts = QStringList{kChangedBox.arg(savePath())};
        if (answer == IDYES)
            texts << Written;
    }
    QCOMPARE(FFix->dialogs.texts(), texts);
    QCOMPARE(ReadFileBytes(savePath()), save);
    const QString bak = FFix->dir.filePath(QStringLiteral("SAVE1.BAK"));
    QCOMPARE(QFileInfo::exists(bak), !backup.isEmpty());
    if (!backup.isEmpty())
        QCOMPARE(ReadFileBytes(bak), backup);
}

// "SAVE1.H01 " is another file than "SAVE1.H01": the backup is of the one written.
namespace {
// Another program acting once, at the given step of the write the test makes.
Meanwhile g_whileWriting;
FileIOTesting::WriteStep g_actAt;
int g_actOnOccurrence = 0;
bool g_actEveryTime = false; // at every occurrence of the step
void actWhileWriting(FileIOTesting::WriteStep step)
{
    if (step == g_actAt && (g_actEveryTime || --g_actOnOccurrence == 0))
        g_whileWriting(QString());
}

// Whether a file renamed over another that is held open, as the editor holds the save it writes,
// replaces it: asked of the system before a test has the game save during a write.
bool RenameReplacesHeldFile(const QString &dir)
{
    if (!QDir().mkpath(dir))
        return false;
    const QString held = dir + QStringLiteral("/held");
    WriteFileBytes(held, "old");
    WriteFileBytes(held + QStringLiteral(".new"), "new");
    bool replaced = false;
    {
        const OpenedFile open = OpenFileForReading(held);
        replaced = RenameOver(held + QStringLiteral(".new"), held);
    }
    const bool done = replaced && ReadFileBytes(held) == "new";
    QDir(dir).removeRecursively();
    return done;
}

int g_replacedSeen = 0;
qint64 g_touchedAt = 0;
// The save touched (the same bytes, a second later) at every flush of a write; every file put
// in place counted.
void touchAtEveryFlush(FileIOTesting::WriteStep step)
{
    if (step == FileIOTesting::WriteStep::Synced)
        g_whileWriting(QString());
    if (step == FileIOTesting::WriteStep::Renamed)
        ++g_replacedSeen;
}
} // namespace

void TestUnit1::changedWhileWriting_data()
{
    QTest::addColumn<FileIOTesting::WriteStep>("at");
    QTest::addColumn<int>("occurrence"); // of that step, counted from 1; 0: before the button; -1: every one
    QTest::addColumn<QString>("meanwhile");
    QTest::addColumn<int>("answer"); // 0: nothing is asked; negative: that answer to every question
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QString>("saveIs");   // "written", "game"
    QTest::addColumn<QString>("backupIs"); // "loaded", "game", "none"
    const QStringList asked{kChangedBox};  // %1: the save's name
    const QStringList refused{CannotCreate};
    using S = FileIOTesting::WriteStep;
    // clang-format off
    QTest::newRow("the game saves just before the save is replaced, No") << S::Synced << 2 << "game" << int(IDNO) << asked << "game" << "loaded";
    QTest::newRow("the game saves just before the save is replaced, Yes")
        << S::Synced << 2 << "game" << int(IDYES) << (asked + QStringList{Written}) << "written" << "game";
    QTest::newRow("the game saves after the check, before the backup") << S::Stamped << 1 << "game" << int(IDNO) << asked << "game" << "loaded";
#ifndef Q_OS_WIN
    QTest::newRow("the save's folder swapped for a link before the write") << S::Placed << 0 << "folder" << 0 << refused << "loaded" << "none";
    QTest::newRow("the save's folder swapped for a link after the check") << S::Stamped << 1 << "folder" << 0 << refused << "loaded" << "loaded";
    QTest::newRow("the save swapped for a link after the check") << S::Stamped << 1 << "link" << 0 << refused << "loaded" << "loaded";
#endif
    QTest::newRow("the game rewrites the save in place just before it is replaced, No")
        << S::Synced << 2 << "game in place" << int(IDNO) << asked << "game" << "loaded";
    QTest::newRow("the game rewrites the save in place keeping its time, No")
        << S::Synced << 2 << "game in place, time kept" << int(IDNO) << asked << "game" << "loaded";
    QTest::newRow("the save only touched just before it is replaced: written again, nothing asked")
        << S::Synced << 2 << "touch" << 0 << QStringList{Written} << "written" << "loaded";
    QTest::newRow("the save touched before every replace: asked after a few quiet tries, No")
        << S::Synced << -1 << "touch" << int(IDNO) << asked << "loaded" << "loaded";
    QTest::newRow("the save touched before every replace, Yes every time: asked a few times, then refused")
        << S::Synced << -1 << "touch" << -int(IDYES) << (asked + asked + asked + refused) << "loaded" << "loaded";
    // clang-format on
}

// What another program does while the write button works: the player is asked again, or the
// write refused, and nothing is lost.
void TestUnit1::changedWhileWriting()
{
    QFETCH(FileIOTesting::WriteStep, at);
    QFETCH(int, occurrence);
    QFETCH(QString, meanwhile);
    QFETCH(int, answer);
    QFETCH(QStringList, texts);
    QFETCH(QString, saveIs);
    QFETCH(QString, backupIs);
    const QByteArray loaded = MakeImage(SampleSize, MoneyOffset, 12345);
    QByteArray game = MakeImage(SampleSize, MoneyOffset, 555);
    game[7] = 'g';
    const QString save = savePath();
    const QString moved = FFix->dir.filePath(QStringLiteral("moved"));
    const QString other = FFix->dir.filePath(QStringLiteral("other"));
    QVERIFY(QDir().mkdir(FFix->dir.filePath(QStringLiteral("game"))));
    const QString inGame = FFix->dir.filePath(QStringLiteral("game/SAVE1.H01"));
    QVERIFY(QFile::rename(save, inGame));
    QVERIFY(QDir().mkdir(other));
    WriteFileBytes(other + QStringLiteral("/SAVE1.H01"), game);
    bool gameSaved = true;
    g_whileWriting = [&](const QString &) {
        const QByteArray dir = QFile::encodeName(FFix->dir.filePath(QStringLiteral("game")));
        if (meanwhile == QStringLiteral("game")) {
            WriteFileBytes(inGame + QStringLiteral(".new"), game);
            gameSaved = RenameOver(inGame + QStringLiteral(".new"), inGame) && gameSaved;
        } else if (meanwhile.startsWith(QStringLiteral("game in place"))) {
            // The same file, its bytes rewritten, as a game that opens its save for writing does;
            // a copy in place that keeps times (rsync --inplace -t) leaves only the change time.
            FileTimes before;
            TimesOf(inGame, before);
            {
                QFile f(inGame);
                gameSaved = f.open(QIODevice::ReadWrite) && f.write(game) == game.size();
            }
            if (meanwhile.endsWith(QStringLiteral("time kept")))
                SetTimes(inGame, before);
        } else if (meanwhile == QStringLiteral("touch")) {
            // The same bytes, a time a second later each time.
            static qint64 later = QDateTime::currentSecsSinceEpoch();
            SetModifiedSeconds(inGame, ++later);
        }
#ifndef Q_OS_WIN
        else if (meanwhile == QStringLiteral("folder")) {
            ::rename(dir.constData(), QFile::encodeName(moved).constData());
            ::symlink(QFile::encodeName(other).constData(), dir.constData());
        } else {
            ::rename(QFile::encodeName(inGame).constData(), (dir + "/SAVE1.OLD").constData());
            ::symlink(QFile::encodeName(other + QStringLiteral("/SAVE1.H01")).constData(),
                      QFile::encodeName(inGame).constData());
        }
#endif
    };
    if (meanwhile == QStringLiteral("game") && !RenameReplacesHeldFile(FFix->dir.filePath(QStringLiteral("probe"))))
        QSKIP("this system's rename replaces no file another program holds open (Wine 8 has no POSIX rename): "
              "the game cannot save while the write holds the save");
    g_actAt = at;
    g_actOnOccurrence = occurrence;
    g_actEveryTime = occurrence < 0;
    openForm();
    load(inGame);
    FForm->ui->Edit1->setText(QStringLiteral("1"));
    FFix->dialogs.shown.clear();
    // A negative answer is given to every box, a hundred times over.
    for (int i = 0; i < (answer < 0 ? 100 : answer ? 1 : 0); ++i)
        FFix->dialogs.setNextAnswer(qAbs(answer));
    if (occurrence == 0)
        g_whileWriting(QString());
    FileIOTesting::SetStepHook(actWhileWriting);
    FForm->ui->Button3->click();
    FileIOTesting::SetStepHook(nullptr);
#ifdef Q_OS_WIN
    // From its last checks to the replace the write holds the save letting nobody write it: the
    // game is refused the file, and the write goes on.
    if (meanwhile.startsWith(QStringLiteral("game in place"))) {
        QVERIFY(!gameSaved);
        QCOMPARE(FFix->dialogs.texts(), QStringList{Written});
        QCOMPARE(ReadFileBytes(inGame), MakeImage(SampleSize, MoneyOffset, 1));
        return;
    }
#endif
    QVERIFY2(gameSaved, "the game could not save while the editor wrote");
    for (QString &text : texts)
        if (text.contains(QStringLiteral("%1")))
            text = text.arg(inGame);
    QCOMPARE(FFix->dialogs.texts(), texts);
    // The loaded file, wherever it went, and the file another program put in its way.
    const QString folder = QFileInfo(moved).isDir() ? moved : FFix->dir.filePath(QStringLiteral("game"));
    const QString real = QFileInfo(folder + QStringLiteral("/SAVE1.OLD")).exists()
                             ? folder + QStringLiteral("/SAVE1.OLD")
                             : folder + QStringLiteral("/SAVE1.H01");
    const QByteArray expectedSave = saveIs == QStringLiteral("written") ? MakeImage(SampleSize, MoneyOffset, 1)
                                    : meanwhile.startsWith(QStringLiteral("game")) ? game
                                                                                   : loaded;
    QCOMPARE(ReadFileBytes(real), expectedSave);
    QCOMPARE(ReadFileBytes(other + QStringLiteral("/SAVE1.H01")), game);
    const QString bak = folder + QStringLiteral("/SAVE1.BAK");
    if (backupIs == QStringLiteral("none"))
        QVERIFY(!QFileInfo::exists(bak));
    else
        QCOMPARE(ReadFileBytes(bak), backupIs == QStringLiteral("game") ? game : loaded);
    QVERIFY(!QFileInfo::exists(other + QStringLiteral("/SAVE1.BAK")));
}

// A save that only looks changed at every write (the same bytes, touched) is written again
// without a word three times, each with its backup, then the player is asked.
void TestUnit1::quietTriesBeforeAsking()
{
    const QString save = savePath();
    const QByteArray loaded = ReadFileBytes(save);
    g_touchedAt = QDateTime::currentSecsSinceEpoch();
    g_whileWriting = [&](const QString &) { SetModifiedSeconds(save, ++g_touchedAt); };
    g_replacedSeen = 0;
    openForm();
    load(save);
    FForm->ui->Edit1->setText(QStringLiteral("1"));
    FFix->dialogs.shown.clear();
    FFix->dialogs.setNextAnswer(IDNO);
    FileIOTesting::SetStepHook(touchAtEveryFlush);
    FForm->ui->Button3->click();
    FileIOTesting::SetStepHook(nullptr);
    QCOMPARE(FFix->dialogs.texts(), QStringList{kChangedBox.arg(save)});
    QCOMPARE(g_replacedSeen, 3); // three backups, and the save never replaced
    QCOMPARE(ReadFileBytes(save), loaded);
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))), loaded);
}

// The game saving while the player reads the question: the save is not held open meanwhile, so
// the game's save succeeds (a save held open takes no rename over it on Windows), and the new
// save is asked about before anything is written.
void TestUnit1::gameSavesWhileAsked()
{
    const QString save = savePath();
    QByteArray game = MakeImage(SampleSize, MoneyOffset, 555);
    game[7] = 'g';
    QByteArray later = MakeImage(SampleSize, MoneyOffset, 666);
    later[7] = 'h';
    openForm();
    load(save);
    FForm->ui->Edit1->setText(QStringLiteral("1"));
    WriteFileBytes(save + QStringLiteral(".new"), game);
    QVERIFY(RenameOver(save + QStringLiteral(".new"), save));
    FFix->dialogs.shown.clear();
    bool gameSaved = false;
    FFix->dialogs.setWhileNextBox([&] {
        WriteFileBytes(save + QStringLiteral(".new"), later);
        gameSaved = RenameOver(save + QStringLiteral(".new"), save);
    });
    FFix->dialogs.setNextAnswer(IDYES);
    FFix->dialogs.setNextAnswer(IDNO);
    FForm->ui->Button3->click();
    QVERIFY(gameSaved);
    QCOMPARE(FFix->dialogs.texts(), QStringList({kChangedBox.arg(save), kChangedBox.arg(save)}));
    QCOMPARE(ReadFileBytes(save), later);
    QVERIFY(!QFileInfo::exists(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))));
}

void TestUnit1::nameWithTrailingBlankBacksUpItself()
{
#ifdef Q_OS_WIN
    QSKIP("Windows names never end in a blank: Win32 takes it away, so both spellings are one file");
#endif
    const QString blank = savePath() + u' ';
    const QByteArray other = ReadFileBytes(savePath());
    WriteFileBytes(blank, MakeImage(SampleSize, MoneyOffset, 9));
    openForm();
    load(blank);
    FForm->ui->Edit1->setText(QStringLiteral("10"));
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts(), QStringList{Written});
    QCOMPARE(ReadFileBytes(FFix->dir.filePath(QStringLiteral("SAVE1.BAK"))), MakeImage(SampleSize, MoneyOffset, 9));
    QCOMPARE(ReadFileBytes(blank), MakeImage(SampleSize, MoneyOffset, 10));
    QCOMPARE(ReadFileBytes(savePath()), other);
}

void TestUnit1::writeAfterCancelMakesNoBackup()
{
    openForm();
    load(savePath());
    load(QString());
    FFix->dialogs.shown.clear();
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts(), QStringList{Refused});
    QCOMPARE(FilesIn(FFix->dir.path()), QStringList{QStringLiteral("SAVE1.H01")});
}

#ifdef Q_OS_WIN
// An old game (32-bit, without a manifest) kept in a folder Windows protects writes its save to the
// player's VirtualStore and reads that copy from then on: the editor loads it, shows its name,
// backs it up beside it and writes it, and leaves the stale file the player picked as it was. Laid
// out in Wine's own folders, as the environment names them.
void TestUnit1::virtualStoreCopy_data()
{
    QTest::addColumn<QString>("folder"); // the variable naming it; empty: the test's own folder
    QTest::addColumn<QString>("copy");   // what the VirtualStore holds at the save's name: "file", "folder", ""
    QTest::addColumn<bool>("lowerCase"); // the player typed the name in lower case
    QTest::addColumn<bool>("redirected");
    // What stands in the VirtualStore is what the game reads, and is judged as any save: a folder
    // there is no save, and the stale file is not taken in its place.
    // clang-format off
    QTest::newRow("Program Files (x86)")           << "ProgramFiles(x86)" << "file"   << false << true;
    QTest::newRow("Program Files")                 << "ProgramFiles"      << "file"   << false << true;
    QTest::newRow("Windows")                       << "SystemRoot"        << "file"   << false << true;
    QTest::newRow("typed in lower case")           << "ProgramFiles(x86)" << "file"   << true  << true;
    QTest::newRow("a folder in the VirtualStore")  << "ProgramFiles(x86)" << "folder" << false << true;
    QTest::newRow("no copy in the VirtualStore")   << "ProgramFiles(x86)" << ""       << false << false;
    QTest::newRow("a folder Windows leaves alone") << ""                  << "file"   << false << false;
    // clang-format on
}

void TestUnit1::virtualStoreCopy()
{
    QFETCH(QString, folder);
    QFETCH(QString, copy);
    QFETCH(bool, lowerCase);
    QFETCH(bool, redirected);
    std::unique_ptr<QTemporaryDir> game;
    QString dir = FFix->dir.path();
    if (!folder.isEmpty()) {
        const QString system = QDir::fromNativeSeparators(qEnvironmentVariable(qPrintable(folder)));
        QVERIFY2(!system.isEmpty(), qPrintable(folder));
        game = std::make_unique<QTemporaryDir>(system + QStringLiteral("/MorvellaGame-XXXXXX"));
        QVERIFY(game->isValid());
        dir = game->path();
    }
    // %LOCALAPPDATA%\VirtualStore\<the path without its drive>
    const QString store =
        QDir::toNativeSeparators(qEnvironmentVariable("LOCALAPPDATA") + QStringLiteral("/VirtualStore") + dir.mid(2));
    QString made; // the outermost of the copy's folders the case makes, removed with it
    for (QString at = store; !QFileInfo::exists(at); at = QFileInfo(at).path())
        made = at;
    const auto removed = qScopeGuard([&] {
        FForm.reset(); // which holds the save's folder
        if (!made.isEmpty())
            QDir(made).removeRecursively();
    });
    const QString original = QDir::toNativeSeparators(dir + QStringLiteral("/GAME.H01"));
    const QString copied = store + QStringLiteral("\\GAME.H01");
    WriteFileBytes(original, MakeImage(SampleSize, MoneyOffset, 100));
    if (!copy.isEmpty())
        QVERIFY(QDir().mkpath(store));
    if (copy == QStringLiteral("file"))
        WriteFileBytes(copied, MakeImage(SampleSize, MoneyOffset, 200));
    if (copy == QStringLiteral("folder"))
        QVERIFY(QDir().mkdir(copied));
    openForm();
    load(lowerCase ? original.toLower() : original);
    const QString save = redirected ? copied : original;
    const QString shown = FForm->ui->StatusBar1->PanelText();
    QCOMPARE(lowerCase ? shown.toLower() : shown, lowerCase ? save.toLower() : save);
    if (copy == QStringLiteral("folder")) {
        QCOMPARE(FFix->dialogs.texts(), QStringList{CannotOpen.arg(copied)});
        QVERIFY(FForm->ui->TabControl1->isHidden());
        QCOMPARE(ReadFileBytes(original), MakeImage(SampleSize, MoneyOffset, 100));
        return;
    }
    QCOMPARE(FForm->ui->Edit1->text(), redirected ? QStringLiteral("200") : QStringLiteral("100"));
    FForm->ui->Edit1->setText(QStringLiteral("300"));
    FForm->ui->Button3->click();
    QCOMPARE(FFix->dialogs.texts(), QStringList{Written});
    QCOMPARE(ReadFileBytes(save), MakeImage(SampleSize, MoneyOffset, 300));
    const QString bak = save.left(save.size() - 3) + QStringLiteral("BAK");
    QCOMPARE(ReadFileBytes(bak), MakeImage(SampleSize, MoneyOffset, redirected ? 200 : 100));
    if (redirected) {
        QCOMPARE(ReadFileBytes(original), MakeImage(SampleSize, MoneyOffset, 100));
        QCOMPARE(FilesIn(dir), QStringList{QStringLiteral("GAME.H01")});
    } else if (!copy.isEmpty()) {
        QCOMPARE(ReadFileBytes(copied), MakeImage(SampleSize, MoneyOffset, 200));
        QCOMPARE(FilesIn(store), QStringList{QStringLiteral("GAME.H01")});
    }
}

namespace {
// The game holding its save open, for one case.
std::unique_ptr<HeldWithoutSharing> g_gameHolds;
std::unique_ptr<HeldByAnotherProgram> g_gameWrites;
} // namespace
#endif

// What stands at the save's name after loading; the write says so, and the save keeps its bytes.
void TestUnit1::writeFailureShowsMessage_data()
{
    QTest::addColumn<Meanwhile>("player");
    QTest::addColumn<QStringList>("texts"); // %1: the save's name
    const Meanwhile folder = [](const QString &save) {
        QVERIFY(QFile::remove(save));
        QVERIFY(QDir().mkdir(save));
    };
    QTest::newRow("a folder at the save's name") << folder << QStringList{CannotCreate};
#ifdef Q_OS_WIN
    const Meanwhile readOnly = [](const QString &save) {
        QVERIFY(QFile::setPermissions(save, QFileDevice::ReadOwner));
    };
    const Meanwhile held = [](const QString &save) {
        g_gameHolds = std::make_unique<HeldWithoutSharing>(save);
        QVERIFY(g_gameHolds->held());
    };
    QTest::newRow("the save made read-only") << readOnly << QStringList{CannotCreate};
    // Opened by the game after the load, for writing, sharing it with everyone.
    const Meanwhile writing = [](const QString &save) {
        g_gameWrites = std::make_unique<HeldByAnotherProgram>(save, true);
        QVERIFY(g_gameWrites->held());
    };
    QTest::newRow("the save held open without sharing") << held << QStringList{CannotCreate};
    QTest::newRow("the save held open for writing by another program") << writing << QStringList{CannotCreate};
#endif
}

void TestUnit1::writeFailureShowsMessage()
{
    QFETCH(Meanwhile, player);
    QFETCH(QStringList, texts);
    openForm();
    load(savePath());
    player(savePath());
    FForm->ui->Button3->click();
#ifdef Q_OS_WIN
    g_gameHolds.reset();
    g_gameWrites.reset();
#endif
    for (QString &text : texts)
        text = text.arg(savePath());
    QCOMPARE(FFix->dialogs.texts(), texts);
    if (QFileInfo(savePath()).isFile()) {
        QCOMPARE(ReadFileBytes(savePath()), MakeImage(SampleSize, MoneyOffset, 12345));
        QFile::setPermissions(savePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
}

void TestUnit1::exitAsks_data()
{
    QTest::addColumn<int>("answer");
    // clang-format off
    QTest::newRow("yes") << int(IDYES);
    QTest::newRow("no")  << int(IDNO);
    // clang-format on
}

void TestUnit1::exitAsks()
{
    QFETCH(int, answer);
    openForm();
    FFix->dialogs.setNextAnswer(answer);
    FForm->ui->Button6->click();
    QCOMPARE(FFix->dialogs.shown.size(), 1);
    QCOMPARE(FFix->dialogs.shown.constFirst().text, ExitQuestion);
    QCOMPARE(FFix->dialogs.shown.constFirst().caption, ExitCaption);
    QCOMPARE(FFix->dialogs.shown.constFirst().flags, 0x24);
    QCOMPARE(FForm->isVisible(), answer == IDNO);
}

void TestUnit1::closeBoxAsksNothing()
{
    openForm();
    QSignalSpy closed(FForm.get(), &TForm::Closed);
    FForm->close();
    QCOMPARE(closed.size(), 1);
    QVERIFY(FFix->dialogs.shown.isEmpty());
}

// The help is the program's own: its window, owned by the main window and with its icon, says
// how to use the editor, when a write is refused, and where the backup and the window placement
// are kept on this system. Asking again
// brings back the same window.
void TestUnit1::help()
{
    openForm();
    const QString before = QDir::currentPath();
    QDir::setCurrent(FFix->dir.path()); // no MORVEL_E.hlp lies here
    FForm->ui->Button4->click();
    FForm->ui->Button4->click();
    QDir::setCurrent(before);
    QVERIFY(FFix->dialogs.shown.isEmpty());
    QCOMPARE(Application->HelpFile(), QStringLiteral("MORVEL_E.hlp"));
    const QList<QTextBrowser *> windows = FForm->findChildren<QTextBrowser *>(QStringLiteral("HelpWindow"));
    QCOMPARE(windows.size(), 1);
    QTextBrowser *help = windows.constFirst();
    QVERIFY(help->isWindow() && help->isVisible());
    QCOMPARE(help->windowTitle(), QStringLiteral("Morvella ヘルプ"));
    QCOMPARE(help->windowIcon().cacheKey(), FForm->windowIcon().cacheKey());
    const QString text = help->toPlainText();
    // When a write is refused, and what to do: the game saving meanwhile, a save that is no
    // longer the one loaded, another user's link.
    for (const char *needle : {"ファイル読み込み", "ファイル書き込み", "0～99999999", ".BAK", "SAVE1.BAK",
                               "何も言わずに", "書き込みが断られるとき", "上書きしますか？", "書き込んでいる最中",
                               "読み込んだセーブデータではなくなったとき", "を作成できません", "読み込み直して"})
        QVERIFY2(text.contains(QString::fromUtf8(needle)), needle);
        // Where this system keeps the placement, and nothing of the other system.
#ifdef Q_OS_WIN
    const auto here = {"HKEY_LOCAL_MACHINE\\SOFTWARE\\VOQ\\MORVEL_E",
                       "HKEY_CURRENT_USER\\Software\\Classes\\VirtualStore\\MACHINE\\SOFTWARE\\VOQ\\MORVEL_E",
                       "レジストリ エディター",
                       "シンボリックリンクやジャンクション",
                       "ファイル名拡張子",
                       "読み取り専用"};
    const auto elsewhere = {"registry.ini", "XDG_", "~/", "/tmp", "ホームフォルダー", "グループ", ".config"};
#else
    const auto here = {"~/.config/morvella/registry.ini", "XDG_CONFIG_HOME", "ほかのユーザーのシンボリックリンク"};
    const auto elsewhere = {"HKEY_", "レジストリ", "VirtualStore", "エクスプローラー"};
#endif
    for (const char *needle : here)
        QVERIFY2(text.contains(QString::fromUtf8(needle)), needle);
    for (const char *needle : elsewhere)
        QVERIFY2(!text.contains(QString::fromUtf8(needle)), needle);
}

// The help window opens over the middle of the main window where the screen has no room for it
// beside it (the test's screen is 800 pixels wide), whole on the screen; its scroll bar's handle
// stands out from the groove it slides in.
void TestUnit1::helpWindowPlacedAndReadable()
{
    openForm();
    const QString before = QDir::currentPath();
    QDir::setCurrent(FFix->dir.path());
    FForm->ui->Button4->click();
    QDir::setCurrent(before);
    auto *help = FForm->findChild<QTextBrowser *>(QStringLiteral("HelpWindow"));
    QVERIFY(help && help->isVisible());
    const QRect screen = FForm->screen()->availableGeometry();
    const QRect main = FForm->frameGeometry();
    QVERIFY(screen.contains(help->frameGeometry()));
    QVERIFY((help->frameGeometry().center() - main.center()).manhattanLength() <= 2);

    QScrollBar *bar = help->verticalScrollBar();
    QVERIFY(bar->isVisible() && bar->maximum() > 0);
    QStyleOptionSlider option;
    option.initFrom(bar);
    option.orientation = Qt::Vertical;
    option.minimum = bar->minimum();
    option.maximum = bar->maximum();
    option.sliderPosition = option.sliderValue = bar->value();
    option.pageStep = bar->pageStep();
    option.singleStep = bar->singleStep();
    option.subControls = QStyle::SC_All;
    const QRect handle = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, bar);
    const QRect groove = bar->style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, bar);
    QVERIFY(handle.bottom() + 10 < groove.bottom());
    const QImage shown = bar->grab().toImage();
    const int x = handle.center().x();
    const int inHandle = qGray(shown.pixel(x, handle.center().y()));
    const int inGroove = qGray(shown.pixel(x, (handle.bottom() + groove.bottom()) / 2));
    QVERIFY2(qAbs(inHandle - inGroove) >= 48,
             qPrintable(QStringLiteral("handle %1, groove %2").arg(inHandle).arg(inGroove)));
}

// Every text the window and its messages show, and every text of the forms' .ui files, survives
// a round trip through Shift_JIS, the code page the game's players read.
void TestUnit1::everyTextEncodesToShiftJis()
{
    openForm();
    load(QString());
    load(savePath());
    leaveEditWith(QStringLiteral("-1"));
    leaveEditWith(QStringLiteral("12a"));
    FForm->ui->Button3->click();
    FForm->ui->Edit1->setText(QStringLiteral("5"));
    FForm->ui->Button3->click();
    FForm->ui->Button4->click();
    FForm->ui->Button6->click();
    QStringList texts{FForm->windowTitle(), FForm->OpenDialog1->Filter()};
    for (const ScriptedDialogs::Shown &s : FFix->dialogs.shown)
        texts << s.text << s.caption;
    for (const QWidget *w : FForm->findChildren<QWidget *>())
        for (const char *p : {"text", "title"})
            if (w->property(p).isValid())
                texts << w->property(p).toString();
    for (const char *ui : {"forms/Unit1.ui", "forms/Aboutman.ui"}) {
        QFile file(QStringLiteral(MORVELLA_SOURCE_DIR "/") + QLatin1String(ui));
        QVERIFY2(file.open(QIODevice::ReadOnly), ui);
        QXmlStreamReader xml(&file);
        int strings = 0;
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("string")) {
                texts << xml.readElementText();
                ++strings;
            }
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        QVERIFY2(strings > 5, ui);
    }
    for (const QString &text : texts) {
        const std::optional<QByteArray> bytes = EncodeCodePage932(text);
        QVERIFY2(bytes, qPrintable(text));
        QCOMPARE(DecodeCodePage932(*bytes).value_or(QString()), text);
    }
    // The run above showed the messages it was meant to.
    for (const QString &shown : {RangeBox, Written, ExitQuestion})
        QVERIFY2(texts.contains(shown), qPrintable(shown));
}

QTEST_MAIN(TestUnit1)
#include "tst_unit1.moc"
