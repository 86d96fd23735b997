#pragma once

#include <juce_events/juce_events.h>

namespace platform
{
/** Keeps the window system's events moving.

    The framework reads X events only when the display connection becomes readable. A request
    that waits for a reply on the message thread (the sync while a window is destroyed, a paint
    waiting for its shared-memory completion) reads whatever events arrived meanwhile into Xlib's
    own queue, and they then wait there, unseen, until some other event comes in. On an idle
    desktop that can be never: a close request and the expose of a closed message box were left
    that way, so the window did not close and a ghost of the box stayed on the screen.

    While a watch exists, a timer on the message thread looks at Xlib's queue and the one XCB keeps
    below it (no request goes to the server for that, and nothing waits) and, when events wait
    there, sends one empty message to the framework's own hidden window. Its arrival makes the
    connection readable, and the framework then handles everything queued. Without a display the
    watch does nothing.

    Create it on the message thread, after the first window exists or before; one is enough.
*/
class DisplayEventWatch : private juce::Timer
{
public:
    DisplayEventWatch();
    ~DisplayEventWatch() override;

private:
    void timerCallback() override;

    JUCE_DECLARE_NON_COPYABLE (DisplayEventWatch)
};
} // namespace platform
