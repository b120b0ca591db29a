#include "Dialogs.h"
#include "Fonts.h"
#include "Forms.h"
#include "InstanceGuard.h"
#include "SysUtils.h"
#include "Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <csignal>

// The command line is not read and the exit code is always 0.
int main(int argc, char *argv[])
{
    // A file-size limit makes a write fail with a message instead of killing the editor.
    std::signal(SIGXFSZ, SIG_IGN);
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QStringLiteral("morvella"));
    InstallFontSubstitutions();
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
