#pragma once

#include <juce_analytics/juce_analytics.h>

/** Uploads each usage event as one GET to the analytics endpoint, in batches of 10, on the thread
    "Analytics thread"; nothing is kept between runs. Destroying the destination (on the thread
    that owns it) cancels an upload in progress and waits for the thread, which ends at once.
*/
struct AnalyticsDestination
{
    /** The destination for `endpoint`; the application registers it with juce::Analytics. */
    static std::unique_ptr<juce::AnalyticsDestination> create (const juce::URL& endpoint);
};
