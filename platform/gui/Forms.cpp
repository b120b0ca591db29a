#include "platform/gui/Forms.h"

#include "platform/core/Classes.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/Dialogs.h"
#include "platform/gui/Fonts.h"
#include "platform/gui/HelpViewer.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <new>
#include <utility>

TApplication *Application = nullptr;

Framing::Framing(QWidget *window, std::function<void()> correct) : FWindow(window), FCorrect(std::move(correct))
{
    // Long enough for the frames a window manager reports while it builds one, which come
    // within a few events of each other.
    FQuiet.setSingleShot(true);
    FQuiet.setInterval(1000);
    QObject::connect(&FQuiet, &QTimer::timeout, window, [this] { settle(); });
}

void Framing::Begin()
{
    FBegun = true;
    FPending = true;
    FFrame = QMargins();
    FReached = false;
    FCorrect();
    FPlaced = FWindow->geometry();
}

bool Framing::Pending() const
{
    return FPending;
}

bool Framing::Settled() const
{
    return FBegun && !FPending;
}

void Framing::settle()
{
    FPending = false;
    FQuiet.stop();
}

void Framing::Observe(const QEvent *event)
{
    if (!FPending || !FWindow->isVisible())
        return;
    const QEvent::Type t = event->type();
    if (t == QEvent::WindowStateChange
        && (FWindow->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
        settle();
        return;
    }
    if (t != QEvent::Move && t != QEvent::Resize && t != QEvent::Expose && t != QEvent::WindowActivate)
        return;
    const QWindow *handle = FWindow->windowHandle();
    const QMargins m = handle ? handle->frameMargins() : QMargins();
    if (m.isNull())
        return;
    if (m != FFrame) {
        FFrame = m;
        FReached = false;
        FCorrect();
        FPlaced = FWindow->geometry();
        FQuiet.start();
        return;
    }
    if (t != QEvent::Move && t != QEvent::Resize)
        return;
    // Under the frame corrected for, the window is where the correction put it, or the player
    // has put it elsewhere since: a geometry the correction did not ask for, once the one it
    // asked for was reached.
    if (FWindow->geometry() == FPlaced)
        FReached = true;
    else if (FReached)
        settle();
}

TForm::TForm(QWidget *AOwner) : QWidget(AOwner, Qt::Window), FFraming(this, [this] { correctFrame(); })
{
    EnsureFontSubstitutions();
}

TForm::TForm(QWidget *AOwner, const FormStart &start)
    : QWidget(AOwner, Qt::Window), FFraming(this, [this] { correctFrame(); })
{
    // Placed first, so that the window goes on the screen where the player left it.
    resize(start.DesignedSize);
    setWindowIcon(start.Icon);
    start.Place(this);
    if (size() == start.DesignedSize) {
        show();
        FShownBeforeBuilt = true;
    } else {
        FPlacedSize = size();
    }
    // The program's wait for the font configuration comes here, with the window on the screen.
    EnsureFontSubstitutions();
}

QMargins TForm::frame() const
{
    const QWindow *w = windowHandle();
    return w && isVisible() ? w->frameMargins() : QMargins();
}

namespace {

// The largest client area a window gets: the virtual screen. With the frame around it this is
// the largest outer size the screen can show, however large a size is asked for.
QSize largestClient()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->virtualSize() : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

int clientExtent(qint64 outer, int frame, int largest)
{
    return int(std::clamp<qint64>(outer - frame, 1, largest));
}

// A position is taken as it is up to a billion pixels off the screen. The toolkit keeps every
// edge of a window, frame included, as a 32-bit coordinate; a window further out would have
// its far edge past the largest one.
int fitCoordinate(qint32 position)
{
    constexpr qint32 kFarthest = 1 << 30;
    return std::clamp(position, -kFarthest, kFarthest);
}

} // namespace

qint32 TForm::Top() const
{
    return frameGeometry().top();
}

void TForm::setTop(qint32 value)
{
    move(frameGeometry().left(), fitCoordinate(value));
}

qint32 TForm::Left() const
{
    return frameGeometry().left();
}

void TForm::setLeft(qint32 value)
{
    move(fitCoordinate(value), frameGeometry().top());
}

qint32 TForm::Width() const
{
    return frameSize().width();
}

void TForm::setWidth(qint32 value)
{
    resizeOuter(value, std::nullopt);
}

qint32 TForm::Height() const
{
    return frameSize().height();
}

void TForm::setHeight(qint32 value)
{
    resizeOuter(std::nullopt, value);
}

void TForm::resizeOuter(std::optional<qint32> width, std::optional<qint32> height)
{
    const QMargins m = frame();
    if (m.isNull() || FFraming.Pending()) {
        if (width)
            FWantOuterWidth = width;
        if (height)
            FWantOuterHeight = height;
    }
    const QSize largest = largestClient();
    const QSize client(width ? clientExtent(*width, m.left() + m.right(), largest.width()) : size().width(),
                       height ? clientExtent(*height, m.top() + m.bottom(), largest.height()) : size().height());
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
    CentreOnScreen(this);
}

void TForm::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (FShownOnce)
        return;
    FShownOnce = true;
    FFraming.Begin();
}

