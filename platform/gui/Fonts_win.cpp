#include "platform/gui/FontsSystem.h"

#include <QCoreApplication>
#include <QFontDatabase>
#include <QString>

#include <algorithm>
#include <iterator>

namespace {

// The Japanese Windows faces the windows are designed with, the faces this system may have in
// their place, best first, and the IPA face's file in the folder "fonts" beside the program.
struct FaceMapping {
    const char *windowsFace;
    const char *substitutes[3];
    const char *shippedFile;
};

// Windows has the faces wherever its Japanese fonts are installed; where they are not, its own
// later Japanese faces stand in, then the IPA faces (which Wine lists from the font
// configuration of the system it runs on, and which the program carries for a Windows with no
// Japanese face at all: outside Japan the Japanese fonts are an optional feature). Nothing is
// named at start: there is no font configuration to read ahead.
const FaceMapping kFaceMappings[] = {
    {"ＭＳ Ｐゴシック", {"Meiryo", "Yu Gothic", "IPAPGothic"}, "ipagp.ttf"},
    {"ＭＳ ゴシック", {"BIZ UDGothic", "IPAGothic", "Meiryo"}, "ipag.ttf"},
};

} // namespace

void SubstituteWindowsFaces(const FontConfigPreload & /*preload*/)
{
    for (const FaceMapping &mapping : kFaceMappings) {
        // A system with the Windows face keeps it.
        if (QFontDatabase::hasFamily(QString::fromUtf8(mapping.windowsFace)))
            continue;
        // A system with none of the faces gets the one the program carries, for this program
        // only (nothing is installed).
        if (std::none_of(std::begin(mapping.substitutes), std::end(mapping.substitutes),
                         [](const char *family) { return QFontDatabase::hasFamily(QString::fromUtf8(family)); }))
            QFontDatabase::addApplicationFont(QCoreApplication::applicationDirPath() + QStringLiteral("/fonts/")
                                              + QLatin1String(mapping.shippedFile));
        InsertSubstitutions(mapping.windowsFace, mapping.substitutes);
    }
}

// No font configuration to read: Windows gives the toolkit its font list.
FontConfigPreload::FontConfigPreload() = default;
