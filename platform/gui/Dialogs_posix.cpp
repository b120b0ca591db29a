#include "platform/gui/DialogsSystem.h"

// The toolkit's own dialog matches with case: each letter is given both.
QString DialogPattern(const QString &pattern)
{
    QString anyCase;
    for (QChar c : pattern) {
        if (c.isLetter() && c.toLower() != c.toUpper())
            anyCase += u'[' + c.toLower() + c.toUpper() + u']';
        else
            anyCase += c;
    }
    return anyCase;
}
