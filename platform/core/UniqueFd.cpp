#include "platform/core/UniqueFd.h"

#include <utility>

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
