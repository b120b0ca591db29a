#pragma once

#include "platform/core/UniqueFd.h"

#include <QByteArray>

// The POSIX file layer's step its other POSIX halves share.

// Opens the regular file name in the folder dir with flags, a link not followed; anything else
// standing there (a device, a FIFO) is refused, EINVAL, before anything could open it. Not
// valid(), errno set, on a failure: a wrapper of the system's calls, read by the caller at once.
UniqueFd OpenRegularFileAt(int dir, const QByteArray &name, int flags);
