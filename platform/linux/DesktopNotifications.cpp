/*
 * Shows desktop notifications through libnotify, which is started lazily by the first show and
 * shut down when the last DesktopNotifications object is destroyed; a count shared by every object
 * in the process decides when that is. A notification that cannot be shown makes show return
 * false, and each object logs the reason only once.
 */
#include "platform/DesktopNotifications.h"

#include <libnotify/notify.h>

namespace platform
{
namespace
{
    // libnotify keeps one connection for the process; the last user closes it.
    int users = 0;
} // namespace

DesktopNotifications::DesktopNotifications (const juce::String& name) : applicationName (name)
{
    ++users;
}

DesktopNotifications::~DesktopNotifications()
{
    // notify_uninit runs only when the count reaches zero and some earlier show actually started
    // libnotify.
    if (--users == 0 && notify_is_initted())
        notify_uninit();
}

bool DesktopNotifications::show (const juce::String& summary, const juce::String& body)
{
    juce::String problem;

    if (!notify_is_initted() && !notify_init (applicationName.toRawUTF8()))
    {
        problem = "libnotify could not start";
    }
    else
    {
        auto* notification = notify_notification_new (summary.toRawUTF8(), body.toRawUTF8(), nullptr);
        GError* error = nullptr;

        if (notify_notification_show (notification, &error))
        {
            g_object_unref (notification);
            return true;
        }

        // The error text is taken before the GError is freed; a failed show without an error
        // object is still reported.
        problem = error != nullptr ? juce::String::fromUTF8 (error->message) : juce::String ("unknown error");

        if (error != nullptr)
            g_error_free (error);

        g_object_unref (notification);
    }

    // std::exchange sets the flag and returns its old value, so only this object's first failure
    // is logged.
    if (!std::exchange (unavailableLogged, true))
        juce::Logger::writeToLog ("Desktop notifications are not shown: no notification service (" + problem + ")");

    return false;
}
} // namespace platform
