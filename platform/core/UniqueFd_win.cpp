/*
 * Owns one handle, closed through the WinCalls() table.
 */
#include "platform/core/UniqueFd.h"

#include "platform/core/WinCalls.h"

bool UniqueFd::valid() const
{
    return FFd != nullptr && FFd != INVALID_HANDLE_VALUE;
}

void UniqueFd::reset(NativeHandle fd)
{
    if (valid())
        WinCalls().CloseHandle(FFd);
    // CreateFileW's failure value is kept as no handle.
    FFd = fd == INVALID_HANDLE_VALUE ? kNoHandle : fd;
}
