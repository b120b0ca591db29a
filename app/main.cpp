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
    TFontConfigPreload fontConfig;
    QApplication qtApp(toolkitArgc, toolkitArgv);
    QApplication::setApplicationName(QStringLiteral("morvella"));
    InitResources();
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(ProgramIcon())));
    InstallFontSubstitutions(fontConfig);
    QTranslator qtJapanese;
    if (qtJapanese.load(QLocale(QLocale::Japanese), QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        QApplication::installTranslator(&qtJapanese);

    TApplication app;
    if (TInstanceGuard::Acquire(QStringLiteral("AppMutex")) == TInstanceGuard::HeldElsewhere) {
        ShowMessage(QStringLiteral("すでに起動しています"));
        return 0;
    }
    try {
        TForm1 mainForm(nullptr);
        Form1 = &mainForm;
        app.Run(&mainForm);
        Form1 = nullptr;
    } catch (const Exception &e) {
        app.ShowException(e);
    }
    return 0;
}
