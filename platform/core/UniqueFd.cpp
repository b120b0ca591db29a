#include "platform/core/UniqueFd.h"

#include <utility>

#ifdef Q_OS_WIN
#include "platform/core/WinCalls.h"
#else
#include <unistd.h>
#endif

TUniqueFd::~TUniqueFd()
{
    reset();
}

TUniqueFd::TUniqueFd(TUniqueFd &&other) noexcept : FFd(std::exchange(other.FFd, kNoHandle)) {}

TUniqueFd &TUniqueFd::operator=(TUniqueFd &&other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.FFd, kNoHandle));
    return *this;
}

#ifdef Q_OS_WIN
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
#else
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
#endif
