#include "platform/gui/Fonts.h"

#include <QApplication>
#include <QFont>
#include <QStringList>

void InstallFontSubstitutions()
{
    QFont::insertSubstitutions(
        QStringLiteral("ＭＳ Ｐゴシック"),
        {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")});
    QFont::insertSubstitutions(
        QStringLiteral("ＭＳ ゴシック"),
        {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("VL Gothic")});
    // The dialogs and messages speak Japanese too: in the windows' face they need no second
    // Japanese face, which the toolkit's default face would pull in for its missing glyphs
    // (about 2 MiB of font mapped in once the file dialog has been shown).
    QApplication::setFont(QFont(QStringLiteral("ＭＳ Ｐゴシック"), 9));
}
