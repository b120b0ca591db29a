#pragma once

#include <QByteArray>
#include <QList>

#include <thread>

// Reads the system's font configuration on a thread of its own while the first window is put on
// the screen, so that the window does not wait for it, names the face that stands in for the
// main window's Japanese Windows face after that face too, and then fills the toolkit's font
// database. Made once the application object exists and before the toolkit first lays out text;
// the thread uses fontconfig and the font database (which is thread-safe), and is joined by
// Wait() or on destruction. On Windows, which has no font configuration to read, it does nothing.
class FontConfigPreload
{
public:
    FontConfigPreload();
    ~FontConfigPreload();
    FontConfigPreload(const FontConfigPreload &) = delete;
    FontConfigPreload &operator=(const FontConfigPreload &) = delete;
    void Wait();
    // The Windows faces the font configuration now knows by name (UTF-8); valid after Wait().
    const QList<QByteArray> &NamedFaces() const { return FNamedFaces; }

private:
    QList<QByteArray> FNamedFaces;
    std::thread FThread;
};

// Maps the Japanese Windows faces the windows are designed with onto faces this system has (by
// the names the preload gave them, or else as the toolkit's substitutes; on Windows only a face
// the system lacks gets substitutes), so that Japanese never shows as boxes, and makes the
// windows' face the application's default, so that dialogs and messages use it too. Waits for
// the preload; needs the application object.
void InstallFontSubstitutions(FontConfigPreload &preload);

// The program's own way: the preload is handed over here, and the first window to build its
// controls (or a message shown before any window) installs the faces then, by
// EnsureFontSubstitutions() (every TForm calls it before its controls are built; the main
// window once it is on the screen), so that the wait for the font configuration comes after
// that window is shown. Without a preload handed over (the tests) it does nothing.
void DeferFontSubstitutions(FontConfigPreload &preload);
void EnsureFontSubstitutions();
