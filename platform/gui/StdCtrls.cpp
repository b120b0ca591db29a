/*
 * Reads and sets a text control's content as a list of lines.
 */
#include "platform/gui/StdCtrls.h"

TMemo::TMemo(QWidget *parent) : QPlainTextEdit(parent) {}

QStringList TMemo::Lines() const
{
    const QString text = toPlainText();
    // Splitting an empty text would give one empty line.
    return text.isEmpty() ? QStringList() : text.split(u'\n');
}

void TMemo::setLines(const QStringList &lines)
{
    setPlainText(lines.join(u'\n'));
}
