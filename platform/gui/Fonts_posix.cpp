#include "platform/gui/FontsSystem.h"

#include <QByteArray>
#include <QFontDatabase>

#include <fontconfig/fontconfig.h>

#include <memory>

namespace {

// The Japanese Windows faces the windows are designed with, the faces this system may have in
// their place, best first, and whether the face is named after the Windows face at start.
struct FaceMapping {
    const char *WindowsFace;
    const char *Substitutes[3];
    bool NamedAtStart;
};

// Only the main window's face is named: naming the About box's as well would read a second font
// file before the main window can build its controls. The About box's face keeps the toolkit's
// substitutes, so opening it asks once for a list of look-alikes.
const FaceMapping kFaceMappings[] = {
    {"ＭＳ Ｐゴシック", {"IPAPGothic", "Noto Sans CJK JP", "VL PGothic"}, true},
    {"ＭＳ ゴシック", {"IPAGothic", "Noto Sans Mono CJK JP", "VL Gothic"}, false},
};

// The file of the first installed face among a mapping's substitutes, and that face's family.
struct InstalledFace {
    QByteArray Family;
    QByteArray File;
};

using PatternPtr = std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)>;

// The file of the first face the font configuration lists that matches a pattern, or nothing.
QByteArray firstFileListed(const PatternPtr &pattern)
{
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(FcObjectSetBuild(FC_FILE, nullptr),
                                                                              FcObjectSetDestroy);
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
    FcChar8 *file = nullptr;
    if (fonts && fonts->nfont > 0 && FcPatternGetString(fonts->fonts[0], FC_FILE, 0, &file) == FcResultMatch)
        return reinterpret_cast<const char *>(file);
    return {};
}

// The file of the first face the font configuration lists under a family name, or nothing.
QByteArray firstFileOf(const char *family)
{
    return firstFileListed(
        PatternPtr(FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family, nullptr), FcPatternDestroy));
}

InstalledFace firstInstalled(const FaceMapping &mapping)
{
    for (const char *family : mapping.Substitutes) {
        const QByteArray file = firstFileOf(family);
        if (!file.isEmpty())
            return {family, file};
    }
    return {};
}

// Whether the font configuration knows the face in a file by a family name.
bool listed(const QByteArray &family, const QByteArray &file)
{
    return !firstFileListed(PatternPtr(FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, family.constData(), FC_FILE,
                                                      FcTypeString, file.constData(), nullptr),
                                       FcPatternDestroy))
                .isEmpty();
}

// Gives the first installed substitute of each face named at start the Windows face's name as a
// family name of its own, the way the Windows font mapper knows a face by several names: one face
// file is added again for this program only, named also by the Windows face. The toolkit then
// finds the face by name at once, instead of first asking the font configuration for a list of
// look-alikes (a sort of every installed face) before it tries the substitutes.
QList<QByteArray> nameSubstitutesAfterWindowsFaces()
{
    QByteArray rules = "<fontconfig>";
    QList<QByteArray> files;
    QList<QByteArray> named;
    for (const FaceMapping &mapping : kFaceMappings) {
        if (!mapping.NamedAtStart)
            continue;
        // A system that has the Windows face itself keeps it.
        if (!firstFileOf(mapping.WindowsFace).isEmpty())
            continue;
        const InstalledFace face = firstInstalled(mapping);
        if (face.File.isEmpty())
            continue;
        // A path is text in the rule: "&" or "<" in a folder's name would end the parse.
        const QByteArray file = QByteArray(face.File).replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;");
        rules += "<match target=\"scan\"><test name=\"file\"><string>" + file
                 + "</string></test><test name=\"family\"><string>" + face.Family
                 + "</string></test><edit name=\"family\" mode=\"append_last\"><string>" + mapping.WindowsFace
                 + "</string></edit></match>";
        files.append(face.File);
        named.append(mapping.WindowsFace);
    }
    rules += "</fontconfig>";
    if (files.isEmpty()
        || !FcConfigParseAndLoadFromMemory(FcConfigGetCurrent(), reinterpret_cast<const FcChar8 *>(rules.constData()),
                                           FcFalse))
        return {};
    // A rule that did not apply (a parse that failed quietly, a family spelt otherwise than it is
    // listed) leaves the face unnamed, and so with the toolkit's substitutes.
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8 *>(files[i].constData()))
            || !listed(named[i], files[i]))
            named[i].clear();
    }
    named.removeAll(QByteArray());
    return named;
}

} // namespace

void SubstituteWindowsFaces(const FontConfigPreload &preload)
{
    for (const FaceMapping &mapping : kFaceMappings) {
        // A face the font configuration knows by the Windows name needs no substitutes: with
        // them, the toolkit would ask for a list of look-alikes for every font it loads.
        if (preload.NamedFaces().contains(mapping.WindowsFace))
            continue;
        InsertSubstitutions(mapping.WindowsFace, mapping.Substitutes);
    }
}

FontConfigPreload::FontConfigPreload()
    : FThread([this] {
          FcInit();
          FNamedFaces = nameSubstitutesAfterWindowsFaces();
          // The toolkit's font database (thread-safe) reads the font list once, with the names
          // just given; read here, the main window's first control does not wait for it.
          QFontDatabase::families();
      })
{
}
