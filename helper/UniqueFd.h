#pragma once

#include <unistd.h>

namespace tarvexhelper
{

/** Owns one file descriptor and closes it when destroyed. */
class UniqueFd
{
public:
    UniqueFd() = default;
    explicit UniqueFd (int fdToOwn) noexcept : fd (fdToOwn) {}
    ~UniqueFd() { reset(); }

    UniqueFd (UniqueFd&& other) noexcept : fd (other.release()) {}
    UniqueFd& operator= (UniqueFd&& other) noexcept
    {
        if (this != &other)
            reset (other.release());

        return *this;
    }

    UniqueFd (const UniqueFd&) = delete;
    UniqueFd& operator= (const UniqueFd&) = delete;

    /** The descriptor, or -1 when none is held. */
    int get() const noexcept { return fd; }
    bool isValid() const noexcept { return fd >= 0; }

    /** Gives up ownership without closing. */
    int release() noexcept
    {
        const int old = fd;
        fd = -1;
        return old;
    }

    void reset (int newFd = -1) noexcept
    {
        if (fd >= 0)
            (void) ::close (fd);

        fd = newFd;
    }

private:
    int fd = -1;
};

} // namespace tarvexhelper
