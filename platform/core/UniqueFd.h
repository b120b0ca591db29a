#pragma once

// One open file descriptor, closed when its owner goes. Moved, never copied.
class TUniqueFd
{
public:
    TUniqueFd() = default;
    explicit TUniqueFd(int fd) : FFd(fd) {}
    ~TUniqueFd();
    TUniqueFd(TUniqueFd &&other) noexcept;
    TUniqueFd &operator=(TUniqueFd &&other) noexcept;
    TUniqueFd(const TUniqueFd &) = delete;
    TUniqueFd &operator=(const TUniqueFd &) = delete;

    int get() const { return FFd; }
    bool valid() const { return FFd >= 0; }
    void reset(int fd = -1);

private:
    int FFd = -1;
};
