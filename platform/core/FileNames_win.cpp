#include "platform/core/FileNames.h"

#include <qt_windows.h>

TFileNameEncoding SystemFileNameEncoding()
{
    return ::GetACP() == 932 ? TFileNameEncoding::ShiftJis : TFileNameEncoding::Utf8;
}
