#include "forms/Unit1.h"
#include "forms/ui_Unit1.h"
#include "platform/gui/Fonts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#ifndef Q_OS_WIN
#include <fontconfig/fontconfig.h>
#endif

#include <cstdio>
#include <memory>

namespace {

const QString kPGothic = QStringLiteral("ＭＳ Ｐゴシック");
const QString kGothic = QStringLiteral("ＭＳ ゴシック");

#ifndef Q_OS_WIN
const QString kIpaDir = QStringLiteral("/usr/share/fonts/opentype/ipafont-gothic");
const QString kDejaVuDir = QStringLiteral("/usr/share/fonts/truetype/dejavu");
// Set in the environment of a copy of this program that reports what it found on a system with
// the font configuration it was given.
const char kChildVariable[] = "MORVELLA_FONTS_REPORT";

QStringList Families(const FcPattern *font)
{
    QStringList families;
    FcChar8 *family = nullptr;
    for (int i = 0; FcPatternGetString(font, FC_FAMILY, i, &family) == FcResultMatch; ++i)
        families.append(QString::fromUtf8(reinterpret_cast<const char *>(family)));
    return families;
}

// The fonts fontconfig lists under a family name: each one's file and family names.
QList<QPair<QString, QStringList>> FontsOfFamily(const QString &family)
{
    const QByteArray name = family.toUtf8();
    const std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(
        FcPatternBuild(nullptr, FC_FAMILY, FcTypeString, name.constData(), nullptr), FcPatternDestroy);
    const std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
        FcObjectSetBuild(FC_FILE, FC_FAMILY, nullptr), FcObjectSetDestroy);
    const std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
        FcFontList(nullptr, pattern.get(), objects.get()), FcFontSetDestroy);
    QList<QPair<QString, QStringList>> found;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8 *file = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) == FcResultMatch)
            found.append({QString::fromUtf8(reinterpret_cast<const char *>(file)), Families(fonts->fonts[i])});
    }
    return found;
}
#endif

