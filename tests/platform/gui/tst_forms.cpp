#include "platform/core/SysUtils.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Forms.h"
#include "tests/support/GuiFixture.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QWindow>

#include <stdexcept>

class TestForms : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void titleFromFileName_data();
    void titleFromFileName();
    void nameFilters_data();
    void nameFilters();
    void openDialogKeepsNameOnCancel();
    void exceptionDisplay();
    void helpWithoutBundledPage_data();
    void helpWithoutBundledPage();
    void enterPressesTheFocusedButton_data();
    void enterPressesTheFocusedButton();
    void realMessageWindows_data();
    void realMessageWindows();
    void realOpenDialogInJapanese();
#ifndef Q_OS_WIN
    void realOpenDialogGivesTheNameChosen();
#endif
    void framingEndsWithTheWindowState_data();
    void framingEndsWithTheWindowState();
};

void TestForms::titleFromFileName_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("title");
    // clang-format off
    QTest::newRow("windows program")          << "C:\\GAMES\\MORVELLA.EXE" << "Morvella";
    QTest::newRow("linux program")            << "/usr/bin/morvella"       << "morvella";
    // The folder goes first and then everything from the first dot, so My.Editor.bin gives My
    // rather than My.Editor.
    QTest::newRow("first dot cuts")           << "/opt/My.Editor.bin"      << "My";
    QTest::newRow("capitals after the first") << "/x/ABC"                  << "Abc";
    // The first dot is at position 0 here, so nothing is left and the title is empty.
    QTest::newRow("no name before the dot")   << "/x/.hidden"              << "";
    // clang-format on
}

void TestForms::titleFromFileName()
{
    QFETCH(QString, file);
    QFETCH(QString, title);
    // The function under test is given forward slashes only, so the Windows row reaches it as
    // C:/GAMES/MORVELLA.EXE and gives the same result on every platform.
    QString native = file;
    native.replace(u'\\', u'/');
    QCOMPARE(TApplication::TitleFromFileName(native), title);
}

void TestForms::nameFilters_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qt");
    // clang-format off
#ifdef Q_OS_WIN
    // The system's dialog knows only "*" and "?", and its matching ignores case: a pattern
    // with brackets would list nothing.
    QTest::newRow("the save filter") << "ｾｰﾌﾞﾃﾞｰﾀ（*.H*）|*.h*" << "ｾｰﾌﾞﾃﾞｰﾀ（*.H*） (*.h*)";
    QTest::newRow("two patterns")    << "Saves|*.h01;*.BAK"     << "Saves (*.h01 *.BAK)";
    QTest::newRow("two entries")     << "A|*.a|All|*"           << "A (*.a);;All (*)";
#else
    QTest::newRow("the save filter") << "ｾｰﾌﾞﾃﾞｰﾀ（*.H*）|*.h*" << "ｾｰﾌﾞﾃﾞｰﾀ（*.H*） (*.[hH]*)";
    QTest::newRow("two patterns")    << "Saves|*.h01;*.BAK"     << "Saves (*.[hH]01 *.[bB][aA][kK])";
    QTest::newRow("two entries")     << "A|*.a|All|*"           << "A (*.[aA]);;All (*)";
#endif
    // clang-format on
}

void TestForms::nameFilters()
{
    QFETCH(QString, filter);
    QFETCH(QString, qt);
    QCOMPARE(ToQtNameFilters(filter), qt);
}

void TestForms::openDialogKeepsNameOnCancel()
{
    GuiFixture fix;
    TOpenDialog dialog(nullptr);
    dialog.setFileName(QStringLiteral("/saves/old.h01"));
    // A null name makes the scripted dialog act as cancelled: Execute returns false and the name
    // set before must survive.
    fix.dialogs.setNextFileName(QString());
    QVERIFY(!dialog.Execute());
    QCOMPARE(dialog.FileName(), QStringLiteral("/saves/old.h01"));
    fix.dialogs.setNextFileName(QStringLiteral("/saves/new.h01"));
    QVERIFY(dialog.Execute());
    QCOMPARE(dialog.FileName(), QStringLiteral("/saves/new.h01"));
}

