/*
 * Checks the About box frame by frame, then its modal run from the main window, and last the
 * bitmaps and icons the program carries. The drawing tests stop the timer and call its handler by
 * hand, so a frame depends on the number of ticks and not on the clock. A tick draws at the
 * current offset and then lowers it by one, which is why 51 ticks end on a frame drawn at -50.
 * Expected frames come from a separate drawing of the same text or from arithmetic on the line
 * pitch. The bitmap tests decode the stored bytes themselves, so header and palette are seen as
 * the file holds them.
 */
#include "forms/Aboutman.h"
#include "forms/Resources.h"
#include "forms/Unit1.h"
#include "forms/ui_Aboutman.h"
#include "forms/ui_Unit1.h"
#include "platform/core/Registry.h"
#include "platform/core/SysUtils.h"
#include "platform/gui/ExtCtrls.h"
#include "platform/gui/StdCtrls.h"
#include "tests/support/GuiFixture.h"

#include <QApplication>
#include <QFontMetrics>
#include <QIcon>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <algorithm>

namespace {
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
const QRgb kGray = qRgb(128, 128, 128);
const QString kTitle = QStringLiteral("          Morvella");
// At 96 dpi, the offscreen platform's that the tests run on, the view's 11 points round to
// 15 pixels, and a line takes 15 + 4.
constexpr int kFontPixels = 15;
constexpr int kPitch = 19;

bool at96Dpi(const QWidget &w)
{
    return w.logicalDpiY() == 96;
}
// QSKIP returns from the function it stands in, so this belongs directly in a test function; in a
// helper it would leave the helper alone.
#define SKIP_UNLESS_96_DPI(w)                                                                                          \
    if (!at96Dpi(w))                                                                                                   \
    QSKIP("the pixel sizes checked here are those of 96 dpi: run on the offscreen platform")

// The first row with black ink, or -1.
int firstInkRow(const QImage &img)
{
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (img.pixel(x, y) == kBlack)
                return y;
    return -1;
}

// The alpha byte is forced to opaque before comparing, so a pixel counts as black by its colour
// alone, whatever alpha the view's picture carries.
QSet<QPoint> blackPixels(const QImage &img)
{
    QSet<QPoint> black;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if ((img.pixel(x, y) | 0xFF000000) == kBlack)
                black << QPoint(x, y);
    return black;
}

// text as the view should draw it in black with its cell at the top, on white.
QImage drawnAlone(const QString &text, bool italic)
{
    // The same size as the view, so that points found in this image and in a frame compare without
    // any shift.
    QImage img(300, 200, QImage::Format_RGB32);
    img.fill(kWhite);
    QPainter p(&img);
    QFont font(QStringLiteral("ＭＳ ゴシック"));
    font.setPixelSize(kFontPixels);
    font.setItalic(italic);
    // Smoothed edges would be shades of gray, and the tests look for pure black.
    font.setStyleStrategy(QFont::NoAntialias);
    p.setFont(font);
    p.setPen(QColor(kBlack));
    // drawText takes the baseline, so passing the ascent puts the top of the character cell on row
    // 0; 20 is the left margin the view's lines start at.
    p.drawText(20, p.fontMetrics().ascent(), text);
    return img;
}

QImage uniform(QRgb colour)
{
    QImage img(300, 200, QImage::Format_RGB32);
    img.fill(colour);
    return img;
}

// A bitmap's header fields as stored, with its pixels decoded. The height keeps its sign, since
// that tells the row order, and compression starts at -1 so that an unread header cannot pass for
// 0, uncompressed.
struct Dib {
    qint32 width = 0, height = 0;
    int bits = 0, compression = -1;
    QList<QRgb> palette;
    QSet<QRgb> used;
    QImage pixels; // top row first
};

// Reads an uncompressed Windows bitmap as it is stored: header, colour table, rows.
Dib readDib(const QByteArray &file)
{
    Dib d;
    const auto *p = reinterpret_cast<const uchar *>(file.constData());
    // The file header takes 14 bytes and holds the start of the pixel rows at byte 10; the
    // information header follows it.
    const quint32 offset = qFromLittleEndian<quint32>(p + 10);
    const uchar *h = p + 14;
    d.width = qFromLittleEndian<qint32>(h + 4);
    d.height = qFromLittleEndian<qint32>(h + 8);
    d.bits = qFromLittleEndian<quint16>(h + 14);
    d.compression = int(qFromLittleEndian<quint32>(h + 16));
    const quint32 colours = qFromLittleEndian<quint32>(h + 32);
    // A stored count of 0 means a full table: 256 entries at 8 bits, 16 at 4 bits.
    const quint32 count = colours ? colours : (1u << d.bits);
    for (quint32 i = 0; i < count; ++i) {
        // The colour table follows the 40-byte information header, four bytes an entry in the
        // order blue, green, red, unused.
        const uchar *e = h + 40 + 4 * i;
        d.palette << qRgb(e[2], e[1], e[0]);
    }
    // Rows are padded to whole groups of 4 bytes: 300 pixels at 8 bits take 300 bytes, 32 pixels
    // at 4 bits take 16.
    const int stride = ((d.width * d.bits + 31) / 32) * 4;
    d.pixels = QImage(d.width, qAbs(d.height), QImage::Format_RGB32);
    for (int y = 0; y < qAbs(d.height); ++y)
        for (int x = 0; x < d.width; ++x) {
            const uchar byte = p[offset + y * stride + x * d.bits / 8];
            // At 4 bits a byte holds two pixels, the left one in the high half: x = 5 reads byte 5
            // * 4 / 8 = 2 and, being odd, its low half.
            const int index = d.bits == 8 ? byte : (x % 2 ? byte & 0x0F : byte >> 4);
            // An index past the table yields 0, which has no alpha and so matches none of the
            // opaque colours the tests expect.
            d.used << d.palette.value(index);
            // With a positive height the first stored row is the bottom one: for 200 rows, y = 0
            // goes to row 199.
            d.pixels.setPixel(x, d.height > 0 ? d.height - 1 - y : y, d.palette.value(index));
        }
    return d;
}
} // namespace

