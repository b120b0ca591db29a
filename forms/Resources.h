#pragma once

#include <QIcon>

// Makes the pictures linked into the program reachable under ":/resources".
void InitResources();

// The program's window icon, drawn for 16, 32 and 48 pixels: the same pictures as the icon the
// desktop's menu shows at those sizes. It is compiled in as XPM data, which the toolkit reads
// without loading its image-format plugins, so showing the main window does not load them.
QIcon ProgramIcon();
