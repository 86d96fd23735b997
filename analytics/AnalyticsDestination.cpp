#include "analytics/AnalyticsDestination.h"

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

std::unique_ptr<juce::AnalyticsDestination> AnalyticsDestination::create (const juce::URL& endpoint)
{
    return std::make_unique<Destination> (endpoint);
}
