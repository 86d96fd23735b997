#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Whether the graphical display of the session can be reached, asked before any window is made:
    without one the window system would fail deep inside the framework. Callable from any thread.
*/
struct DisplayConnection
{
    /** True when the X server named by DISPLAY accepts a connection. */
    static bool isAvailable();

    /** Why no display could be opened, for a person to read ("DISPLAY is not set", say). */
    static juce::String describeProblem();
};
} // namespace platform