QImage Drawn(const QFont &font, const QString &text)
{
    QImage image(360, 48, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    painter.setFont(font);
    painter.drawText(image.rect(), Qt::AlignLeft | Qt::AlignVCenter, text);
    return image;
}

bool Blank(const QImage &image)
{
    QImage white(image.size(), image.format());
    white.fill(Qt::white);
    return image == white;
}

#ifndef Q_OS_WIN
QStringList ToStrings(const QList<QByteArray> &names)
{
    QStringList strings;
    for (const QByteArray &name : names)
        strings.append(QString::fromUtf8(name));
    return strings;
}

// What the child reports: the faces named, and for each Windows face its substitutes and the
// family it resolves to.
int ReportFonts(const FontConfigPreload &preload)
{
    QJsonObject faces;
    for (const QString &face : {kPGothic, kGothic}) {
        QFont font(face, 12, QFont::Bold);
        faces[face] = QJsonObject{{QStringLiteral("substitutes"), QJsonArray::fromStringList(QFont::substitutes(face))},
                                  {QStringLiteral("resolved"), QFontInfo(font).family()},
                                  {QStringLiteral("drawn"), !Blank(Drawn(font, QStringLiteral("ファイル読み込み")))}};
    }
    const QJsonObject report{{QStringLiteral("named"), QJsonArray::fromStringList(ToStrings(preload.NamedFaces()))},
                             {QStringLiteral("faces"), faces},
                             {QStringLiteral("application"), QFontInfo(QApplication::font()).family()}};
    std::fputs(QJsonDocument(report).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
#endif

} // namespace

class TestFonts : public QObject
{
    Q_OBJECT

public:
    explicit TestFonts(const FontConfigPreload &preload) : FPreload(preload) {}

private Q_SLOTS:
    void mainWindowInstallsTheFacesBeforeItsControls();
#ifndef Q_OS_WIN
    void onlyTheMainWindowsFaceNamed();
    void windowsNameIsAnAliasOfTheSubstitute_data();
    void windowsNameIsAnAliasOfTheSubstitute();
#endif
    void windowsFaceResolvesToTheSubstitute_data();
    void windowsFaceResolvesToTheSubstitute();
    void samePixelsAsTheSubstitute_data();
    void samePixelsAsTheSubstitute();
#ifndef Q_OS_WIN
    void otherFontConfigurations_data();
    void otherFontConfigurations();
#endif

private:
    const FontConfigPreload &FPreload;
};

// The program hands the preload over and its main window installs the faces once it is on the
// screen, before it builds its controls: they come out in the substitute, and dialogs shown
// later in the windows' face. Runs first; the cases after it rely on what it installed.
void TestFonts::mainWindowInstallsTheFacesBeforeItsControls()
{
#ifdef Q_OS_WIN
    if (QFontDatabase::hasFamily(kPGothic))
        QSKIP("this system has the Windows face itself");
#endif
    QCOMPARE_NE(QApplication::font().family(), kPGothic);
    QTemporaryDir config;
    QVERIFY(config.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    TForm1 form(nullptr);
    QCOMPARE(QApplication::font().family(), kPGothic);
    QCOMPARE(form.ui->Button1->font().family(), kPGothic);
    QCOMPARE(QFontInfo(form.ui->Button1->font()).family(), QStringLiteral("IPAPGothic"));
#ifdef Q_OS_WIN
    // No font configuration to name a face after: the toolkit's substitutes, Windows' own later
    // Japanese faces first (kept in lower case).
    QCOMPARE(QFont::substitutes(kPGothic),
             (QStringList{QStringLiteral("meiryo"), QStringLiteral("yu gothic"), QStringLiteral("ipapgothic")}));
#else
    QCOMPARE(QFont::substitutes(kPGothic), QStringList());
#endif
    // Handed over once: a second window installs nothing again.
    EnsureFontSubstitutions();
    QCOMPARE(QApplication::font().family(), kPGothic);
}

#ifndef Q_OS_WIN
// The About box's face keeps the toolkit's substitutes: naming it would read its font file
// before the main window builds its controls.
void TestFonts::onlyTheMainWindowsFaceNamed()
{
    QCOMPARE(ToStrings(FPreload.NamedFaces()), QStringList{kPGothic});
    QCOMPARE(FontsOfFamily(kGothic), (QList<QPair<QString, QStringList>>{}));
    QCOMPARE(QFont::substitutes(kGothic),
             (QStringList{QStringLiteral("ipagothic"), QStringLiteral("noto sans mono cjk jp"),
                          QStringLiteral("vl gothic")}));
    QCOMPARE(QApplication::font().family(), kPGothic);
    QCOMPARE(QApplication::font().pointSize(), 9);
    QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("IPAPGothic"));
}

void TestFonts::windowsNameIsAnAliasOfTheSubstitute_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("substitute");
    QTest::newRow("proportional") << kPGothic << QStringLiteral("IPAPGothic");
}

// Fontconfig itself knows a face by the Windows name: one of the substitute's files, which keeps
// the substitute's own name first, so the toolkit reports and matches that name as before.
void TestFonts::windowsNameIsAnAliasOfTheSubstitute()
{
    QFETCH(QString, face);
    QFETCH(QString, substitute);
    QSet<QString> substituteFiles;
    for (const auto &[file, families] : FontsOfFamily(substitute))
        substituteFiles.insert(file);
    const auto named = FontsOfFamily(face);
    QVERIFY(!named.isEmpty());
    for (const auto &[file, families] : named) {
        QVERIFY2(substituteFiles.contains(file), qPrintable(file));
        QCOMPARE(families.first(), substitute);
        QVERIFY(families.contains(face));
    }
    // With the toolkit's substitutes as well, it would sort every installed face for look-alikes.
    QCOMPARE(QFont::substitutes(face), QStringList());
}
#endif

// On Windows, where the system lacks the Windows face and has the IPA face (Wine, which lists
// the font configuration's faces).
namespace {
bool StandsIn(const QString &face, const QString &substitute)
{
#ifdef Q_OS_WIN
    return !QFontDatabase::hasFamily(face) && QFontDatabase::hasFamily(substitute);
#else
    Q_UNUSED(face);
    Q_UNUSED(substitute);
    return true;
#endif
}
} // namespace

void TestFonts::windowsFaceResolvesToTheSubstitute_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<int>("weight");
    QTest::addColumn<QString>("substitute");
    QTest::newRow("proportional") << kPGothic << int(QFont::Normal) << QStringLiteral("IPAPGothic");
    QTest::newRow("proportional bold") << kPGothic << int(QFont::Bold) << QStringLiteral("IPAPGothic");
    QTest::newRow("fixed pitch") << kGothic << int(QFont::Normal) << QStringLiteral("IPAGothic");
    QTest::newRow("fixed pitch bold") << kGothic << int(QFont::Bold) << QStringLiteral("IPAGothic");
}

