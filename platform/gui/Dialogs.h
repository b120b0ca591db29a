#pragma once

#include <QObject>
#include <QString>

class TForm;

// The system's message box flags and button numbers.
enum : int {
    MB_OK = 0x00,
    MB_YESNO = 0x04,
    MB_ICONSTOP = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
    MB_DEFBUTTON2 = 0x100,
    // The parts of the flags: which buttons, which icon, which button is the default.
    MB_TYPEMASK = 0x0F,
    MB_ICONMASK = 0xF0,
    MB_DEFMASK = 0xF00,
    IDOK = 1,
    IDYES = 6,
    IDNO = 7,
};

// Every modal window and every request to open a document goes through the one installed
// Dialogs. The program uses the real Qt dialogs; tests install an answerer of their own.
class Dialogs
{
public:
    virtual ~Dialogs();
    // The plain message window: caption, text, no icon, one OK button.
    virtual void ShowMessage(const QString &text, const QString &caption) = 0;
    // The system message box; returns the number of the button pressed.
    virtual int MessageBox(const QString &text, const QString &caption, int flags) = 0;
    // The open-file dialog; true with fileName set when the user chose a name.
    virtual bool ExecuteOpenDialog(const QString &nameFilters, QString &fileName) = 0;
    // Shows the form modally and returns when it has closed.
    virtual void ShowModal(TForm &form) = 0;
    // Hands a document to the desktop's opener.
    virtual bool OpenDocument(const QString &fileName) = 0;

    // The installed dialogs; the real ones unless a test has installed others.
    static Dialogs &Current();
    // Installs dialogs (not owned); nullptr brings back the real ones.
    static void Install(Dialogs *dialogs);
};

// Turns a filter of the form "description|pattern;pattern|..." into Qt's name filters. Each
// letter of a pattern matches either case, as file names did where the saves come from (on
// Windows the patterns stay as they are: the system's dialog ignores case itself).
QString ToQtNameFilters(const QString &filter);

// The file-open dialog component. After a cancel FileName keeps the value it had.
class TOpenDialog : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString Filter READ Filter WRITE setFilter)
    Q_PROPERTY(QString FileName READ FileName WRITE setFileName)

public:
    explicit TOpenDialog(QObject *AOwner);
    QString Filter() const;
    void setFilter(const QString &value);
    QString FileName() const;
    void setFileName(const QString &value);
    bool Execute();

private:
    QString FFilter;
    QString FFileName;
};

// The least width of a window whose title bar shows caption whole beside the window's icon and
// the frame's buttons.
int TitleBarWidth(const QString &caption);

// The message window with the application title as caption.
void ShowMessage(const QString &text);
