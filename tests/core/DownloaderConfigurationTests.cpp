/*
 * Checks that downloader::Configuration, given a function that supplies the command-line
 * arguments, takes its override from the first argument that begins exactly with "--url=", and
 * derives a base URL that always ends in a slash. The override is also logged, and the
 * beta-products and site addresses follow the overrides. Without arguments every address falls
 * back to the production site.
 */
#include "core/DownloaderConfiguration.h"

#include "TestUtils.h"

namespace
{
struct UrlCase
{
    // Plain types: the cases live in a static table that outlasts JUCE's leak counters.
    const char* name;
    std::vector<const char*> arguments;
    const char* expectedOverride;
    const char* expectedBase;
};

using CapturingLogger = testutils::CapturingLogger;

class UrlRules : public testing::TestWithParam<UrlCase>
{
};
} // namespace

TEST_P (UrlRules, OverrideAndBaseFollowTheFirstArgumentThatBeginsWithUrl)
{
    const auto& c = GetParam();
    CapturingLogger logger;
    // The logger is installed before the configuration is built and removed before the
    // expectations, so nothing logs into it after it goes out of scope.
    juce::Logger::setCurrentLogger (&logger);

    downloader::Configuration configuration (
        [&]
        {
            juce::StringArray arguments;

            for (auto* a : c.arguments)
                arguments.add (a);

            return arguments;
        });
    const auto found = configuration.getUrlFromCommandLine();
    const auto base = configuration.getBaseUrl();

    juce::Logger::setCurrentLogger (nullptr);

    EXPECT_EQ (found, c.expectedOverride);
    EXPECT_EQ (base, c.expectedBase);

    // A found override must be logged as the first line; when no override is found, nothing may be
    // logged at all.
    if (juce::String (c.expectedOverride).isNotEmpty())
        EXPECT_EQ (logger.get()[0], "Found URL in command line: " + juce::String (c.expectedOverride));
    else
        EXPECT_TRUE (logger.get().isEmpty());
}

// Each case's name becomes its test name; "onlyFirstPrefixRemoved" shows that "--url=--url=x"
// gives "--url=x", and that the base still gets a trailing slash even when the value is no URL.
INSTANTIATE_TEST_SUITE_P (
    Configuration, UrlRules,
    testing::Values (UrlCase { "none", {}, "", "https://www.tarvexsoftware.com/keld/" },
                     UrlCase { "withSlash",
                               { "-v", "--url=http://127.0.0.1:8765/keld/" },
                               "http://127.0.0.1:8765/keld/",
                               "http://127.0.0.1:8765/keld/" },
                     UrlCase { "withoutSlash",
                               { "--url=http://127.0.0.1:8765/keld" },
                               "http://127.0.0.1:8765/keld",
                               "http://127.0.0.1:8765/keld/" },
                     UrlCase { "firstOfTwo", { "--url=http://a/", "--url=http://b/" }, "http://a/", "http://a/" },
                     UrlCase { "notAtStart", { "x--url=http://a/" }, "", "https://www.tarvexsoftware.com/keld/" },
                     UrlCase { "caseSensitive", { "--URL=http://a/" }, "", "https://www.tarvexsoftware.com/keld/" },
                     UrlCase { "onlyFirstPrefixRemoved", { "--url=--url=x" }, "--url=x", "--url=x/" }),
    [] (const testing::TestParamInfo<UrlCase>& info) { return info.param.name; });

TEST (Configuration, BetaProductsAndSiteFollowTheOverrides)
{
    downloader::Configuration configuration (
        [] {
            return juce::StringArray { "--site=http://127.0.0.1:9000/", "--url=http://127.0.0.1:9000/keld" };
        });

    // The beta-products address is the base URL, with its slash added, followed by the script
    // name.
    EXPECT_EQ (configuration.getBetaProductsUrl().toString (true), "http://127.0.0.1:9000/keld/get-beta-products.php");
    EXPECT_EQ (configuration.getSiteUrl(), "http://127.0.0.1:9000");

    downloader::Configuration production ([] { return juce::StringArray(); });
    EXPECT_EQ (production.getSiteUrl(), "https://www.tarvexsoftware.com");
}
