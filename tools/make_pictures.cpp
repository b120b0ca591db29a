// Draws the About box's background and its icon, and writes them as uncompressed Windows
// bitmaps into the given folder; and the program's icon in every size the desktop's icon theme
// installs (icons/morvella-N.png), the small sizes also as XPM source that is compiled in as the
// window icon: the toolkit reads XPM data without asking its image plugins, which it loads one
// by one for any picture read through a file, even a PNG. Run it again only to change the art.
#include <QBuffer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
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

// The program's icon at size x size pixels: a desktop computer, a gold coin on its blue
// screen, on a transparent ground. Drawn afresh for each size, not scaled: the shapes sit on
// whole pixels, and up to 48 pixels without smoothing, so that the small sizes stay sharp and
// their edges fit the XPM window icon, which is either opaque or clear.
QImage programIcon(int size)
{
    QImage img(size, size, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    const bool smooth = size > 48;
    p.setRenderHint(QPainter::Antialiasing, smooth);
    const auto at = [size](double f) { return qRound(f * size); };
    const auto box = [&](double l, double t, double r, double b) {
        return QRect(at(l), at(t), at(r) - at(l), at(b) - at(t));
    };
    const int line = qMax(1, qRound(size / 28.0));
    const QColor outline(34, 38, 48), bezel(214, 218, 226), shade(160, 166, 178);
    const QColor screenTop(56, 120, 230), screenBottom(18, 52, 140);
    const QColor gold(255, 204, 40), goldRim(196, 124, 0), goldLight(255, 240, 170);
    const qreal radius = smooth ? size / 24.0 : 0;
    p.setPen(Qt::NoPen);

    // The system unit under the monitor, with its drive slot and lamp.
    const QRect unit = box(0.06, 0.79, 0.94, 0.98);
    p.setBrush(outline);
    p.drawRoundedRect(unit, radius, radius);
    p.setBrush(bezel);
    p.drawRoundedRect(unit.adjusted(line, line, -line, -line), radius / 2, radius / 2);
    if (size >= 22) {
        const int h = qMax(1, unit.height() / 4);
        const int y = unit.top() + (unit.height() - h) / 2;
        p.setBrush(outline);
        p.drawRect(QRect(at(0.16), y, at(0.56) - at(0.16), h));
        p.setBrush(QColor(40, 190, 80));
        p.drawRect(QRect(at(0.76), y, qMax(2, at(0.08)), h));
    }
    // The neck, then the monitor and its screen.
    p.setBrush(outline);
    p.drawRect(box(0.40, 0.68, 0.60, 0.80));
    const QRect monitor = box(0.02, 0.02, 0.98, 0.72);
    p.drawRoundedRect(monitor, radius * 1.5, radius * 1.5);
    p.setBrush(bezel);
    p.drawRoundedRect(monitor.adjusted(line, line, -line, -line), radius, radius);
    p.setBrush(shade);
    p.drawRect(QRect(monitor.left() + line, monitor.bottom() + 1 - line - qMax(1, line), monitor.width() - 2 * line,
                     qMax(1, line)));
    const int inset = size >= 32 ? line + qMax(1, size / 16) : 2 * line;
    const QRect screen = monitor.adjusted(inset, inset, -inset, -inset - qMax(1, line));
    QLinearGradient sky(screen.topLeft(), screen.bottomLeft());
    sky.setColorAt(0, screenTop);
    sky.setColorAt(1, smooth ? screenBottom : screenTop);
    p.setBrush(sky);
    p.drawRect(screen);
    // The coin: the money the editor changes. Odd across, so that it sits on the screen's middle.
    // At the smallest sizes it fills the screen's height: a smaller disc of pixels reads as a square.
    const int d = size < 22 ? (screen.height() | 1) : qMax(5, (screen.height() - 2 * qMax(1, size / 32)) | 1);
    const QRect coin(screen.left() + (screen.width() - d) / 2, screen.top() + (screen.height() - d) / 2, d, d);
    const int rim = qMax(1, d / 10);
    p.setBrush(goldRim);
    p.drawEllipse(coin);
    p.setBrush(gold);
    p.drawEllipse(coin.adjusted(rim, rim, -rim, -rim));
    if (size >= 32) {
        // Its inner ring and a glint.
        const int ring = qMax(1, d / 28);
        p.setPen(QPen(goldRim, ring));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(coin).adjusted(d / 5.0, d / 5.0, -d / 5.0, -d / 5.0));
        p.setPen(Qt::NoPen);
        p.setBrush(goldLight);
        p.drawEllipse(QRect(coin.left() + d / 4, coin.top() + d / 4, qMax(2, d / 7), qMax(2, d / 7)));
    } else {
        p.setBrush(goldLight);
        p.drawRect(QRect(coin.left() + d / 4 + 1, coin.top() + d / 4, 1, 1));
    }
    p.end();
    return img;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    bool ok = background().save(dir + QStringLiteral("/background.bmp"), "BMP")
              && computer().save(dir + QStringLiteral("/icon.bmp"), "BMP");
    // Every size the desktop's icon theme asks for, each drawn for its size.
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        ok = ok && programIcon(size).save(dir + QStringLiteral("/icons/morvella-%1.png").arg(size), "PNG");
    return ok ? 0 : 1;
}