void TestFonts::windowsFaceResolvesToTheSubstitute()
{
    QFETCH(QString, face);
    QFETCH(int, weight);
    QFETCH(QString, substitute);
    if (!StandsIn(face, substitute))
        QSKIP("this system has the Windows face, or not the IPA face");
    QCOMPARE(QFontInfo(QFont(face, 12, weight)).family(), substitute);
}

void TestFonts::samePixelsAsTheSubstitute_data()
{
    QTest::addColumn<QString>("face");
    QTest::addColumn<QString>("substitute");
    QTest::addColumn<int>("weight");
    QTest::addColumn<QString>("text");
    const QString japanese = QStringLiteral("ファイル読み込み");
    const QString fullWidth = QStringLiteral("Ａｂｏｕｔ．．．");
    // clang-format off
    QTest::newRow("proportional, Japanese")     << kPGothic << "IPAPGothic" << int(QFont::Bold)   << japanese;
    QTest::newRow("proportional, full-width")   << kPGothic << "IPAPGothic" << int(QFont::Bold)   << fullWidth;
    QTest::newRow("proportional, regular")      << kPGothic << "IPAPGothic" << int(QFont::Normal) << japanese;
    QTest::newRow("fixed pitch, Japanese")      << kGothic  << "IPAGothic"  << int(QFont::Bold)   << japanese;
    QTest::newRow("fixed pitch, full-width")    << kGothic  << "IPAGothic"  << int(QFont::Bold)   << fullWidth;
    // clang-format on
}

// The windows look exactly as they did when the Windows faces were the toolkit's substitutes.
void TestFonts::samePixelsAsTheSubstitute()
{
    QFETCH(QString, face);
    QFETCH(QString, substitute);
    QFETCH(int, weight);
    QFETCH(QString, text);
    if (!StandsIn(face, substitute))
        QSKIP("this system has the Windows face, or not the IPA face");
    const QImage drawn = Drawn(QFont(face, 12, weight), text);
    QVERIFY(!Blank(drawn));
    QVERIFY(drawn == Drawn(QFont(substitute, 12, weight), text));
}

#ifndef Q_OS_WIN
void TestFonts::otherFontConfigurations_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("rules");
    QTest::addColumn<QStringList>("named");
    QTest::addColumn<QStringList>("resolved");
    // Scan rules of the system's: the proportional face's family spelt with a blank, which still
    // lists it under its usual name but leaves a rule naming that family without effect; and a
    // face that stands in for the third substitute, VL PGothic.
    const QString spacedName = QStringLiteral(
        "<match target=\"scan\"><test name=\"family\"><string>IPAPGothic</string></test><edit name=\"family\" "
        "mode=\"assign\" binding=\"same\"><string>IPA PGothic</string></edit></match><match target=\"scan\"><test "
        "name=\"file\" compare=\"contains\"><string>/DejaVuSans.ttf</string></test><edit name=\"family\" "
        "mode=\"assign\" binding=\"same\"><string>VL PGothic</string></edit></match>");
    // A system that has a face of the Windows name itself (here DejaVu Sans, so named).
    const QString ownFace = QStringLiteral(
        "<match target=\"scan\"><test name=\"file\" compare=\"contains\"><string>/DejaVuSans.ttf</string></test>"
        "<edit name=\"family\" mode=\"assign\" binding=\"same\"><string>ＭＳ Ｐゴシック</string></edit></match>");
    const QStringList both{QStringLiteral("ipagp.ttf"), QStringLiteral("ipag.ttf")};
    // clang-format off
    QTest::newRow("no substitute installed")
        << "fonts" << QStringList{} << "" << QStringList{} << QStringList{"", ""};
    QTest::newRow("one substitute installed")
        << "fonts" << QStringList{"ipagp.ttf"} << "" << QStringList{kPGothic} << QStringList{"IPAPGothic", ""};
    QTest::newRow("folder name that is markup")
        << "R&D <fonts>" << both << "" << QStringList{kPGothic} << QStringList{"IPAPGothic", "IPAGothic"};
    QTest::newRow("the Windows face installed")
        << "fonts" << both << ownFace << QStringList{} << QStringList{kPGothic, "IPAGothic"};
    QTest::newRow("family spelt with a blank")
        << "fonts" << both << spacedName << QStringList{} << QStringList{"VL PGothic", "IPAGothic"};
    // clang-format on
}

