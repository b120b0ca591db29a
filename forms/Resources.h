#pragma once

#include <QImage>

// Makes the pictures linked into the program reachable under ":/resources".
void InitResources();

// The program's window icon, 32 x 32 in 16 colours. It is compiled in as XPM data, which the
// toolkit reads without loading its image-format plugins, so showing the main window does not
// load them.
QImage ProgramIcon();
