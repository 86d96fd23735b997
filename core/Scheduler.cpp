/*
 * Supplies the one shared scheduler, which hands each delayed function to JUCE's message-loop
 * timers.
 */
#include "core/Scheduler.h"

#include <juce_events/juce_events.h>

namespace downloader
{
namespace
{
    class MessageLoopScheduler final : public Scheduler
    {
    public:
        void callAfterDelay (int milliseconds, std::function<void()> fn) override
        {
            juce::Timer::callAfterDelay (milliseconds, std::move (fn));
        }
    };
} // namespace

Scheduler& Scheduler::messageLoop()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static MessageLoopScheduler scheduler;
    return scheduler;
}
} // namespace downloader
