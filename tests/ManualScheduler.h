#pragma once

#include "core/Scheduler.h"

#include <vector>

namespace testutils
{
/** A clock that moves only when the test says so: calls wait in order of their due time until
    advance() passes it, and then run on the calling (message) thread.
*/
class ManualScheduler : public downloader::Scheduler
{
public:
    void callAfterDelay (int milliseconds, std::function<void()> fn) override
    {
        waiting.push_back ({ now + milliseconds, std::move (fn) });
    }

    /** Moves the clock on by `milliseconds`, running every call that falls due, earliest first. */
    void advance (int milliseconds)
    {
        const auto until = now + milliseconds;

        for (;;)
        {
            auto due = waiting.end();

            for (auto it = waiting.begin(); it != waiting.end(); ++it)
                if (it->dueAt <= until && (due == waiting.end() || it->dueAt < due->dueAt))
                    due = it;

            if (due == waiting.end())
                break;

            now = due->dueAt;
            auto fn = std::move (due->fn);
            waiting.erase (due);
            fn();
        }

        now = until;
    }

    /** The delays asked for so far that have not run yet. */
    std::vector<int> pendingDelays() const
    {
        std::vector<int> delays;
        for (auto& call : waiting)
            delays.push_back (static_cast<int> (call.dueAt - now));
        return delays;
    }

private:
    struct Call
    {
        juce::int64 dueAt;
        std::function<void()> fn;
    };

    juce::int64 now = 0;
    std::vector<Call> waiting;
};
} // namespace testutils
