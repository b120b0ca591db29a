#include "platform/gui/Fonts.h"

#include "platform/gui/FontsSystem.h"

#include <QApplication>
#include <QFont>
#include <QString>
#include <QStringList>

#include <utility>

namespace {

FontConfigPreload *g_deferred = nullptr;

} // namespace

void InsertSubstitutions(const char *windowsFace, std::span<const char *const> substitutes)
{
    QStringList names;
    for (const char *family : substitutes)
        names.append(QString::fromUtf8(family));
    QFont::insertSubstitutions(QString::fromUtf8(windowsFace), names);
}

void InstallFontSubstitutions(FontConfigPreload &preload)
{
    preload.Wait();
    SubstituteWindowsFaces(preload);
    // The dialogs and messages speak Japanese too: in the windows' face they need no second
    // Japanese face, which the toolkit's default face would pull in for its missing glyphs
    // (about 2 MiB of font mapped in once the file dialog has been shown).
    QApplication::setFont(QFont(QStringLiteral("ＭＳ Ｐゴシック"), 9));
}

FontConfigPreload::~FontConfigPreload()
{
    if (g_deferred == this)
        g_deferred = nullptr;
    Wait();
}

void FontConfigPreload::Wait()
{
    if (FThread.joinable())
        FThread.join();
}

void DeferFontSubstitutions(FontConfigPreload &preload)
{
    g_deferred = &preload;
}

void EnsureFontSubstitutions()
{
    if (!g_deferred)
        return;
    FontConfigPreload *preload = std::exchange(g_deferred, nullptr);
    InstallFontSubstitutions(*preload);
}
