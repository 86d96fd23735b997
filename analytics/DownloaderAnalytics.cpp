/*
 * Records usage events through juce::Analytics and supplies the destination that uploads them.
 * logError and logEssentialEvent pass every call to record; logEvent and logInformation write to
 * the log first and record only when the stored privacy choice is high, adding that choice as a
 * digit. summariseSystemDetails gathers display, processor and disk figures into one information
 * event. createDestination builds the uploader, which sends each event as one GET carrying the
 * product, platform, locale and the event's own parameters prefixed kv_.
 */
#include "analytics/DownloaderAnalytics.h"

#include "analytics/DownloaderPrivacyDialog.h"
#include "platform/UserInfo.h"

namespace
{
using Choice = DownloaderPrivacyDialog::AnalyticsChoice;

void record (const juce::String& name, const juce::StringPairArray& parameters)
{
    juce::Analytics::getInstance()->logEvent (name, parameters, 0);
}

juce::String privacyLevelDigit (Choice choice)
{
    // The enum's value becomes one digit: high (3) gives '0' + 3, the string "3", and essential
    // (1) would give "1".
    return juce::String::charToString ((juce::juce_wchar) ('0' + (int) choice));
}

juce::String yesNo (bool value)
{
    return value ? "yes" : "no";
}

/** Uploads each event as one GET to the analytics endpoint; nothing is kept between runs. */
class Destination final : public juce::ThreadedAnalyticsDestination
{
public:
    explicit Destination (juce::URL endpointToUse)
        : juce::ThreadedAnalyticsDestination ("Analytics thread"), endpoint (std::move (endpointToUse))
    {
        // Batches start on a 750 ms period; the locale is read once here, so every event of this
        // run carries the same language and country.
        startAnalyticsThread (750);
        language = platform::UserInfo::localeLanguage();
        country = platform::UserInfo::localeCountry();
    }

    ~Destination() override
    {
        stopAnalyticsThread (10000);
    }

    int getMaximumBatchSize() override { return 10; }

    bool logBatchedEvents (const juce::Array<AnalyticsEvent>& events) override
    {
        for (auto& event : events)
        {
            auto url = endpoint.withParameter ("source", "tarvex")
                           .withParameter ("product", "Tarvex Software Manager")
                           .withParameter ("product_version", "1.4.0")
                           .withParameter ("platform", juce::SystemStats::getOperatingSystemName());

            // Each event parameter gets the prefix kv_, so a key "plugin" travels as kv_plugin and
            // cannot clash with the fixed fields.
            for (auto& key : event.parameters.getAllKeys())
                url = url.withParameter ("kv_" + key, event.parameters[key]);

            url = url.withParameter ("user_id", event.userID)
                      .withParameter ("name", event.name)
                      .withParameter ("language", language)
                      .withParameter ("country", country);

            // The reply does not matter; a time-out keeps a stalled server from holding up shutdown.
            const auto options = juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inAddress)
                                     .withConnectionTimeoutMs (5000);

            if (auto stream = url.createInputStream (options))
                (void) stream->readEntireStreamAsString();
        }

        // Returning true tells the base class the batch is done, so events whose request failed or
        // gave no stream are not sent again.
        return true;
    }

    void stopLoggingEvents() override {}
    void saveUnloggedEvents (const std::deque<AnalyticsEvent>&) override {}
    void restoreUnloggedEvents (std::deque<AnalyticsEvent>&) override {}

private:
    const juce::URL endpoint;
    juce::String language, country;
};
} // namespace

void DownloaderAnalytics::logError (const juce::String& title, const juce::String& details)
{
    juce::Logger::writeToLog ("error: " + title + " - " + details);

    juce::StringPairArray parameters;
    parameters.set ("message", title);
    parameters.set ("additional_info", details);
    record ("error", parameters);
}

void DownloaderAnalytics::logEssentialEvent (const juce::String& name, const juce::String& value)
{
    juce::StringPairArray parameters;
    parameters.set ("additional_info", value);
    record (name, parameters);
}

void DownloaderAnalytics::logEvent (const juce::String& name, const juce::String& value)
{
    juce::Logger::writeToLog ("event: " + name + " - " + value);

    const auto choice = DownloaderPrivacyDialog::getAnalyticsChoice();

    // Events below the high level are only logged locally, never recorded.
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

    // Pairs are written as "key = value" joined by commas, for example "info: name - a = 1, b =
    // 2".
    for (auto& key : pairs.getAllKeys())
        written.add (key + " = " + pairs[key]);

    juce::Logger::writeToLog ("info: " + name + " - " + written.joinIntoString (", "));

    const auto choice = DownloaderPrivacyDialog::getAnalyticsChoice();

    if (choice != Choice::high)
        return;

    auto parameters = pairs;
    parameters.set ("privacy_level", privacyLevelDigit (choice));
    record (name, parameters);
}

void DownloaderAnalytics::summariseSystemDetails()
{
    juce::StringPairArray pairs;
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;

    pairs.set ("numDisplays", juce::String (displays.size()));

    // Each display gets its own numbered keys, such as display0Bounds and display0Scale, after the
    // count.
    for (int i = 0; i < displays.size(); ++i)
    {
        pairs.set ("display" + juce::String (i) + "Bounds", displays.getReference (i).totalArea.toString());
        pairs.set ("display" + juce::String (i) + "Scale", juce::String (displays.getReference (i).scale));
    }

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

    // Sizes are whole gigabytes of 2^30 bytes, rounded down: 500,107,862,016 bytes gives 465. A
    // negative size counts as 0.
    constexpr juce::int64 gigabyte = juce::int64 (1) << 30;
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    pairs.set ("homeDiskSizeGb", juce::String (juce::jmax (juce::int64 (0), home.getVolumeTotalSize()) / gigabyte));

    juce::Array<juce::File> roots;
    juce::File::findFileSystemRoots (roots);

    // Disks are numbered in the order findFileSystemRoots returns them: disk0SizeGb, disk1SizeGb
    // and so on.
    for (int i = 0; i < roots.size(); ++i)
        pairs.set ("disk" + juce::String (i) + "SizeGb",
                   juce::String (juce::jmax (juce::int64 (0), roots.getReference (i).getVolumeTotalSize()) / gigabyte));

    logInformation ("detailed_system_summary", pairs);
}

std::unique_ptr<juce::AnalyticsDestination> DownloaderAnalytics::createDestination (const juce::URL& endpoint)
{
    return std::make_unique<Destination> (endpoint);
}
