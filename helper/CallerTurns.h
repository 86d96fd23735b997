#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace tarvexhelper
{

/** One turn per user: a user's second package copy waits until the first is gone, so that no user
    holds more than one copy (and its share of the disk) at a time, however many connections it
    opens. Users wait only for themselves; other users' turns are never held up.
*/
class CallerTurns
{
public:
    /** A turn while it lives; an empty one was not granted. */
    class Turn
    {
    public:
        Turn() = default;
        Turn (Turn&& other) noexcept;
        Turn& operator= (Turn&& other) noexcept;
        ~Turn();

        explicit operator bool() const noexcept { return owner != nullptr; }

    private:
        friend class CallerTurns;
        Turn (CallerTurns& turns, long long key) : owner (&turns), account (key) {}

        CallerTurns* owner = nullptr;
        long long account = 0;
    };

    /** Waits until the account has no turn, and gives it one; an empty turn if the deadline
        passes first.
    */
    Turn wait (long long account, std::chrono::steady_clock::time_point deadline);

private:
    void release (long long account);

    std::mutex lock;
    std::condition_variable released;
    std::set<long long> busy; ///< Guarded by lock.
};

} // namespace tarvexhelper
