/*
 * Finds a help file's page among the program's built-in resources and shows it in one reused text
 * browser.
 */
#include "platform/gui/HelpViewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QTextBrowser>
#include <QUrl>

QString BundledHelpPage(const QString &helpFile)
{
    if (helpFile.isEmpty() || QFileInfo(helpFile).fileName() != helpFile)
        return QString();
    const QString page = QStringLiteral(":/help/%1.html").arg(QFileInfo(helpFile).completeBaseName());
    return QFileInfo(page).isFile() ? page : QString();
}

void ShowHelpPage(const QString &page, int context)
{
    // Becomes null when the window is deleted, with its owner or on closing, so the next call
    // builds a new one.
    static QPointer<QTextBrowser> window;
    if (!window) {
        QWidget *owner = QApplication::activeWindow();
        window = new QTextBrowser(owner);
        window->setWindowFlags(Qt::Window);
        window->setObjectName(QStringLiteral("HelpWindow"));
        // With no owner to delete it, the window must delete itself; an owned one is only hidden
        // by closing.
        if (!owner)
            window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowIcon(owner ? owner->windowIcon() : QApplication::windowIcon());
        window->resize(560, 640);
    }
    // page starts with ":/", so ":/help/A.html" becomes "qrc:/help/A.html".
    window->setSource(QUrl(QStringLiteral("qrc") + page));
    window->setWindowTitle(window->documentTitle());
    window->scrollToAnchor(QString::number(context));
    window->show();
    window->raise();
    window->activateWindow();
}
