#pragma once

#include <QPlainTextEdit>
#include <QStringList>

// A multi-line text control whose lines can be counted and read one by one.
class TMemo : public QPlainTextEdit
{
    Q_OBJECT

public:
    explicit TMemo(QWidget *parent = nullptr);
    // The lines of the text; an empty text has none.
    QStringList Lines() const;
    void setLines(const QStringList &lines);
};
