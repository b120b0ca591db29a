#include "forms/Resources.h"
#include "forms/Unit1.h"
#include "platform/core/FileIO.h"
#include "platform/core/InstanceGuard.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Forms.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>

namespace {

const QString kGuardName = QStringLiteral("AppMutex");

QtMessageHandler g_toolkitHandler = nullptr;
struct ToolkitMessage {
    QtMsgType Type;
    QString Category;
    QString Text;
};
QList<ToolkitMessage> g_startMessages;

// What the toolkit says while it starts is held back: with no display to connect to it would
// give up with its own words, about plugins, and abort. The player is told in the program's
// own instead, and the program ends with status 1.
void startingToolkit(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtFatalMsg) {
        g_startMessages.append({type, QString::fromUtf8(context.category ? context.category : ""), message});
        return;
    }
    const QString display = qEnvironmentVariable("DISPLAY");
    const QString text =
        display.isEmpty()
            ? QStringLiteral("morvella: 画面に接続できないため起動できません（DISPLAY が設定されていません）。"
                             "デスクトップの中で起動してください。\n"
                             "morvella: cannot start: there is no display to show the window on (DISPLAY is "
                             "not set). Start it from a graphical desktop; over SSH, use ssh -X.\n")
            : QStringLiteral("morvella: 画面 %1 に接続できないため起動できません。"
                             "デスクトップの中で起動してください。\n"
                             "morvella: cannot start: the display %1 cannot be opened. Start it from a "
                             "graphical desktop; over SSH, use ssh -X.\n")
                  .arg(display);
    std::fputs(text.toUtf8().constData(), stderr);
    std::fflush(stderr);
    std::_Exit(1);
}

// The toolkit is up: what it said while starting is said now, as it would have been.
void toolkitStarted()
{
    qInstallMessageHandler(g_toolkitHandler);
    for (const ToolkitMessage &m : std::as_const(g_startMessages)) {
        const QByteArray category = m.Category.toUtf8();
        const QMessageLogContext context(nullptr, 0, nullptr, category.isEmpty() ? nullptr : category.constData());
        qt_message_output(m.Type, context, m.Text);
    }
    g_startMessages.clear();
}

// The toolkit looks into the session's runtime folder as it starts. Where the session names
// none, it would warn on every start and make a folder of its own in /tmp; it is given the
// folder the single-instance lock lies in instead, which only the user can have prepared.
void nameRuntimeFolder()
{
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return;
    if (const QString lock = InstanceGuard::LockFilePath(kGuardName); !lock.isEmpty())
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(QFileInfo(lock).path()));
}

} // namespace

// The command line is not read. The exit code is 0, or 1 when there is no display to start on.
int main(int argc, char *argv[])
{
    IgnoreFileSizeSignal();
    // Arguments have no effect: the toolkit sees the program's name and nothing else, so that
    // none of its own options can change how the editor looks or what it stores.
    char fallbackName[] = "morvella";
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    nameRuntimeFolder();
    g_toolkitHandler = qInstallMessageHandler(startingToolkit);
    QApplication qtApp(toolkitArgc, toolkitArgv);
    toolkitStarted();
    // Started once the toolkit is up: beside the toolkit's own start it slowed that start by
    // more than it saved.
    FontConfigPreload fontConfig;
    QApplication::setApplicationName(QStringLiteral("morvella"));
    QApplication::setWindowIcon(ProgramIcon());
    // The wait for the font configuration comes when the main window is on the screen.
    DeferFontSubstitutions(fontConfig);
    // The toolkit's own words in the program's language, whatever the system's locale.
    QTranslator qtJapanese;
    if (qtJapanese.load(QLocale(QLocale::Japanese), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtJapanese);

    TApplication app;
    const InstanceGuard::Result guard = InstanceGuard::Acquire(kGuardName);
    if (guard == InstanceGuard::HeldElsewhere) {
        EnsureFontSubstitutions();
        ShowMessage(QStringLiteral("すでに起動しています"));
        return 0;
    }
    // Only a folder someone else could have prepared was found for the guard: two copies on
    // one save would overwrite each other, so none runs unguarded.
    if (guard == InstanceGuard::Unsafe) {
        EnsureFontSubstitutions();
        ShowMessage(QStringLiteral("二重起動を防げないため、起動を中止しました"));
        return 0;
    }
    try {
        TForm1 mainForm(nullptr);
        Form1 = &mainForm;
        app.Run(&mainForm);
        Form1 = nullptr;
    } catch (const Exception &e) {
        EnsureFontSubstitutions();
        app.ShowException(e);
    }
    return 0;
}
