#pragma once

#include <juce_core/juce_core.h>

/** Usage analytics for the whole application.

    Errors and essential events are always recorded; ordinary events and information records only
    when the user chose the high level. Every function may be called from any thread: it only
    builds the event and queues it for the destinations registered with juce::Analytics (the
    application registers an AnalyticsDestination, whose uploads run on "Analytics thread").
*/
struct DownloaderAnalytics
{
    /** Logs "error: title - details" and records the event "error". */
    static void logError (const juce::String& title, const juce::String& details);

    /** Records `name` with `value`, whatever the user's choice, without a log line. */
    static void logEssentialEvent (const juce::String& name, const juce::String& value);

    /** Logs "event: name - value"; records it only at the high level. */
    static void logEvent (const juce::String& name, const juce::String& value);

    /** Logs "info: name - k = v, ..."; records the pairs only at the high level. */
    static void logInformation (const juce::String& name, const juce::StringPairArray& pairs);

    /** Records the displays (as DisplaySummary describes them), operating system, processor,
        memory and disks of this machine.
    */
    static void summariseSystemDetails (const juce::StringPairArray& displays);

    /** What summariseSystemDetails records, as name = value pairs. */
    static juce::StringPairArray describeSystem (const juce::StringPairArray& displays);
};