// Qt Test runs the private slots in the order declared and feeds a slot from the one of the same
// name ending in _data.
class TestAboutMan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Called by Qt Test before every test function and every data row, so no row sees the dialogs
    // or settings of another.
    void init();
    void cleanup();
    void layout_data();
    void layout();
    void creation();
    void viewFont();
    void firstTenFramesShowOnlyTheBackground();
    void textIsPlacedByItsCellTop();
    void shadowLiesThreeRightAndBelow();
    void cycle_data();
    void cycle();
    void modalFlowThroughMainWindow();
    void backgroundBitmap();
    void iconBitmaps();
    void programIcon_data();
    void programIcon();

private:
    std::unique_ptr<TfrmAboutMan> make();
    // Runs the timer's handler the given number of times and returns the view's picture after the
    // last; with 0 it returns the picture as it stands.
    QImage tick(TfrmAboutMan &box, int times = 1);

    std::unique_ptr<GuiFixture> FFix;
};

void TestAboutMan::init()
{
    FFix = std::make_unique<GuiFixture>();
}

void TestAboutMan::cleanup()
{
    FFix.reset();
}

std::unique_ptr<TfrmAboutMan> TestAboutMan::make()
{
    auto box = std::make_unique<TfrmAboutMan>(nullptr);
    box->Timer1->stop(); // the tests tick by hand
    return box;
}

QImage TestAboutMan::tick(TfrmAboutMan &box, int times)
{
    for (int i = 0; i < times; ++i)
        box.Timer1Timer(box.Timer1);
    return box.ui->pbxView->Picture();
}

void TestAboutMan::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<bool>("hidden");
    // clang-format off
    QTest::newRow("Panel1")  << "Panel1"  << QRect(12, 4, 317, 257)   << false;
    // The hidden image has the very rectangle of pbxView: it supplies the background that the view
    // draws its text over.
    QTest::newRow("imgBack") << "imgBack" << QRect(8, 52, 300, 200)   << true;
    QTest::newRow("Image2")  << "Image2"  << QRect(12, 12, 32, 32)    << false;
    QTest::newRow("Label1")  << "Label1"  << QRect(112, 20, 87, 15)   << false;
    QTest::newRow("pbxView") << "pbxView" << QRect(8, 52, 300, 200)   << false;
    QTest::newRow("Button1") << "Button1" << QRect(120, 268, 101, 25) << false;
    QTest::newRow("Memo1")   << "Memo1"   << QRect(20, 224, 301, 29)  << true;
    // clang-format on
}