// A platform error that escapes a handler is shown with a full stop and a stop icon, and the
// program goes on; any other exception is not the display's to swallow.
void TestForms::exceptionDisplay()
{
    GuiFixture fix;
    bool before = false;
    bool after = false;
    const bool fails = true;
    // The throw leaves the lambda between the two assignments, so before is true and after stays
    // false. Reaching the checks below shows that Guarded returned normally.
    Guarded([&] {
        before = true;
        if (fails)
            throw EConvertError(QStringLiteral("'12a' は整数ではありません"));
        after = true;
    });
    QVERIFY(before && !after);
    QCOMPARE(fix.dialogs.shown.size(), 1);
    // The stop is a plain ASCII full stop added to the exception's own text, even when that text
    // is Japanese.
    QCOMPARE(fix.dialogs.shown.constFirst().text, QStringLiteral("'12a' は整数ではありません."));
    QCOMPARE(fix.dialogs.shown.constFirst().caption, QStringLiteral("tst_forms"));
    QCOMPARE(fix.dialogs.shown.constFirst().flags, 0x10);
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, Guarded([] { throw std::runtime_error("other"); }));
}

// A help file with no page bundled under its name is looked for in the current folder and handed
// to the desktop; when it is not there either, the player is told so.
void TestForms::helpWithoutBundledPage_data()
{
    QTest::addColumn<QString>("helpFile");
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    // clang-format off
    QTest::newRow("missing")                  << "OTHER.hlp"        << false << "message"  << "ヘルプファイル OTHER.hlp が見つかりません。";
    // The text column holds only the bare name here; the test turns it into a full path, because
    // the temporary folder is not known when the table is built.
    QTest::newRow("in the current folder")    << "OTHER.hlp"        << true  << "document" << "OTHER.hlp";
    // The message repeats the name as it was given, with its folder.
    QTest::newRow("a folder before the name") << "sub/MORVEL_E.hlp" << false << "message"  << "ヘルプファイル sub/MORVEL_E.hlp が見つかりません。";
    // clang-format on
}

