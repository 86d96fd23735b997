#pragma once

#include <JuceHeader.h>

namespace downloader
{
/** Wraps `fn` so that it runs only while `component` still exists, and gets it as its argument.

    Every deferred call that reaches back into a component (agreement continuations, menu actions,
    message-box callbacks) goes through this, because the component may be gone by then: rows are
    rebuilt and scrolled away, lists replaced. Call the result on the message thread.
*/
template<typename ComponentType, typename Fn>
std::function<void()> whileAlive (ComponentType* component, Fn fn)
{
    return [safe = juce::Component::SafePointer<ComponentType> (component), fn = std::move (fn)]() mutable
    {
        if (auto* alive = safe.getComponent())
            fn (*alive);
    };
}
} // namespace downloader