void TestAboutMan::layout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(bool, hidden);
    auto box = make();
    QCOMPARE(box->windowTitle(), QStringLiteral("About..."));
    QCOMPARE(box->size(), QSize(344, 302));
    // Equal limits are what keep the player from resizing the box.
    QCOMPARE(box->minimumSize(), box->maximumSize());
    auto *w = box->findChild<QWidget *>(name);
    QVERIFY(w);
    QCOMPARE(w->geometry(), geometry);
    // The box is not shown here, so isVisible would be false for all its controls; isHidden tells
    // those hidden on purpose from those merely waiting for their parent.
    QCOMPARE(w->isHidden(), hidden);
}

void TestAboutMan::creation()
{
    // Built directly and not through make, which would stop the timer this test wants to find
    // running. No events are processed in between, so the offset is still 0.
    TfrmAboutMan box(nullptr);
    QCOMPARE(box.ScrollOffset(), 0);
    QVERIFY(box.Timer1->isActive());
    QCOMPARE(box.Timer1->interval(), 100);
    QCOMPARE(box.ui->Label1->text(), QStringLiteral("Ａｂｏｕｔ 情報"));
    QVERIFY(box.ui->Label1->font().bold() && box.ui->Label1->font().italic());
    QVERIFY(!box.ui->Button1->isDefault() && !box.ui->Button1->autoDefault());
    const QStringList lines = box.ui->Memo1->Lines();
    QCOMPARE(lines.size(), 21);
    QCOMPARE(lines.at(11), kTitle);
    QCOMPARE(lines.at(13), QStringLiteral("          改造プログラム"));
    QCOMPARE(lines.at(15), QStringLiteral("           Version 1.00"));
    // The author and rights lines, in the program's language like the rest of it.
    QCOMPARE(lines.at(17), QStringLiteral(" Morvella を遊ぶみなさんのために"));
    QCOMPARE(lines.at(18), QStringLiteral("         使用・配布は自由です"));
    for (int i : {0, 5, 10, 12, 14, 16, 19, 20})
        QCOMPARE(lines.at(i), QString());
    // Every line, its shadow three pixels to the right included, ends inside the view.
    QFont view(QStringLiteral("ＭＳ ゴシック"));
    // The font is rebuilt as the view uses it, in pixels and italic. With the left margin of 20
    // and the shadow's 3, a line may be at most 277 pixels wide in a view of 300.
    view.setPixelSize(kFontPixels);
    view.setItalic(true);
    for (const QString &line : lines)
        QVERIFY2(20 + 3 + QFontMetrics(view).horizontalAdvance(line) <= box.ui->pbxView->width(), qPrintable(line));
    QCOMPARE(box.ui->Memo1->font().family(), QStringLiteral("ＭＳ ゴシック"));
    QCOMPARE(box.ui->Memo1->font().pointSize(), 11);
}

// The view draws in the memo's face, italic, 15 pixels high at 96 dpi: a line alone on white
// shows exactly the ink of that font, and not that of the upright one.
void TestAboutMan::viewFont()
{
    auto box = make();
    SKIP_UNLESS_96_DPI(*box);
    QCOMPARE(box->ViewFontHeight(), kFontPixels);
    // On plain white the black pixels are the text and nothing else, as the shadow is gray and
    // lies under it.
    box->ui->imgBack->setPicture(uniform(kWhite));
    // As the sole line it has its cell top at row 0 in the first frame, where drawnAlone puts it
    // too.
    box->ui->Memo1->setLines({kTitle});
    const QSet<QPoint> shown = blackPixels(tick(*box));
    const QSet<QPoint> italic = blackPixels(drawnAlone(kTitle, true));
    const QSet<QPoint> upright = blackPixels(drawnAlone(kTitle, false));
    // If the two styles drew the same, the comparison below would prove nothing about italics.
    QVERIFY2(italic != upright, "this machine draws italic and upright alike");
    QCOMPARE(shown, italic);
}

void TestAboutMan::firstTenFramesShowOnlyTheBackground()
{
    auto box = make();
    // Images of different formats compare unequal even with the same colours, hence the
    // conversion.
    const QImage background = box->ui->imgBack->Picture().convertToFormat(QImage::Format_RGB32);
    for (int frame = 0; frame < 10; ++frame) {
        // Checked before the tick, since this is the offset the coming frame is drawn at. In the
        // tenth frame it is -9, and the title's cell starts at 209 - 9 = 200, the first row below
        // the view.
        QCOMPARE(box->ScrollOffset(), -frame);
        QCOMPARE(tick(*box), background);
    }
}

