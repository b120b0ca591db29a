#include "forms/Resources.h"

#include <QImage>
#include <QPixmap>
#include <QtCore/qglobal.h>

#include "../resources/morvella.xpm"

static void initResourcesOnce()
{
    Q_INIT_RESOURCE(resources);
}

void InitResources()
{
    static const bool done = (initResourcesOnce(), true);
    Q_UNUSED(done)
}

QIcon ProgramIcon()
{
    QIcon icon;
    for (const char *const *xpm : {morvella_16_xpm, morvella_32_xpm, morvella_48_xpm})
        icon.addPixmap(QPixmap::fromImage(QImage(xpm)));
    return icon;
}
