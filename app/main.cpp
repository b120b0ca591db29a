#include "forms/Resources.h"
#include "forms/Unit1.h"
#include "platform/core/InstanceGuard.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/Forms.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QPixmap>
#include <QTranslator>

// The command line is not read and the exit code is always 0.
int main(int argc, char *argv[])
{
    IgnoreFileSizeSignal();
    // Arguments have no effect: the toolkit sees the program's name and nothing else, so that
    // none of its own options can change how the editor looks or what it stores.
    char fallbackName[] = "morvella";
    int toolkitArgc = 1;
    char *toolkitArgv[] = {argc > 0 && argv[0] ? argv[0] : fallbackName, nullptr};
    QApplication qtApp(toolkitArgc, toolkitArgv);
    // Started once the toolkit is up: beside the toolkit's own start it slowed that start by
    // more than it saved.
    TFontConfigPreload fontConfig;
    QApplication::setApplicationName(QStringLiteral("morvella"));
    InitResources();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ProgramIcon())));
    // The wait for the font configuration comes when the main window is on the screen.
    DeferFontSubstitutions(fontConfig);
    QTranslator qtJapanese;
    if (qtJapanese.load(QLocale(QLocale::Japanese), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtJapanese);

    TApplication app;
    const TInstanceGuard::Result guard = TInstanceGuard::Acquire(QStringLiteral("AppMutex"));
    if (guard == TInstanceGuard::HeldElsewhere) {
        EnsureFontSubstitutions();
        ShowMessage(QStringLiteral("すでに起動しています"));
        return 0;
    }
    // Only a folder someone else could have prepared was found for the guard: two copies on
    // one save would overwrite each other, so none runs unguarded.
    if (guard == TInstanceGuard::Unsafe) {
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
