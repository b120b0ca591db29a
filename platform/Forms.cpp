#include "Forms.h"

#include "Dialogs.h"
#include "SysUtils.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QUrl>
#include <QWindow>

TApplication *Application = nullptr;

TForm::TForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window) {}

QMargins TForm::frame() const
{
    const QWindow *w = windowHandle();
    return w && isVisible() ? w->frameMargins() : QMargins();
}

qint32 TForm::Top() const
{
    return frameGeometry().top();
}

void TForm::setTop(qint32 value)
{
    move(frameGeometry().left(), value);
}

qint32 TForm::Left() const
{
    return frameGeometry().left();
}

void TForm::setLeft(qint32 value)
{
    move(value, frameGeometry().top());
}

qint32 TForm::Width() const
{
    return frameGeometry().width();
}

void TForm::setWidth(qint32 value)
{
    resizeOuter(value, std::nullopt);
}

qint32 TForm::Height() const
{
    return frameGeometry().height();
}

void TForm::setHeight(qint32 value)
{
    resizeOuter(std::nullopt, value);
}

void TForm::resizeOuter(std::optional<int> width, std::optional<int> height)
{
    const QMargins m = frame();
    if (m.isNull()) {
        if (width)
            FWantOuterWidth = width;
        if (height)
            FWantOuterHeight = height;
    }
    const QSize client(width ? qMax(1, *width - m.left() - m.right()) : this->width(),
                       height ? qMax(1, *height - m.top() - m.bottom()) : this->height());
    if (minimumSize() == maximumSize())
        setFixedSize(client);
    else
        resize(client);
}

TPosition TForm::Position() const
{
    return FPosition;
}

void TForm::setPosition(TPosition value)
{
    FPosition = value;
}

void TForm::centreOnScreen()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect s = screen->geometry();
    move(qMax(0, (s.width() - Width()) / 2), qMax(0, (s.height() - Height()) / 2));
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FShownOnce)
        return;
    FShownOnce = true;
    FFramePending = true;
    if (FPosition == poScreenCenter)
        centreOnScreen();
    settleFrame();
}

// Once the window manager has framed the window, the outer sizes asked for earlier and the
// centring are done again with the real frame.
void TForm::settleFrame()
{
    const QMargins m = frame();
    if (!FFramePending || m.isNull())
        return;
    FFramePending = false;
    const std::optional<int> width = std::exchange(FWantOuterWidth, std::nullopt);
    const std::optional<int> height = std::exchange(FWantOuterHeight, std::nullopt);
    if (width || height)
        resizeOuter(width, height);
    if (FPosition == poScreenCenter)
        centreOnScreen();
}

bool TForm::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    if (FFramePending && isVisible()
        && (event->type() == QEvent::Move || event->type() == QEvent::Resize || event->type() == QEvent::Expose
            || event->type() == QEvent::WindowActivate))
        settleFrame();
    return result;
}

void TForm::ShowModal()
{
    setWindowModality(Qt::ApplicationModal);
    show();
    raise();
    activateWindow();
    QEventLoop loop;
    FModalLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    FModalLoop = nullptr;
}

void TForm::Close()
{
    close();
}

void TForm::DoClose() {}

void TForm::closeEvent(QCloseEvent *event)
{
    Guarded([this] { DoClose(); });
    event->accept();
    if (FModalLoop)
        FModalLoop->quit();
    Q_EMIT Closed();
}

TApplication::TApplication()
{
    Application = this;
}

TApplication::~TApplication()
{
    if (Application == this)
        Application = nullptr;
}

QString TApplication::TitleFromFileName(const QString &programFile)
{
    QString name = QFileInfo(programFile).fileName();
    name.truncate(name.indexOf(u'.') < 0 ? name.size() : name.indexOf(u'.'));
    return name.left(1) + name.mid(1).toLower();
}

QString TApplication::Title() const
{
    return TitleFromFileName(QCoreApplication::applicationFilePath());
}

int TApplication::MessageBox(const QString &text, const QString &caption, int flags)
{
    return TDialogs::Current().MessageBox(text, caption, flags);
}

void TApplication::ShowException(const Exception &e)
{
    MessageBox(e.Message() + u'.', Title(), MB_OK | MB_ICONSTOP);
}

QString TApplication::HelpFile() const
{
    return FHelpFile;
}

void TApplication::setHelpFile(const QString &value)
{
    FHelpFile = value;
}

namespace {

// The help that ships inside the program: a page bundled under the help file's name without
// its extension ("MORVEL_E.hlp" is ":/help/MORVEL_E.html"). Only a bare name has one.
QString BundledHelpPage(const QString &helpFile)
{
    if (helpFile.isEmpty() || QFileInfo(helpFile).fileName() != helpFile)
        return QString();
    const QString page = QStringLiteral(":/help/%1.html").arg(QFileInfo(helpFile).completeBaseName());
    return QFileInfo(page).isFile() ? page : QString();
}

// One help window, owned by the window that asked for it, as a help viewer's was; asking again
// brings it to the front at the topic asked for.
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
    }
    window->setSource(QUrl(QStringLiteral("qrc") + page));
    window->setWindowTitle(window->documentTitle());
    window->scrollToAnchor(QString::number(context));
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

bool TApplication::HelpContext(int context)
{
    const QString bundled = BundledHelpPage(FHelpFile);
    if (!bundled.isEmpty()) {
        ShowHelpPage(bundled, context);
        return true;
    }
    // Otherwise a bare name is looked for where a help viewer would look: here, then beside the
    // program.
    QString found;
    if (QFileInfo(FHelpFile).isAbsolute()) {
        found = QFileInfo(FHelpFile).isFile() ? FHelpFile : QString();
    } else if (!FHelpFile.isEmpty()) {
        for (const QString &dir : {QDir::currentPath(), QCoreApplication::applicationDirPath()}) {
            const QFileInfo candidate(QDir(dir).filePath(FHelpFile));
            if (candidate.isFile()) {
                found = candidate.absoluteFilePath();
                break;
            }
        }
    }
    if (found.isEmpty()) {
        ::ShowMessage(QStringLiteral("ヘルプファイル %1 が見つかりません。").arg(FHelpFile));
        return false;
    }
    return TDialogs::Current().OpenDocument(found);
}

void TApplication::Run(TForm *mainForm)
{
    QObject::connect(mainForm, &TForm::Closed, qApp, &QCoreApplication::quit);
    mainForm->show();
    QApplication::exec();
}

void Guarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const Exception &e) {
        if (Application)
            Application->ShowException(e);
    }
}
