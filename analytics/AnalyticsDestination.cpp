#include "analytics/AnalyticsDestination.h"

#include "core/CancellableRequest.h"
#include "core/Version.h"
#include "platform/UserInfo.h"

namespace
{
/** Uploads each event as one GET to the analytics endpoint; nothing is kept between runs. */
class Destination final : public juce::ThreadedAnalyticsDestination
{
public:
    explicit Destination (juce::URL endpointToUse)
        : juce::ThreadedAnalyticsDestination ("Analytics thread"), endpoint (std::move (endpointToUse))
    {
        startAnalyticsThread (750);
        language = platform::UserInfo::localeLanguage();
        country = platform::UserInfo::localeCountry();
    }

    ~Destination() override
    {
        // stopLoggingEvents() cancels an upload in progress, so the thread ends at once and is
        // waited for, never killed.
        stopAnalyticsThread (-1);
    }

    int getMaximumBatchSize() override { return 10; }

    bool logBatchedEvents (const juce::Array<AnalyticsEvent>& events) override
    {
        for (auto& event : events)
        {
            auto url = endpoint.withParameter ("source", "tarvex")
                           .withParameter ("product", "Tarvex Software Manager")
                           .withParameter ("product_version", downloader::applicationVersion)
                           .withParameter ("platform", juce::SystemStats::getOperatingSystemName());

            for (auto& key : event.parameters.getAllKeys())
                url = url.withParameter ("kv_" + key, event.parameters[key]);

            url = url.withParameter ("user_id", event.userID)
                      .withParameter ("name", event.name)
                      .withParameter ("language", language)
                      .withParameter ("country", country);

            // The reply does not matter; the time-out gives up on a server that stalls while the
            // application runs, and stopping cancels the upload at once.
            juce::MemoryBlock reply;
            (void) request.read (url, CancellableRequest::Options().withConnectionTimeout (connectionTimeoutMs), reply);

            if (request.isCancelled())
                return false;
        }

        return true;
    }

    /** Called by the thread that stops the destination, before it waits for the upload thread. */
    void stopLoggingEvents() override { request.cancel(); }
    void saveUnloggedEvents (const std::deque<AnalyticsEvent>&) override {}
    void restoreUnloggedEvents (std::deque<AnalyticsEvent>&) override {}

private:
    static constexpr int connectionTimeoutMs = 5000;

    CancellableRequest request;
    const juce::URL endpoint;
    juce::String language, country;
};
} // namespace

std::unique_ptr<juce::AnalyticsDestination> AnalyticsDestination::create (const juce::URL& endpoint)
{
    return std::make_unique<Destination> (endpoint);
}
