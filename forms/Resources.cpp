#include "forms/Resources.h"

#include <QImageReader>
#include <QPixmap>

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48}) {
        QImageReader reader(QStringLiteral(":/resources/icons/morvella-%1.png").arg(size), "png");
        // Named, not guessed: the toolkit's own PNG reader takes it without asking the plugins.
        reader.setAutoDetectImageFormat(false);
        icon.addPixmap(QPixmap::fromImage(reader.read()));
    }
    return icon;
}
