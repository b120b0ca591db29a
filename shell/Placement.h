#pragma once

#include <QString>

class TForm;

// Puts a window where it was last closed. Each value is applied as it is read; on the first
// one missing or unreadable the rest are skipped and the window keeps its designed,
// screen-centred placement with the size it then has.
void RestorePlacement(TForm *window, const QString &keyPath);

// Keeps the window's outer bounds for the next start. A store that cannot be written is
// absorbed, so that the window still closes.
void StorePlacement(TForm *window, const QString &keyPath);
