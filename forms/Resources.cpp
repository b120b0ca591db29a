#include "forms/Resources.h"

#include <QtCore/qglobal.h>

static void initResourcesOnce()
{
    Q_INIT_RESOURCE(resources);
}

void InitResources()
{
    static const bool done = (initResourcesOnce(), true);
    Q_UNUSED(done)
}
