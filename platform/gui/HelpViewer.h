#pragma once

#include <QString>

// The help that ships inside the program: a page bundled under the help file's name without
// its extension ("MORVEL_E.hlp" is ":/help/MORVEL_E.html"). Only a bare name has one; empty
// when there is none.
QString BundledHelpPage(const QString &helpFile);

// One help window, owned by the window that asked for it, as a help viewer's was; asking again
// brings it to the front at the topic asked for.
void ShowHelpPage(const QString &page, int context);
