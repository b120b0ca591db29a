#include "platform/core/UniqueFd.h"

#include <utility>

UniqueFd::~UniqueFd()
{
    reset();
}

UniqueFd::UniqueFd(UniqueFd &&other) noexcept : FFd(std::exchange(other.FFd, kNoHandle)) {}

UniqueFd &UniqueFd::operator=(UniqueFd &&other) noexcept
{
    if (this != &other)
        reset(std::exchange(other.FFd, kNoHandle));
    return *this;
}
