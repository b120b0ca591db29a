#include "platform/core/FileNames.h"

TFileNameEncoding SystemFileNameEncoding()
{
    return TFileNameEncoding::Utf8;
}
