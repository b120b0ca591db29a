#pragma once

#include "platform/core/FileFacts.h"

// One open file descriptor (a handle on Windows), closed when its owner goes. Moved, never
// copied.
class TUniqueFd
{
public:
    TUniqueFd() = default;
    explicit TUniqueFd(TNativeHandle fd) : FFd(fd) {}
    ~TUniqueFd();
    TUniqueFd(TUniqueFd &&other) noexcept;
    TUniqueFd &operator=(TUniqueFd &&other) noexcept;
    TUniqueFd(const TUniqueFd &) = delete;
    TUniqueFd &operator=(const TUniqueFd &) = delete;

    TNativeHandle get() const { return FFd; }
    bool valid() const;
    void reset(TNativeHandle fd = kNoHandle);

private:
    TNativeHandle FFd = kNoHandle;
};
