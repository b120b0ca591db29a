#pragma once

#include "platform/gui/Dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>

#include <functional>

// Answers every modal window the program opens, from a script, and keeps what was shown.
// Installed for its lifetime; nothing ever waits for a person.
class ScriptedDialogs : public Dialogs
{
public:
    struct Shown {
        QString kind; // "message", "box", "open", "modal", "document"
        QString text;
        QString caption;
        int flags = 0;
    };

    ScriptedDialogs();
    ~ScriptedDialogs() override;

    // The next message box's answer; without one, OK or No.
    void setNextAnswer(int button);
    // What another program does while the next message box is shown, before it is answered.
    void setWhileNextBox(std::function<void()> action);
    // The next open dialog's choice; an empty name cancels. Without one, the dialog is
    // cancelled.
    void setNextFileName(const QString &fileName);
    // What to do with the next modal form while it is shown; without it, the form is closed.
    void setNextModal(std::function<void(TForm &)> driver);

    QList<Shown> shown;
    // The texts of the messages and boxes shown, in order.
    QStringList texts() const;

    void ShowMessage(const QString &text, const QString &caption) override;
    int MessageBox(const QString &text, const QString &caption, int flags) override;
    bool ExecuteOpenDialog(const QString &nameFilters, QString &fileName) override;
    void ShowModal(TForm &form) override;
    bool OpenDocument(const QString &fileName) override;

private:
    QQueue<int> FAnswers;
    std::function<void()> FWhileNextBox;
    QQueue<QString> FFileNames;
    QQueue<std::function<void(TForm &)>> FModals;
};
