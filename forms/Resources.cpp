#include "forms/Resources.h"

#include <QPixmap>

QIcon ProgramIcon()
{
    QIcon icon;
    for (int size : {16, 32, 48})
        icon.addPixmap(QPixmap(QStringLiteral(":/resources/icons/morvella-%1.png").arg(size), "PNG"));
    return icon;
}