// A copy of this program under a font configuration of its own: DejaVu and the IPA files given,
// in a folder of that name.
void TestFonts::otherFontConfigurations()
{
    QFETCH(QString, folder);
    QFETCH(QStringList, files);
    QFETCH(QString, rules);
    QFETCH(QStringList, named);
    QFETCH(QStringList, resolved);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fonts = dir.filePath(folder);
    QVERIFY(QDir().mkpath(fonts));
    for (const QString &file : files)
        QVERIFY(QFile::link(kIpaDir + u'/' + file, fonts + u'/' + file));
    QFile config(dir.filePath(QStringLiteral("fonts.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(
        QStringLiteral("<?xml version=\"1.0\"?><fontconfig><dir>%1</dir><dir>%2</dir>"
                       "<cachedir>%3</cachedir>%4</fontconfig>")
            .arg(kDejaVuDir, fonts.toHtmlEscaped(), dir.filePath(QStringLiteral("cache")).toHtmlEscaped(), rules)
            .toUtf8());
    config.close();

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("FONTCONFIG_FILE"), config.fileName());
    environment.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    child.start(QApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray errors = child.readAllStandardError();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             qPrintable(QStringLiteral("%1 %2: %3")
                            .arg(child.exitStatus() == QProcess::CrashExit ? QStringLiteral("crashed, signal")
                                                                           : QStringLiteral("exit code"))
                            .arg(child.exitCode())
                            .arg(QString::fromLocal8Bit(errors))));
    QJsonParseError parsed;
    const QJsonObject report = QJsonDocument::fromJson(child.readAllStandardOutput(), &parsed).object();
    QVERIFY2(parsed.error == QJsonParseError::NoError, errors.constData());

    QCOMPARE(report[QStringLiteral("named")].toArray().toVariantList(), QVariant(named).toList());
    const QStringList table[] = {
        {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"), QStringLiteral("VL PGothic")},
        {QStringLiteral("IPAGothic"), QStringLiteral("Noto Sans Mono CJK JP"), QStringLiteral("VL Gothic")}};
    const QString faces[] = {kPGothic, kGothic};
    for (int i = 0; i < 2; ++i) {
        const QJsonObject face = report[QStringLiteral("faces")][faces[i]].toObject();
        // A face not named keeps the toolkit's substitutes, best first (which it keeps in lower case).
        const QStringList substitutes = named.contains(faces[i]) ? QStringList() : table[i];
        QCOMPARE(face[QStringLiteral("substitutes")].toVariant().toStringList().join(u','),
                 substitutes.join(u',').toLower());
        if (!resolved[i].isEmpty())
            QCOMPARE(face[QStringLiteral("resolved")].toString(), resolved[i]);
        QVERIFY(face[QStringLiteral("drawn")].toBool());
    }
    if (!resolved[0].isEmpty())
        QCOMPARE(report[QStringLiteral("application")].toString(), resolved[0]);
}
#endif

int main(int argc, char *argv[])
{
    // As the program does: the application object, then the preload, handed over to the first
    // window; the copy under another font configuration installs the faces at once.
    QApplication app(argc, argv);
    FontConfigPreload preload;
#ifndef Q_OS_WIN
    if (qEnvironmentVariableIsSet(kChildVariable)) {
        InstallFontSubstitutions(preload);
        return ReportFonts(preload);
    }
#endif
    DeferFontSubstitutions(preload);
    TestFonts test(preload);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fonts.moc"