// A line's character cell starts at (h + 4) * i + offset: the ink of the title begins where
// the same text drawn with its cell at the top begins, moved down by that much; a line whose
// ink begins at the last row shows there and nowhere above.
void TestAboutMan::textIsPlacedByItsCellTop()
{
    auto box = make();
    SKIP_UNLESS_96_DPI(*box);
    box->ui->imgBack->setPicture(uniform(kWhite));
    const int inkTop = firstInkRow(drawnAlone(kTitle, true));
    // The ink has to begin within the line's own cell for the arithmetic below to hold.
    QVERIFY(inkTop >= 0 && inkTop < kPitch);
    const QImage at50 = tick(*box, 51); // drawn at offset -50
    QCOMPARE(firstInkRow(at50), 11 * kPitch - 50 + inkTop);

    auto fresh = make();
    fresh->ui->imgBack->setPicture(uniform(kWhite));
    // With inkTop = 2, say, the offset is 199 - 209 - 2 = -12; 13 ticks draw at it, and the ink
    // begins at 209 - 12 + 2 = 199.
    const int offset = 199 - 11 * kPitch - inkTop; // the title's ink begins at y = 199
    const QImage atEdge = tick(*fresh, 1 - offset);
    QCOMPARE(firstInkRow(atEdge), 199);
    // Nothing may show above the last row, neither text nor the shadow of another line.
    QCOMPARE(atEdge.copy(0, 0, 300, 199), uniform(kWhite).copy(0, 0, 300, 199));
}

void TestAboutMan::shadowLiesThreeRightAndBelow()
{
    auto box = make();
    box->ui->imgBack->setPicture(uniform(kWhite));
    const QImage frame = tick(*box, 101); // the title at y = 11 * pitch - 100, well inside
    // Sorting each pixel by colour also proves that no smoothing or other colour gets into the
    // frame.
    QSet<QPoint> black, gray;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const QRgb c = frame.pixel(x, y) | 0xFF000000;
            if (c == kBlack)
                black << QPoint(x, y);
            else if (c == kGray)
                gray << QPoint(x, y);
            else
                QVERIFY2(c == kWhite, "a colour that is neither text, shadow nor background");
        }
    QVERIFY(!black.isEmpty() && !gray.isEmpty());
    // A gray pixel must have the text pixel that casts it three to the left and three up.
    for (const QPoint &g : gray)
        QVERIFY(black.contains(g - QPoint(3, 3)));
    int covered = 0;
    for (const QPoint &b : black) {
        const QPoint s = b + QPoint(3, 3);
        // The other way round, a text pixel's shadow is either seen, covered by text, or beyond
        // the edge of the view.
        QVERIFY(gray.contains(s) || black.contains(s) || s.x() >= 300 || s.y() >= 200);
        covered += black.contains(s);
    }
    // An overlap that stays black shows that the text is drawn after the shadow; in the opposite
    // order these places would be gray.
    QVERIFY2(covered > 0, "no place where the text lies over its shadow");
}

void TestAboutMan::cycle_data()
{
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("last");
    // clang-format off
    QTest::newRow("the credits: 400 frames, 40 seconds") << 21 << -399;
    // With no lines the lowest offset is 0, so the first tick already starts over.
    QTest::newRow("no lines")                            << 0  << 0;
    // 22 lines of 19 pixels end at -418: the length of the cycle follows the memo's lines and is
    // not fixed.
    QTest::newRow("one more line")                       << 22 << -418;
    // clang-format on
}

// The offset runs 0, -1, ..., -(n * pitch) and the tick that takes it below that starts over.
void TestAboutMan::cycle()
{
    QFETCH(int, lines);
    QFETCH(int, last);
    auto box = make();
    SKIP_UNLESS_96_DPI(*box);
    QStringList credits = box->ui->Memo1->Lines();
    // Shrinks the list to nothing or pads it with an empty line, as the row asks.
    credits.resize(lines);
    box->ui->Memo1->setLines(credits);
    // From offset 0, 399 ticks reach -399, and the next one has to return to 0.
    tick(*box, -last);
    QCOMPARE(box->ScrollOffset(), last);
    tick(*box);
    QCOMPARE(box->ScrollOffset(), 0);
}

