/*
 * Names are UTF-8 here whatever the locale says.
 */
#include "platform/core/FileNames.h"

FileNameEncoding SystemFileNameEncoding()
{
    return FileNameEncoding::Utf8;
}