void TForm::correctFrame()
{
    if (!frame().isNull() && (FWantOuterWidth || FWantOuterHeight))
        resizeOuter(FWantOuterWidth, FWantOuterHeight);
    if (FPosition == poScreenCenter)
        centreOnScreen();
}

void TForm::setVisible(bool visible)
{
    if (visible && FPlacedSize)
        resize(*std::exchange(FPlacedSize, std::nullopt));
    // Controls built on a window already shown are not shown with it; those the form hid
    // itself stay hidden.
    if (visible && std::exchange(FShownBeforeBuilt, false))
        for (QWidget *control : findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            if (!control->isWindow() && !control->testAttribute(Qt::WA_WState_ExplicitShowHide))
                control->show();
    QWidget::setVisible(visible);
}

bool TForm::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    FFraming.Observe(event);
    if (FFraming.Settled())
        FWantOuterWidth = FWantOuterHeight = std::nullopt;
    return result;
}

// Enter presses the focused button, as Space does, as on the platform the windows were designed
// on. A button lets the key through to its window, an edit box too, which then does nothing
// with it; a held key presses once.
void TForm::keyPressEvent(QKeyEvent *event)
{
    auto *button = qobject_cast<QPushButton *>(focusWidget());
    const bool enter = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
                       && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (enter && button && button->isEnabled() && button->isVisible()) {
        if (!event->isAutoRepeat())
            button->click();
        return;
    }
    QWidget::keyPressEvent(event);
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
    // The program speaks Japanese whatever the system's locale, down to the dates, sizes and
    // file types the open dialog shows.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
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
    return Dialogs::Current().MessageBox(text, caption, flags);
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
    return Dialogs::Current().OpenDocument(found);
}

void TApplication::Run(TForm *mainForm)
{
    QObject::connect(mainForm, &TForm::Closed, qApp, &QCoreApplication::quit);
    mainForm->show();
    QApplication::exec();
}

void CentreOnScreen(QWidget *window)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Once shown, the frame is taken from the window system itself: the widget's own idea of
    // it may still be the one from before the window manager framed the window.
    QWindow *handle = window->isVisible() ? window->windowHandle() : nullptr;
    const QMargins m = handle ? handle->frameMargins() : QMargins();
    const QSize outer = handle ? window->size().grownBy(m) : window->frameSize();
    const QRect s = screen->geometry();
    const QPoint target(int(std::max<qint64>(0, (qint64(s.width()) - outer.width()) / 2)),
                        int(std::max<qint64>(0, (qint64(s.height()) - outer.height()) / 2)));
    // One request, for the client area's position: the widget's own idea of the frame may be
    // stale, and a second request for the frame's position right after it lets the window
    // manager read the one by the other's gravity, a frame's width off.
    if (handle)
        window->setGeometry(QRect(target + QPoint(m.left(), m.top()), window->size()));
    else
        window->move(target);
}

void Guarded(const std::function<void()> &body)
{
    try {
        body();
    } catch (const Exception &e) {
        if (Application)
            Application->ShowException(e);
    } catch (const std::bad_alloc &) {
        // Memory a handler could not have ends that handler, never the editor with its work.
        if (Application)
            Application->ShowException(EOutOfStreamMemory());
    }
}
