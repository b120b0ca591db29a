#include "platform/core/UniqueFd.h"

#include <utility>

#include <unistd.h>

TUniqueFd::~TUniqueFd()
{
    reset();
}

TUniqueFd::TUniqueFd(TUniqueFd &&other) noexcept : FFd(std::exchange(other.FFd, -1)) {}

TUniqueFd &TUniqueFd::operator=(TUniqueFd &&other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.FFd, -1));
    return *this;
}

void TUniqueFd::reset(int fd)
{
    if (FFd >= 0)
        ::close(FFd);
    FFd = fd;
}
