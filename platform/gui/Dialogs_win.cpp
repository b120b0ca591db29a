#include "platform/gui/DialogsSystem.h"

// The system's dialog matches without case and knows only "*" and "?": brackets would make it
// list nothing.
QString DialogPattern(const QString &pattern)
{
    return pattern;
}