void TestForms::helpWithoutBundledPage()
{
    QFETCH(QString, helpFile);
    QFETCH(bool, present);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    GuiFixture fix;
    // An empty file is enough, as only its presence matters. It is closed at the end of this
    // block, before the help call looks for it.
    if (present) {
        QFile file(fix.dir.filePath(helpFile));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // The current folder belongs to the whole process. No check stands between the two changes,
    // because a failing QCOMPARE returns at once and would leave later tests in the temporary
    // folder.
    const QString before = QDir::currentPath();
    QDir::setCurrent(fix.dir.path());
    fix.app.setHelpFile(helpFile);
    const bool opened = fix.app.HelpContext(1);
    QDir::setCurrent(before);
    QCOMPARE(opened, present);
    QCOMPARE(fix.dialogs.shown.size(), 1);
    QCOMPARE(fix.dialogs.shown.constFirst().kind, kind);
    // A document is handed over by its absolute path, so OTHER.hlp is compared as the fixture's
    // folder plus that name; a message is compared as it stands.
    QCOMPARE(fix.dialogs.shown.constFirst().text, kind == u"document" ? fix.dir.filePath(text) : text);
}

// Enter presses the button that has the focus, once however long it is held; in an edit box,
// or with Ctrl or Alt, it presses nothing. Space is the button's own.
void TestForms::enterPressesTheFocusedButton_data()
{
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("repeats"); // auto-repeated presses after the first
    QTest::addColumn<int>("first");   // clicks of the first button
    QTest::addColumn<int>("second");  // clicks of the focused second button
    // clang-format off
    QTest::newRow("Return")                      << "second" << int(Qt::Key_Return) << int(Qt::NoModifier)                       << 0 << 0 << 1;
    QTest::newRow("keypad Enter")                << "second" << int(Qt::Key_Enter)  << int(Qt::KeypadModifier)                   << 0 << 0 << 1;
    // Five repeats after the first press make six key presses in all, yet just one click is
    // expected.
    QTest::newRow("Return held")                 << "second" << int(Qt::Key_Return) << int(Qt::NoModifier)                       << 5 << 0 << 1;
    QTest::newRow("Space")                       << "second" << int(Qt::Key_Space)  << int(Qt::NoModifier)                       << 0 << 0 << 1;
    QTest::newRow("Ctrl+Return")                 << "second" << int(Qt::Key_Return) << int(Qt::ControlModifier)                  << 0 << 0 << 0;
    QTest::newRow("Alt+keypad Enter")            << "second" << int(Qt::Key_Enter)  << int(Qt::AltModifier | Qt::KeypadModifier) << 0 << 0 << 0;
    QTest::newRow("Return in an edit box")       << "edit"   << int(Qt::Key_Return) << int(Qt::NoModifier)                       << 0 << 0 << 0;
    QTest::newRow("keypad Enter in an edit box") << "edit"   << int(Qt::Key_Enter)  << int(Qt::KeypadModifier)                   << 0 << 0 << 0;
    // clang-format on
}

void TestForms::enterPressesTheFocusedButton()
{
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(int, repeats);
    QFETCH(int, first);
    QFETCH(int, second);
    GuiFixture fix;
    TForm form(nullptr);
    // The form owns its children and deletes them when it goes out of scope. The second and third
    // are moved down so that the three do not lie on top of each other.
    auto *one = new QPushButton(QStringLiteral("one"), &form);
    auto *two = new QPushButton(QStringLiteral("two"), &form);
    auto *edit = new QLineEdit(&form);
    two->move(0, 40);
    edit->move(0, 80);
    form.show();
    // Focus takes effect only in an active window; without this wait, focusWidget could still be
    // null after setFocus.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QWidget *target = focus == u"edit" ? static_cast<QWidget *>(edit) : two;
    target->setFocus();
    QCOMPARE(QApplication::focusWidget(), target);
    QSignalSpy clickedOne(one, &QPushButton::clicked);
    QSignalSpy clickedTwo(two, &QPushButton::clicked);
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // The loop runs repeats + 1 times and marks every press but the first as auto-repeated. With
    // repeats at 5, i goes from 0 to 5 and five of the six presses carry the mark.
    for (int i = 0; i <= repeats; ++i) {
        QKeyEvent press(QEvent::KeyPress, key, mods, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), i > 0);
        QApplication::sendEvent(target, &press);
    }
    // A Qt button clicks on the release of Space, not on its press, so that row needs this event.
    // For Enter, it shows that the release adds no second click.
    QKeyEvent release(QEvent::KeyRelease, key, mods, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
    QApplication::sendEvent(target, &release);
    QCOMPARE(clickedOne.size(), first);
    QCOMPARE(clickedTwo.size(), second);
}

// The real message windows, as the program shows them: wide enough for the caption in a title
// bar beside the window's icon and buttons, centred, and with a close button alone. Each is
// looked at while it runs and then answered, so nothing waits for a person.
void TestForms::realMessageWindows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("flags");
    // clang-format off
    QTest::newRow("the second copy's message") << "message" << "morvella" << "すでに起動しています"      << 0;
    QTest::newRow("a short message")           << "message" << "morvella" << "ﾌｧｲﾙ  は開けません"          << 0;
    QTest::newRow("a long caption")            << "box"     << "ファイルの読み込みに失敗したため書き込みを中止しました" << "OK"  << 0x40;
    QTest::newRow("a long caption in Latin letters") << "box"     << "The save could not be read, so nothing was written to it" << "OK" << 0x40;
    QTest::newRow("the exit question")         << "box"     << "終了"     << "作業を終了しますか？"        << 0x24;
    QTest::newRow("the stop icon")             << "box"     << "morvella" << "'12a' は整数ではありません." << 0x10;
    // clang-format on
}

