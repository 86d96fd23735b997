#pragma once

#include <juce_core/juce_core.h>

#include <type_traits>

namespace juce
{
class Component;
}

namespace downloader
{
/** Wraps `fn` so that it runs only while `object` still exists, and gets it as its first
    argument, followed by whatever the caller passes.

    Every deferred call that reaches back into an object that may be gone by then (message-box
    and agreement continuations, timers, menu actions, replies handed to the message thread) goes
    through this one helper. This form takes any class that declares
    JUCE_DECLARE_WEAK_REFERENCEABLE; components have their own form in ui/SafeCallback.h. Call
    the result on the message thread.
*/
template<typename Object, typename Fn, std::enable_if_t<!std::is_base_of_v<juce::Component, Object>, int> = 0>
auto whileAlive (Object* object, Fn fn)
{
    return [weak = juce::WeakReference<Object> (object), fn = std::move (fn)] (auto&&... args) mutable
    {
        if (auto* alive = weak.get())
            fn (*alive, std::forward<decltype (args)> (args)...);
    };
}

/** The same for a weak reference made earlier on the object's own thread; wrapping it this way
    is safe on any thread (a worker handing a reply to the message thread).
*/
template<typename Object, typename Fn>
auto whileAlive (juce::WeakReference<Object> weak, Fn fn)
{
    return [weak = std::move (weak), fn = std::move (fn)] (auto&&... args) mutable
    {
        if (auto* alive = weak.get())
            fn (*alive, std::forward<decltype (args)> (args)...);
    };
}
} // namespace downloader
