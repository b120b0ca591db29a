// Draws the About box's background and its icon, and writes them as uncompressed Windows
// bitmaps into the given folder; the same icon, the program's window icon, also as XPM source
// that is compiled in: the toolkit reads XPM data without asking its image plugins, which it
// loads one by one for any picture read through a file, even a PNG. Run it again only to change
// the art.
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

namespace {

// The 20 colours every Windows palette starts with.
QList<QRgb> systemColours()
{
    return {qRgb(0, 0, 0),       qRgb(128, 0, 0),     qRgb(0, 128, 0),     qRgb(128, 128, 0),   qRgb(0, 0, 128),
            qRgb(128, 0, 128),   qRgb(0, 128, 128),   qRgb(192, 192, 192), qRgb(192, 220, 192), qRgb(166, 202, 240),
            qRgb(255, 251, 240), qRgb(160, 160, 164), qRgb(128, 128, 128), qRgb(255, 0, 0),     qRgb(0, 255, 0),
            qRgb(255, 255, 0),   qRgb(0, 0, 255),     qRgb(255, 0, 255),   qRgb(0, 255, 255),   qRgb(255, 255, 255)};
}

QImage toIndexed(const QImage &rgb, const QList<QRgb> &table)
{
    QImage out(rgb.size(), QImage::Format_Indexed8);
    out.setColorTable(table);
    for (int y = 0; y < rgb.height(); ++y)
        for (int x = 0; x < rgb.width(); ++x) {
            const int index = int(table.indexOf(rgb.pixel(x, y) | 0xFF000000));
            if (index < 0)
                qFatal("colour %08x at %d,%d is not in the palette", rgb.pixel(x, y), x, y);
            out.setPixel(x, y, uint(index));
        }
    return out;
}

QImage background()
{
    const QRgb sky = qRgb(164, 200, 240);
    QImage img(300, 200, QImage::Format_RGB32);
    img.fill(sky);
    QRandomGenerator rng(19970401);
    for (int i = 0; i < 900; ++i) {
        const int x = int(rng.bounded(300));
        const int y = int(rng.bounded(200));
        const QRgb c = rng.bounded(3) == 0 ? qRgb(0, 255, 0) : qRgb(192, 220, 192);
        img.setPixel(x, y, c);
        if (rng.bounded(4) == 0 && x + 1 < 300)
            img.setPixel(x + 1, y, c);
    }
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    QFont font(QStringLiteral("DejaVu Serif"));
    font.setPixelSize(54);
    font.setBold(true);
    font.setItalic(true);
    font.setStyleStrategy(QFont::NoAntialias);
    QPainterPath path;
    path.addText(0, 0, font, QStringLiteral("Morvella"));
    const QRectF box = path.boundingRect();
    path.translate((300 - box.width()) / 2 - box.left(), (200 - box.height()) / 2 - box.top());
    p.setPen(QPen(QColor(0, 0, 255), 3));
    p.setBrush(QColor(0, 255, 255));
    p.drawPath(path);
    p.end();
    QList<QRgb> table = systemColours();
    table << sky;
    while (table.size() < 256)
        table << qRgb(0, 0, 0);
    return toIndexed(img, table);
}

// A desktop computer: a monitor with yellow lettering on a blue screen, on a system unit.
QImage computer()
{
    const QList<QRgb> vga = {qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
                             qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
                             qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
                             qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
    const QColor black(0, 0, 0), white(255, 255, 255), blue(0, 0, 255), teal(0, 128, 128), yellow(255, 255, 0);
    QImage img(32, 32, QImage::Format_RGB32);
    img.fill(teal.rgb());
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.fillRect(4, 1, 24, 19, black); // monitor outline
    p.fillRect(5, 2, 22, 17, white); // bezel
    p.fillRect(7, 4, 18, 12, black); // screen edge
    p.fillRect(8, 5, 16, 10, blue);  // screen
    // Yellow lettering: four lines of words of different lengths.
    const int words[4][3] = {{4, 3, 5}, {6, 4, 0}, {3, 5, 3}, {5, 0, 0}};
    for (int row = 0; row < 4; ++row) {
        int x = 9;
        for (int w : words[row]) {
            if (w == 0)
                break;
            p.fillRect(x, 6 + row * 2 + row / 2, w, 1, yellow);
            x += w + 1;
        }
    }
    p.fillRect(12, 20, 8, 2, black); // neck
    p.fillRect(2, 22, 28, 9, black); // system unit outline
    p.fillRect(3, 23, 26, 7, white); // system unit
    p.fillRect(5, 25, 10, 2, black); // drive slot
    p.fillRect(22, 25, 2, 2, teal);  // lamp
    p.fillRect(25, 25, 2, 2, blue);
    p.fillRect(3, 29, 26, 1, black); // foot line
    p.end();
    return toIndexed(img, vga);
}

// The image as XPM source: one C array named NAME of its colours and rows.
bool writeXpm(const QImage &image, const QString &fileName, const char *name)
{
    QBuffer xpm;
    xpm.open(QIODevice::WriteOnly);
    if (!image.save(&xpm, "XPM"))
        return false;
    QByteArray text = xpm.data();
    const qsizetype open = text.indexOf('{');
    if (open < 0)
        return false;
    text = QByteArray("/* XPM */\n/* Written by tools/make_pictures from the same drawing as icon.bmp. */\n")
           + "static const char *const " + name + "[] = " + text.mid(open);
    QFile f(fileName);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    const bool ok = background().save(dir + QStringLiteral("/background.bmp"), "BMP")
                    && computer().save(dir + QStringLiteral("/icon.bmp"), "BMP")
                    && writeXpm(computer(), dir + QStringLiteral("/morvella.xpm"), "morvella_xpm");
    // The desktop's icon theme wants larger sizes too: whole multiples keep every pixel sharp.
    bool icons = ok;
    for (int scale : {1, 2, 4, 8}) {
        const QImage big = computer().convertToFormat(QImage::Format_RGB32).scaled(32 * scale, 32 * scale);
        icons = icons && big.save(dir + QStringLiteral("/icons/morvella-%1.png").arg(32 * scale), "PNG");
    }
    return icons ? 0 : 1;
}
