/*
 * Grants at most one live Turn per account. wait blocks until the account leaves the busy set,
 * then inserts it. The Turn it returns calls release when destroyed or overwritten, and release
 * erases the account and wakes all waiters.
 */
#include "CallerTurns.h"

#include <utility>

namespace tarvexhelper
{

// Nulling the source's owner leaves exactly one Turn that will release the account.
CallerTurns::Turn::Turn (Turn&& other) noexcept : owner (std::exchange (other.owner, nullptr)), account (other.account)
{
}

CallerTurns::Turn& CallerTurns::Turn::operator= (Turn&& other) noexcept
{
    if (this != &other)
    {
        if (owner != nullptr)
            owner->release (account);

        owner = std::exchange (other.owner, nullptr);
        account = other.account;
    }

    return *this;
}

CallerTurns::Turn::~Turn()
{
    if (owner != nullptr)
        owner->release (account);
}

CallerTurns::Turn CallerTurns::wait (long long account, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> guard (lock);

    // The predicate is checked again after every wake-up, so an unrelated wake grants nothing; a
    // passed deadline gives an empty Turn.
    if (!released.wait_until (guard, deadline, [&] { return busy.count (account) == 0; }))
        return {};

    busy.insert (account);
    return Turn (*this, account);
}

void CallerTurns::release (long long account)
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        busy.erase (account);
    }

    // All waiters are woken, because they may be waiting on different accounts.
    released.notify_all();
}

} // namespace tarvexhelper
