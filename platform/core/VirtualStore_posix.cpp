#include "platform/core/VirtualStore.h"

// Linux moves no program's writes elsewhere.
QString VirtualStoreCopyOf(const QString &fileName)
{
    return fileName;
}
