#pragma once

#include "platform/core/FileFacts.h"

// One open file descriptor (a handle on Windows), closed when its owner goes. Moved, never
// copied.
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd(NativeHandle fd) : FFd(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd &&other) noexcept;
    UniqueFd &operator=(UniqueFd &&other) noexcept;
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;

    NativeHandle get() const { return FFd; }
    bool valid() const;
    void reset(NativeHandle fd = kNoHandle);

private:
    NativeHandle FFd = kNoHandle;
};
