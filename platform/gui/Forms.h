#pragma once

#include <QIcon>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class Exception;
class QEventLoop;

enum TPosition { poDesigned, poScreenCenter };

class TForm;

// How the main window goes on the screen: its designed client size, its icon, and how the
// placement the player left it in is restored.
struct FormStart {
    QSize DesignedSize;
    QIcon Icon;
    std::function<void(TForm *)> Place;
};

// Puts a window right while the window manager frames it, and then never again. A window
// manager frames a window some time after it is shown, and while it does, the frame the window
// system reports can be a passing one (from a frame still being built, or from a size not yet
// applied); so each new frame reported until then gets the correction again. The window is
// settled once a frame has stayed for a moment, at once when the player moves or resizes it
// (a geometry the correction did not ask for, under the same frame), and when it is maximised,
// minimised or made full screen. A frame reported later (a window manager started again, a new
// theme) never moves or resizes it: the player may have put it where it is.
class Framing
{
public:
    // correct puts the window right for the frame it has now.
    Framing(QWidget *window, std::function<void()> correct);
    // From the first show on, each new frame is corrected for until the window has settled.
    void Begin();
    // Called with every event, after the window has handled it.
    void Observe(const QEvent *event);
    // Shown, and not settled yet.
    bool Pending() const;
    // Shown, and settled.
    bool Settled() const;

private:
    void settle();

    QWidget *FWindow;
    std::function<void()> FCorrect;
    bool FBegun = false;
    bool FPending = false;
    QMargins FFrame;       // the frame the window was last corrected for
    QRect FPlaced;         // where that correction put it
    bool FReached = false; // the window system has shown it there
    QTimer FQuiet;         // how long a frame must stay before the window counts as settled
};

// A window of the program. Top, Left, Width and Height are the outer bounds, frame included;
// while the window manager has not framed the window yet, the frame is taken as empty and the
// outer size is put right as soon as the frame is known.
class TForm : public QWidget
{
    Q_OBJECT

public:
    explicit TForm(QWidget *AOwner);
    // The main window, placed, with its icon, before its controls are built. At its designed
    // size it goes on the screen at once: building the controls lays out text, which loads the
    // font database, and the window system frames the window meanwhile; nothing is drawn before
    // every control is there. Placed at another size it is shown only once built: setupUi sizes
    // the window as designed, which on a window already shown would be a passing resize that a
    // window manager can read against the frame's corner.
    TForm(QWidget *AOwner, const FormStart &start);

    void setVisible(bool visible) override;

    qint32 Top() const;
    void setTop(qint32 value);
    qint32 Left() const;
    void setLeft(qint32 value);
    qint32 Width() const;
    void setWidth(qint32 value);
    qint32 Height() const;
    void setHeight(qint32 value);
    TPosition Position() const;
    void setPosition(TPosition value);

    // Shows the form application-modal and returns when it has closed.
    void ShowModal();
    void Close();

Q_SIGNALS:
    void Closed();

protected:
    // The close handler; the form hides after it.
    virtual void DoClose();
    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    bool event(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QMargins frame() const;
    void resizeOuter(std::optional<qint32> width, std::optional<qint32> height);
    void centreOnScreen();
    void correctFrame();

    TPosition FPosition = poScreenCenter;
    // Outer sizes asked for while the frame was not known for sure; put right with each
    // frame the window system reports until the window has settled.
    std::optional<qint32> FWantOuterWidth;
    std::optional<qint32> FWantOuterHeight;
    Framing FFraming;
    bool FShownOnce = false;
    // Shown before its controls were built, which are shown with the next show().
    bool FShownBeforeBuilt = false;
    // The placed size to take again once the controls are built.
    std::optional<QSize> FPlacedSize;
    QEventLoop *FModalLoop = nullptr;
};

// The application object: the title, the exception display and the help file.
class TApplication
{
public:
    TApplication();
    ~TApplication();

    // The program file's name without directory and without everything from its first ".",
    // every letter after the first in lower case.
    QString Title() const;
    static QString TitleFromFileName(const QString &programFile);

    // The system message box owned by the application.
    int MessageBox(const QString &text, const QString &caption, int flags);
    // The message and a full stop, with a stop icon and the title as caption.
    void ShowException(const Exception &e);

    QString HelpFile() const;
    void setHelpFile(const QString &value);
    // Opens the help file at a topic. A help page bundled with the program under the file's
    // name is shown in a help window of the program's own; otherwise the file itself is handed
    // to the desktop, and a missing file is said so.
    bool HelpContext(int context);

    // Shows the main form and dispatches events until it has closed.
    void Run(TForm *mainForm);

private:
    QString FHelpFile;
};

extern TApplication *Application;

// Puts a window's outer bounds, frame included, in the middle of the screen, neither edge
// above or left of it: left = (screen width - width) / 2, top = (screen height - height) / 2.
void CentreOnScreen(QWidget *window);

// Runs an event handler's body; a platform error that escapes it reaches the exception display
// and never crosses the event loop.
void Guarded(const std::function<void()> &body);
