#include "platform/core/UniqueFd.h"

#include <unistd.h>

bool TUniqueFd::valid() const
{
    return FFd >= 0;
}

void TUniqueFd::reset(TNativeHandle fd)
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = fd;
}
