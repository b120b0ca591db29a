#include "platform/gui/HelpViewer.h"

#include <QApplication>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTextBrowser>
#include <QUrl>

#include <algorithm>

QString BundledHelpPage(const QString &helpFile)
{
    if (helpFile.isEmpty() || QFileInfo(helpFile).fileName() != helpFile)
        return QString();
    const QString page = QStringLiteral(":/help/%1.html").arg(QFileInfo(helpFile).completeBaseName());
    return QFileInfo(page).isFile() ? page : QString();
}

namespace {
// Beside the window that asked, on the side of its screen with room for the whole help window,
// top edges level; where neither side has room, centred over it. Always on that screen, cut
// to fit it. The help window takes the asking window's frame, as the window manager gives both
// the same.
void placeBeside(QWidget *window, const QWidget *owner)
{
    const QScreen *screen = owner->screen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    const QRect asker = owner->frameGeometry();
    const QRect client = owner->geometry();
    const QMargins frame(client.left() - asker.left(), client.top() - asker.top(), asker.right() - client.right(),
                         asker.bottom() - client.bottom());
    const QSize outer = window->size().grownBy(frame).boundedTo(area.size());
    window->resize(outer.shrunkBy(frame));
    QPoint at;
    if (asker.right() + outer.width() <= area.right())
        at = QPoint(asker.right() + 1, asker.top());
    else if (asker.left() - outer.width() >= area.left())
        at = QPoint(asker.left() - outer.width(), asker.top());
    else
        at = asker.center() - QPoint(outer.width() / 2, outer.height() / 2);
    at.setX(std::clamp(at.x(), area.left(), area.right() + 1 - outer.width()));
    at.setY(std::clamp(at.y(), area.top(), area.bottom() + 1 - outer.height()));
    window->move(at);
}

// Qt's own style draws a scroll bar's handle nearly in the colour of its groove: here it is
// drawn dark on a light groove, so that how long the page is and where the reader is show at
// a glance.
const QString kScrollBar = QStringLiteral(
    "QScrollBar:vertical { background: #e4e4e4; width: 14px; margin: 0; }"
    "QScrollBar::handle:vertical { background: #8a8a8a; min-height: 32px; margin: 2px; border-radius: 4px; }"
    "QScrollBar::handle:vertical:hover, QScrollBar::handle:vertical:pressed { background: #5e5e5e; }"
    "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
    "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");
} // namespace

void ShowHelpPage(const QString &page, int context)
{
    static QPointer<QTextBrowser> window;
    if (!window) {
        QWidget *owner = QApplication::activeWindow();
        window = new QTextBrowser(owner);
        window->setWindowFlags(Qt::Window);
        window->setObjectName(QStringLiteral("HelpWindow"));
        if (!owner)
            window->setAttribute(Qt::WA_DeleteOnClose);
        window->setWindowIcon(owner ? owner->windowIcon() : QApplication::windowIcon());
        window->resize(560, 640);
        window->verticalScrollBar()->setStyleSheet(kScrollBar);
    }
    if (!window->isVisible() && window->parentWidget())
        placeBeside(window, window->parentWidget());
    window->setSource(QUrl(QStringLiteral("qrc") + page));
    window->setWindowTitle(window->documentTitle());
    window->scrollToAnchor(QString::number(context));
    window->show();
    window->raise();
    window->activateWindow();
}