void TestForms::realMessageWindows()
{
    QFETCH(QString, kind);
    QFETCH(QString, caption);
    QFETCH(QString, text);
    QFETCH(int, flags);
    GuiFixture fix;
    Dialogs::Install(nullptr);
    const auto restore = qScopeGuard([&] { Dialogs::Install(&fix.dialogs); });
    QRect seen;
    int room = 0; // the width inside the message's margins
    Qt::WindowFlags seenFlags;
    int looks = 0;
    QTimer look;
    look.setInterval(20);
    connect(&look, &QTimer::timeout, this, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box && box->isVisible() && ++looks > 2) {
            seen = box->frameGeometry();
            const QMargins margins = box->layout()->contentsMargins();
            room = box->width() - margins.left() - margins.right();
            seenFlags = box->windowFlags();
            box->defaultButton() ? box->defaultButton()->click() : box->reject();
        } else if (looks > 500) {
            QApplication::exit(1);
        }
    });
    look.start();
    if (kind == u"message")
        Dialogs::Current().ShowMessage(text, caption);
    else
        Dialogs::Current().MessageBox(text, caption, flags);
    QVERIFY2(seen.isValid(), "the message never showed");
    // The caption's row holds what the title bar shows: the caption whole, in the bold face
    // window managers draw it in, beside the window's icon and three frame buttons (close, and
    // the minimise and maximise buttons some window managers draw whatever a window asks for),
    // four squares a line high with 4 pixels on each side, and 8 pixels at each end of the bar.
    // The message's own margins are no part of that room.
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const int least = title.horizontalAdvance(caption) + 4 * (title.height() + 8) + 2 * 8;
    QVERIFY2(room >= least, qPrintable(QStringLiteral("%1 < %2").arg(room).arg(least)));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(seen.topLeft(), QPoint((screen.width() - seen.width()) / 2, (screen.height() - seen.height()) / 2));
    QVERIFY(seenFlags & Qt::WindowCloseButtonHint);
    QVERIFY(!(seenFlags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
}

// The real open dialog, under a locale that is not Japanese (the tests run under C.UTF-8): the
// size, type and time of a save in Japanese, and the columns wide enough to show them whole.
void TestForms::realOpenDialogInJapanese()
{
    GuiFixture fix;
    QFile save(fix.dir.filePath(QStringLiteral("SAVE1.H01")));
    QVERIFY(save.open(QIODevice::WriteOnly));
    QByteArray bytes(400025, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i % 251);
    QVERIFY(save.write(bytes) == bytes.size());
    save.close();
    const QDateTime stamp(QDate(2026, 12, 28), QTime(23, 58));
    QVERIFY(save.open(QIODevice::ReadWrite) && save.setFileTime(stamp, QFileDevice::FileModificationTime));
    save.close();
    QVERIFY(QDir(fix.dir.path()).mkdir(QStringLiteral("saves")));
    Dialogs::Install(nullptr);
    const auto restore = qScopeGuard([&] { Dialogs::Install(&fix.dialogs); });
    QStringList saveRow;
    QStringList folderRow;
    QList<int> shortBy; // how much narrower than its text each column of the save's row is
    QSize dialogSize;
    int looks = 0;
    QTimer look;
    look.setInterval(20);
    connect(&look, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (++looks > 1000)
            QApplication::exit(1);
        if (!dialog)
            return;
        dialog->setDirectory(fix.dir.path());
        auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        QAbstractItemModel *model = view ? view->model() : nullptr;
        const QModelIndex root = view ? view->rootIndex() : QModelIndex();
        if (!model || model->rowCount(root) < 2)
            return;
        for (int row = 0; row < model->rowCount(root); ++row) {
            QStringList cells;
            for (int column = 0; column < 4; ++column)
                cells << model->index(row, column, root).data().toString();
            if (cells.constFirst() == u"SAVE1.H01") {
                saveRow = cells;
                for (int column = 1; column < 4; ++column)
                    shortBy << view->fontMetrics().horizontalAdvance(cells.at(column))
                                   - view->header()->sectionSize(column);
            } else if (cells.constFirst() == u"saves") {
                folderRow = cells;
            }
        }
        dialogSize = dialog->size();
        dialog->reject();
    });
    look.start();
    QString name;
    QVERIFY(!Dialogs::Current().ExecuteOpenDialog(QStringLiteral("ｾｰﾌﾞﾃﾞｰﾀ（*.H*） (*.[hH]*)"), name));
    QCOMPARE(saveRow, QStringList({QStringLiteral("SAVE1.H01"), QStringLiteral("391 KB"), QStringLiteral("不明"),
                                   QStringLiteral("2026/12/28 23:58")}));
    QCOMPARE(folderRow.value(2), QStringLiteral("フォルダー"));
    for (int column = 0; column < shortBy.size(); ++column)
        QVERIFY2(shortBy.at(column) < 0, qPrintable(saveRow.at(column + 1)));
    QVERIFY(dialogSize.width() >= 760 && dialogSize.height() >= 480);
}