// Opens the box three times from the main window: closed by its button, closed by its close box,
// and failed by an exception. The first two must store the placement, and the second must also
// open at the place the first stored.
void TestAboutMan::modalFlowThroughMainWindow()
{
    TForm1 main(nullptr);
    main.show();
    QVERIFY(QTest::qWaitForWindowExposed(&main));
    QPoint firstPos;
    QSize lastSize;
    // The callback runs in place of the player while the box is open. A failed check in it returns
    // from the callback alone, so the test function goes on.
    FFix->dialogs.setNextModal([&](TForm &form) {
        auto &box = static_cast<TfrmAboutMan &>(form);
        QCOMPARE(frmAboutMan, &box);
        QCOMPARE(box.parentWidget(), &main);
        QCOMPARE(box.ScrollOffset(), 0);
        QTRY_VERIFY(box.isActiveWindow());
        QVERIFY(box.ui->Button1->hasFocus());
        // Escape must leave the box open.
        QTest::keyClick(&box, Qt::Key_Escape);
        QVERIFY(box.isVisible());
        box.Timer1Timer(box.Timer1);
        QCOMPARE(box.ScrollOffset(), -1);
        // Moved off its opening place, so the position stored later cannot be the default one by
        // chance.
        box.move(box.pos() + QPoint(17, 9));
        firstPos = box.pos();
        box.ui->Button1->click();
        QVERIFY(!box.isVisible());
    });
    main.ui->Button5->click();
    QCOMPARE(frmAboutMan, nullptr);

    TRegistry reg;
    reg.setRootKey(HKEY_LOCAL_MACHINE);
    // The false asks not to create the key: opening fails if the box stored nothing.
    QVERIFY(reg.OpenKey(QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\Aboutman"), false));
    QCOMPARE(reg.ReadInteger(QStringLiteral("Left")), firstPos.x());
    QCOMPARE(reg.ReadInteger(QStringLiteral("Top")), firstPos.y());
    reg.CloseKey();

    FFix->dialogs.setNextModal([&](TForm &form) {
        auto &box = static_cast<TfrmAboutMan &>(form);
        QCOMPARE(box.ScrollOffset(), 0);
        // With a stored placement the box opens at its own coordinates instead of being placed by
        // the system or centred.
        QCOMPARE(box.Position(), poDesigned);
        QCOMPARE(box.pos(), firstPos);
        box.move(5, 6);
        // Taken while the box is alive, for comparison with the stored size once it is gone.
        lastSize = QSize(box.Width(), box.Height());
        box.close(); // the close box
    });
    main.ui->Button5->click();
    QVERIFY(reg.OpenKey(QStringLiteral("SOFTWARE\\VOQ\\MORVEL_E\\Aboutman"), false));
    QCOMPARE(reg.ReadInteger(QStringLiteral("Left")), 5);
    QCOMPARE(reg.ReadInteger(QStringLiteral("Top")), 6);
    QCOMPARE(reg.ReadInteger(QStringLiteral("Width")), lastSize.width());
    QCOMPARE(reg.ReadInteger(QStringLiteral("Height")), lastSize.height());
    QCOMPARE(FFix->dialogs.shown.size(), 2);
    QCOMPARE(FFix->dialogs.shown.constFirst().kind, QStringLiteral("modal"));

    // A modal run that fails still frees the box and clears the pointer to it.
    QPointer<TfrmAboutMan> failed;
    // QPointer turns null when its object is destroyed, so it can tell after the run whether the
    // box was freed; it has to be set before the throw.
    FFix->dialogs.setNextModal([&](TForm &form) {
        failed = static_cast<TfrmAboutMan *>(&form);
        throw EConvertError(QStringLiteral("modal run failed"));
    });
    main.ui->Button5->click();
    // Two entries from the runs before and two from this one, where a run that ends normally adds
    // one.
    QCOMPARE(FFix->dialogs.shown.size(), 4);
    QVERIFY(failed.isNull());
    QCOMPARE(frmAboutMan, nullptr);
}

void TestAboutMan::backgroundBitmap()
{
    QFile f(QStringLiteral(":/resources/background.bmp"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const Dib d = readDib(f.readAll());
    QCOMPARE(d.width, 300);
    QCOMPARE(d.height, 200); // positive: rows bottom-up
    QCOMPARE(d.bits, 8);
    QCOMPARE(d.compression, 0);
    QCOMPARE(d.palette.size(), 256);
    const QList<QRgb> system = {qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),
                                qRgb(0, 0, 128),     qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192),
                                qRgb(192, 220, 192), qRgb(166, 202, 240), qRgb(255, 251, 240), qRgb(160, 160, 164),
                                qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),     qRgb(255, 255, 0),
                                qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255)};
    // The first 20 entries are the fixed Windows system colours in their usual order.
    QCOMPARE(d.palette.mid(0, 20), system);
    const QSet<QRgb> expected = {qRgb(164, 200, 240), qRgb(0, 255, 0), qRgb(192, 220, 192), qRgb(0, 255, 255),
                                 qRgb(0, 0, 255)};
    // Comparing sets fails on a missing colour as well as on an extra one, whichever palette entry
    // a pixel uses.
    QCOMPARE(d.used, expected);
}

