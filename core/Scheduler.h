#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace downloader
{
/** Runs a function on the message thread once a delay has passed.

    The waits that belong to the user's experience (the grace period before the helper warning,
    the time an agreement page gets to load) go through one of these, so the application waits on
    JUCE's timers and a test moves a manual clock instead of waiting in real time. Message thread
    only.
*/
class Scheduler
{
public:
    virtual ~Scheduler() = default;

    /** Calls `fn` after `milliseconds`; wrap it with whileAlive when it reaches into an object. */
    virtual void callAfterDelay (int milliseconds, std::function<void()> fn) = 0;

    /** The application's scheduler: JUCE's timers on the message loop. */
    static Scheduler& messageLoop();
};
} // namespace downloader