#ifndef Q_OS_WIN
// The name chosen in the real dialog comes back as the system spells it and as the player chose
// it: through the folder's link, not where the link leads (the status bar and the messages show
// that name).
void TestForms::realOpenDialogGivesTheNameChosen()
{
    GuiFixture fix;
    const QString real = fix.dir.filePath(QStringLiteral("real"));
    const QString via = fix.dir.filePath(QStringLiteral("セーブ"));
    QVERIFY(QDir().mkdir(real));
    QFile save(real + QStringLiteral("/SAVE1.H01"));
    QVERIFY(save.open(QIODevice::WriteOnly) && save.write("save") == 4);
    save.close();
    QVERIFY(QFile::link(real, via));
    Dialogs::Install(nullptr);
    const auto restore = qScopeGuard([&] { Dialogs::Install(&fix.dialogs); });
    int looks = 0;
    QTimer look;
    look.setInterval(20);
    connect(&look, &QTimer::timeout, this, [&] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (++looks > 1000)
            QApplication::exit(1);
        if (!dialog || !dialog->isVisible())
            return;
        dialog->setDirectory(via);
        auto *edit = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        if (!edit)
            return;
        edit->setText(QStringLiteral("SAVE1.H01"));
        static_cast<QDialog *>(dialog)->accept();
    });
    look.start();
    QString name;
    QVERIFY(Dialogs::Current().ExecuteOpenDialog(QStringLiteral("ｾｰﾌﾞﾃﾞｰﾀ（*.H*） (*.[hH]*)"), name));
    QCOMPARE(name, via + QStringLiteral("/SAVE1.H01"));
}
#endif

void TestForms::framingEndsWithTheWindowState_data()
{
    QTest::addColumn<Qt::WindowState>("state");
    QTest::newRow("maximised") << Qt::WindowMaximized;
    QTest::newRow("minimised") << Qt::WindowMinimized;
    QTest::newRow("full screen") << Qt::WindowFullScreen;
}

// A window the player maximises (or minimises, or puts full screen) while its frame is still
// being corrected for has settled at once: no correction moves it afterwards, whatever frame
// the window system reports later.
void TestForms::framingEndsWithTheWindowState()
{
    QFETCH(Qt::WindowState, state);
    QWidget window;
    window.resize(200, 100);
    int corrections = 0;
    Framing framing(&window, [&] { ++corrections; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    framing.Begin();
    QCOMPARE(corrections, 1);
    QVERIFY(framing.Pending());
    window.setWindowState(state);
    const QWindowStateChangeEvent changed(Qt::WindowNoState);
    framing.Observe(&changed);
    QVERIFY(framing.Settled());
    // Put back by the player, the window is framed again (offscreen windows have a frame): that
    // frame corrects nothing.
    window.setWindowState(Qt::WindowNoState);
    QVERIFY(!window.windowHandle()->frameMargins().isNull());
    const QMoveEvent moved(window.pos(), window.pos());
    framing.Observe(&moved);
    QCOMPARE(corrections, 1);
    QVERIFY(framing.Settled());
}

// Creates the QApplication that widgets need and runs the slots. The moc output is included below
// because the class is declared in this source file.
QTEST_MAIN(TestForms)
#include "tst_forms.moc"
