#include "platform/core/UniqueFd.h"

#include "platform/core/WinCalls.h"

bool TUniqueFd::valid() const
{
    return FFd != nullptr && FFd != INVALID_HANDLE_VALUE;
}

void TUniqueFd::reset(TNativeHandle fd)
{
    if (valid())
        WinCalls().CloseHandle(FFd);
    FFd = fd == INVALID_HANDLE_VALUE ? kNoHandle : fd;
}
