#pragma once

#include <QIcon>

// The program's window icon, drawn for 16, 32 and 48 pixels: the same pictures as the icon the
// desktop's menu shows at those sizes, built into the program with the About box's pictures
// (":/resources"). Read as PNG by name of format, so the toolkit's built-in reader takes them
// without asking its image-format plugins, and showing the main window does not load those.
QIcon ProgramIcon();
