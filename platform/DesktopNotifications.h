#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Messages shown by the desktop's notification service (org.freedesktop.Notifications on the
    session bus, reached through libnotify), for news that should reach a person who is looking at
    another window.

    Without a service (no session bus, or nobody owns the name) nothing is shown, and the log says
    so once. Message thread: showing a message is a short call over the session bus.
*/
class DesktopNotifications
{
public:
    /** Messages name `applicationName` as their sender. */
    explicit DesktopNotifications (const juce::String& applicationName);
    ~DesktopNotifications();

    /** Shows `summary` with `body` below it; false when no service took it. */
    bool show (const juce::String& summary, const juce::String& body);

private:
    const juce::String applicationName;
    bool unavailableLogged = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DesktopNotifications)
};
} // namespace platform
