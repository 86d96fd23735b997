#include "platform/DisplayEventWatch.h"

// The framework's X11 declarations (its display and hidden message window) come with its headers
// when asked for.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include <juce_gui_basics/juce_gui_basics.h>

namespace juce
{
extern ::Window juce_messageWindowHandle;
}

namespace platform
{
namespace
{
    /** Often enough that a stranded close request or click is handled at once to a person's eye;
        the look costs no request to the server, at most a read that does not wait.
    */
    constexpr int lookEveryMs = 100;
} // namespace

DisplayEventWatch::DisplayEventWatch()
{
    startTimer (lookEveryMs);
}

DisplayEventWatch::~DisplayEventWatch()
{
    stopTimer();
}

void DisplayEventWatch::timerCallback()
{
    auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;

    if (display == nullptr || juce::juce_messageWindowHandle == 0)
        return;

    auto* x = juce::X11Symbols::getInstance();
    juce::XWindowSystemUtilities::ScopedXLock xLock;

    // Events may wait in Xlib's own queue or, read by XCB while a reply was awaited, in XCB's:
    // QueuedAfterReading counts both (moving XCB's over) and reads what else has arrived without
    // waiting; it sends nothing to the server.
    if (x->xEventsQueued (display, QueuedAfterReading) == 0)
        return;

    // An empty client message to the framework's own hidden window, which its reader skips.
    XEvent wakeUp {};
    wakeUp.xclient.type = ClientMessage;
    wakeUp.xclient.window = juce::juce_messageWindowHandle;
    wakeUp.xclient.message_type = None;
    wakeUp.xclient.format = 32;
    (void) x->xSendEvent (display, juce::juce_messageWindowHandle, False, NoEventMask, &wakeUp);
    x->xFlush (display);
}
} // namespace platform
