#include "tests/support/ScriptedDialogs.h"

#include <utility>

#include "platform/gui/Forms.h"

ScriptedDialogs::ScriptedDialogs()
{
    Dialogs::Install(this);
}

ScriptedDialogs::~ScriptedDialogs()
{
    Dialogs::Install(nullptr);
}

void ScriptedDialogs::setNextAnswer(int button)
{
    FAnswers.enqueue(button);
}

void ScriptedDialogs::setNextFileName(const QString &fileName)
{
    FFileNames.enqueue(fileName);
}

void ScriptedDialogs::setNextModal(std::function<void(TForm &)> driver)
{
    FModals.enqueue(std::move(driver));
}

QStringList ScriptedDialogs::texts() const
{
    QStringList list;
    for (const Shown &s : shown)
        if (s.kind == QLatin1String("message") || s.kind == QLatin1String("box"))
            list << s.text;
    return list;
}

void ScriptedDialogs::ShowMessage(const QString &text, const QString &caption)
{
    shown.append({QStringLiteral("message"), text, caption, 0});
}

void ScriptedDialogs::setWhileNextBox(std::function<void()> action)
{
    FWhileNextBox = std::move(action);
}

int ScriptedDialogs::MessageBox(const QString &text, const QString &caption, int flags)
{
    shown.append({QStringLiteral("box"), text, caption, flags});
    if (const auto action = std::exchange(FWhileNextBox, nullptr))
        action();
    if (!FAnswers.isEmpty())
        return FAnswers.dequeue();
    return (flags & 0x0F) == MB_YESNO ? IDNO : IDOK;
}

bool ScriptedDialogs::ExecuteOpenDialog(const QString &nameFilters, QString &fileName)
{
    shown.append({QStringLiteral("open"), nameFilters, QString(), 0});
    const QString chosen = FFileNames.isEmpty() ? QString() : FFileNames.dequeue();
    if (chosen.isEmpty())
        return false;
    fileName = chosen;
    return true;
}

void ScriptedDialogs::ShowModal(TForm &form)
{
    shown.append({QStringLiteral("modal"), form.windowTitle(), QString(), 0});
    form.setWindowModality(Qt::ApplicationModal);
    form.show();
    form.activateWindow();
    if (!FModals.isEmpty())
        FModals.dequeue()(form);
    if (form.isVisible())
        form.Close();
}

bool ScriptedDialogs::OpenDocument(const QString &fileName)
{
    shown.append({QStringLiteral("document"), fileName, QString(), 0});
    return true;
}
