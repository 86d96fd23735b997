/*
 * Turns the application's errors, events and information records into named events with string
 * parameters and hands them to juce::Analytics, writing a log line for every kind except essential
 * events. logEvent and logInformation read AnalyticsConsent at each call and record only at the
 * high choice, adding a privacy_level digit; errors and essential events are recorded without that
 * check. describeSystem gathers details of this machine, and summariseSystemDetails sends them
 * through logInformation, so they are recorded only with consent as well.
 */
#include "core/DownloaderAnalytics.h"

#include "core/AnalyticsConsent.h"

#include <juce_analytics/juce_analytics.h>

namespace
{
using Choice = AnalyticsConsent::Choice;

void record (const juce::String& name, const juce::StringPairArray& parameters)
{
    // Every event goes out with event type 0.
    juce::Analytics::getInstance()->logEvent (name, parameters, 0);
}

juce::String privacyLevelDigit (Choice choice)
{
    // The choice's underlying number as a single character: a choice whose value is 2 gives "2".
    return juce::String::charToString ((juce::juce_wchar) ('0' + (int) choice));
}

juce::String yesNo (bool value)
{
    return value ? "yes" : "no";
}
} // namespace

void DownloaderAnalytics::logError (const juce::String& title, const juce::String& details)
{
    // The log line is written whatever the user's consent.
    juce::Logger::writeToLog ("error: " + title + " - " + details);

    juce::StringPairArray parameters;
    parameters.set ("message", title);
    parameters.set ("additional_info", details);
    record ("error", parameters);
}

// Writes no log line and checks no consent, so the event is recorded at every level.
void DownloaderAnalytics::logEssentialEvent (const juce::String& name, const juce::String& value)
{
    juce::StringPairArray parameters;
    parameters.set ("additional_info", value);
    record (name, parameters);
}

void DownloaderAnalytics::logEvent (const juce::String& name, const juce::String& value)
{
    juce::Logger::writeToLog ("event: " + name + " - " + value);

    // Read at each call rather than kept.
    const auto choice = AnalyticsConsent::get();

    // Below high nothing is recorded, though the log line above has already been written.
    if (choice != Choice::high)
        return;

    juce::StringPairArray parameters;
    parameters.set ("additional_info", value);
    parameters.set ("privacy_level", privacyLevelDigit (choice));
    record (name, parameters);
}

void DownloaderAnalytics::logInformation (const juce::String& name, const juce::StringPairArray& pairs)
{
    juce::StringArray written;

    // One "key = value" piece per key, in the order getAllKeys returns them.
    for (auto& key : pairs.getAllKeys())
        written.add (key + " = " + pairs[key]);

    juce::Logger::writeToLog ("info: " + name + " - " + written.joinIntoString (", "));

    const auto choice = AnalyticsConsent::get();

    if (choice != Choice::high)
        return;

    // A copy, so the caller's pairs stay unchanged; a caller's own privacy_level key is
    // overwritten.
    auto parameters = pairs;
    parameters.set ("privacy_level", privacyLevelDigit (choice));
    record (name, parameters);
}

void DownloaderAnalytics::summariseSystemDetails (const juce::StringPairArray& displays)
{
    logInformation ("detailed_system_summary", describeSystem (displays));
}

juce::StringPairArray DownloaderAnalytics::describeSystem (const juce::StringPairArray& displays)
{
    // A display pair whose name matches one of the system keys below is replaced by the system
    // value.
    auto pairs = displays;

    using S = juce::SystemStats;
    pairs.set ("os", S::getOperatingSystemName());
    pairs.set ("cpuVendor", S::getCpuVendor());
    pairs.set ("cpuSpeed", juce::String (S::getCpuSpeedInMegahertz()));
    pairs.set ("numCpuCores", juce::String (S::getNumCpus()));
    pairs.set ("ram", juce::String (S::getMemorySizeInMegabytes()));
    pairs.set ("npuPhyCpu", juce::String (S::getNumPhysicalCpus()));
    pairs.set ("avx", yesNo (S::hasAVX()));
    pairs.set ("avx2", yesNo (S::hasAVX2()));
    pairs.set ("avx512", yesNo (S::hasAVX512F()));
    pairs.set ("sse", yesNo (S::hasSSE()));
    pairs.set ("sse2", yesNo (S::hasSSE2()));
    pairs.set ("sse3", yesNo (S::hasSSE3()));
    pairs.set ("ssse3", yesNo (S::hasSSSE3()));
    pairs.set ("sse41", yesNo (S::hasSSE41()));
    pairs.set ("sse42", yesNo (S::hasSSE42()));
    pairs.set ("cpuModel", S::getCpuModel());

    // Sizes are divided whole, so a 1.5 GiB volume reads 1; jmax turns a negative size into 0.
    constexpr juce::int64 gigabyte = juce::int64 (1) << 30;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    pairs.set ("homeDiskSizeGb", juce::String (juce::jmax (juce::int64 (0), home.getVolumeTotalSize()) / gigabyte));

    juce::Array<juce::File> roots;
    juce::File::findFileSystemRoots (roots);

    // One key per root, numbered in the order findFileSystemRoots lists them: "disk0SizeGb",
    // "disk1SizeGb" and so on.
    for (int i = 0; i < roots.size(); ++i)
        pairs.set ("disk" + juce::String (i) + "SizeGb",
                   juce::String (juce::jmax (juce::int64 (0), roots.getReference (i).getVolumeTotalSize()) / gigabyte));

    return pairs;
}