void TestAboutMan::iconBitmaps()
{
    QFile f(QStringLiteral(":/resources/icon.bmp"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const Dib d = readDib(f.readAll());
    QCOMPARE(d.width, 32);
    QCOMPARE(d.height, 32);
    QCOMPARE(d.bits, 4);
    QCOMPARE(d.compression, 0);
    const QList<QRgb> vga = {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                             qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                             qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                             qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    // The whole table of 16 is compared in order, since pixels refer to its entries by number.
    QCOMPARE(d.palette, vga);
    const QSet<QRgb> expected = {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(0, 0, 255), qRgb(0, 128, 128),
                                 qRgb(255, 255, 0)};
    QCOMPARE(d.used, expected);
}

// The program's icon, in every size the package installs, is a picture on a clear ground, not a
// flat square: its corners' surroundings let the desktop show through, its middle is opaque and
// it holds the colours of a monitor, its blue screen and a gold coin. The window icon carries
// the very pixels of the installed pictures of its sizes.
void TestAboutMan::programIcon_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        QTest::addRow("%d px", size) << size;
}

void TestAboutMan::programIcon()
{
    QFETCH(int, size);
    const QString file = QStringLiteral(MORVELLA_SOURCE_DIR "/resources/icons/morvella-%1.png").arg(size);
    QImage picture(file);
    QVERIFY2(!picture.isNull(), qPrintable(file));
    QCOMPARE(picture.size(), QSize(size, size));
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    QVERIFY(picture.hasAlphaChannel());
    int clear = 0;
    QSet<QRgb> colours;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            // Half-clear pixels, as on smoothed edges, count neither as clear ground nor as a
            // colour.
            const QRgb p = picture.pixel(x, y);
            if (qAlpha(p) == 0)
                ++clear;
            else if (qAlpha(p) == 255)
                colours.insert(p);
        }
    // At least one row's worth of clear pixels: 16 of the 256 in the smallest picture.
    QVERIFY2(clear >= size, qPrintable(QString::number(clear)));
    QCOMPARE(qAlpha(picture.pixel(0, size - 1)), 0);
    QCOMPARE(qAlpha(picture.pixel(size - 1, size - 1)), 0);
    // A point on the middle column a third of the way down, (24, 16) at 48 pixels, has to lie on
    // the picture itself.
    QCOMPARE(qAlpha(picture.pixel(size / 2, size / 3)), 255);
    // Asks whether some opaque pixel fits a range, as exact shades may differ between the sizes.
    const auto has = [&](auto near) { return std::any_of(colours.cbegin(), colours.cend(), near); };
    QVERIFY2(has([](QRgb c) { return qBlue(c) > 180 && qRed(c) < 100; }), "no blue screen");
    QVERIFY2(has([](QRgb c) { return qRed(c) > 220 && qGreen(c) > 170 && qBlue(c) < 90; }), "no gold coin");
    QVERIFY2(has([](QRgb c) { return qRed(c) < 60 && qGreen(c) < 60 && qBlue(c) < 60; }), "no dark outline");

    const QList<QSize> windowSizes = ProgramIcon().availableSizes();
    // A size the window icon does not carry ends here as passed; asking for its pixmap could give
    // a picture scaled from another size.
    if (!windowSizes.contains(QSize(size, size)))
        return;
    const QImage window = ProgramIcon().pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            QCOMPARE(window.pixel(x, y), picture.pixel(x, y));
}

// Supplies main with a QApplication. The moc output is included after it because the Q_OBJECT
// class is declared in this source file.
QTEST_MAIN(TestAboutMan)
#include "tst_aboutman.moc"
