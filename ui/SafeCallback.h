#pragma once

#include "core/WhileAlive.h"

#include <JuceHeader.h>

namespace downloader
{
/** The form of `whileAlive` (core/WhileAlive.h) for components: `fn` runs only while `component`
    still exists, and gets it as its first argument, followed by whatever the caller passes.

    Rows are rebuilt and scrolled away, dialogs replaced and lists destroyed while their deferred
    calls wait; this is the one guard for all of them. Call the result on the message thread.
*/
template<typename ComponentType, typename Fn,
         std::enable_if_t<std::is_base_of_v<juce::Component, ComponentType>, int> = 0>
auto whileAlive (ComponentType* component, Fn fn)
{
    return
        [safe = juce::Component::SafePointer<ComponentType> (component), fn = std::move (fn)] (auto&&... args) mutable
    {
        if (auto* alive = safe.getComponent())
            fn (*alive, std::forward<decltype (args)> (args)...);
    };
}
} // namespace downloader
