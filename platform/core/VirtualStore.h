#pragma once

#include <QString>

// The file an old program reads at fileName. Windows keeps the writes of a 32-bit program without
// a manifest to its own folders ("Program Files", "Program Files (x86)", "Windows") in the user's
// VirtualStore folder (%LOCALAPPDATA%\VirtualStore\<the path without its drive>), and shows that
// program the copy there in place of the file. Where such a copy stands, its name; otherwise
// fileName, as on Linux always.
QString VirtualStoreCopyOf(const QString &fileName);
