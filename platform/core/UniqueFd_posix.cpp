/*
 * Owns one descriptor, closing the old before keeping the new.
 */
#include "platform/core/UniqueFd.h"

#include <unistd.h>

bool UniqueFd::valid() const
{
    return FFd >= 0;
}

void UniqueFd::reset(NativeHandle fd)
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = fd;
}
