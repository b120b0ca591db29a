#include "forms/Resources.h"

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

QImage ProgramIcon()
{
    return QImage(morvella_xpm);
}
