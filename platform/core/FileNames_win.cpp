/*
 * Chooses by the process's ANSI code page: 932 gives ShiftJis, 1252, say, gives Utf8.
 */
#include "platform/core/FileNames.h"

#include <qt_windows.h>

FileNameEncoding SystemFileNameEncoding()
{
    return ::GetACP() == 932 ? FileNameEncoding::ShiftJis : FileNameEncoding::Utf8;
}
