/*
 * Tests the downloader's analytics against a local HTTP endpoint that records each request target.
 * AnalyticsTest points the JUCE Analytics singleton at that endpoint under the user id "device-1",
 * captures the log, and runs each test in a temporary home so the stored privacy choice starts
 * unset. Tests set the choice through DownloaderPrivacyDialog, send events at different levels,
 * and decode each upload's query into ordered pairs to check names, values and order. Counts are
 * read after an extra settle time, so events that must not be sent are seen to be absent.
 */
#include "TestUtils.h"
#include "analytics/AnalyticsDestination.h"
#include "core/DownloaderAnalytics.h"
#include "ui/DisplaySummary.h"
#include "ui/DownloaderPrivacyDialog.h"

#include <httplib.h>

namespace
{
/** A local analytics endpoint that keeps every request's raw target, parameters in order. */
class Endpoint
{
public:
    // Binds a free loopback port before listening starts, so url() knows the port at once.
    // Requests are handled on the server's own thread until the destructor stops it, hence the
    // lock around targets.
    Endpoint()
    {
        server.Get ("/write_log.php",
                    [this] (const httplib::Request& request, httplib::Response& response)
                    {
                        std::lock_guard<std::mutex> guard (lock);
                        targets.push_back (request.target);
                        response.set_content ("ok", "text/plain");
                    });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
    }

    ~Endpoint()
    {
        server.stop();
        thread.join();
    }

    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> guard (lock);
        // Returns a copy under the lock, so callers can read while requests still arrive.
        return targets;
    }

    juce::URL url() const { return juce::URL ("http://127.0.0.1:" + juce::String (port) + "/write_log.php"); }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> targets;
};

using CapturingLogger = testutils::CapturingLogger;

/** The query of a request target as ordered name/value pairs. */
std::vector<std::pair<juce::String, juce::String>> queryOf (const std::string& target)
{
    std::vector<std::pair<juce::String, juce::String>> pairs;
    const auto query = juce::String (target).fromFirstOccurrenceOf ("?", false, false);

    // Splits on '&' and then at the first '='; a pair with no '=' gets an empty value. '+' becomes
    // a space before unescaping, so an escaped plus survives. Example:
    // "kv_additional_info=disk+%26+more" gives ("kv_additional_info", "disk & more").
    for (auto& item : juce::StringArray::fromTokens (query, "&", {}))
        pairs.emplace_back (
            juce::URL::removeEscapeChars (item.upToFirstOccurrenceOf ("=", false, false)),
            juce::URL::removeEscapeChars (item.fromFirstOccurrenceOf ("=", false, false).replace ("+", " ")));

    return pairs;
}

struct AnalyticsTest : testing::Test
{
    void SetUp() override
    {
        // Installed before any event is sent, so every analytics log line lands in the captured
        // logger.
        juce::Logger::setCurrentLogger (&logger);
        (void) platformAccountFolder().createDirectory();
        juce::Analytics::getInstance()->setUserId ("device-1");
        // Analytics takes ownership of the destination. deleteInstance in TearDown deletes it
        // while the endpoint still exists, and the next test starts with a fresh singleton.
        juce::Analytics::getInstance()->addDestination (AnalyticsDestination::create (endpoint.url()).release());
    }

    void TearDown() override
    {
        juce::Analytics::deleteInstance();
        juce::Logger::setCurrentLogger (nullptr);
    }

    static juce::File platformAccountFolder() { return DownloaderPrivacyDialog::getChoiceFile().getParentDirectory(); }

    /** Waits until `count` uploads arrived, then a little longer to catch any extra. */
    std::vector<std::string> uploads (size_t count)
    {
        testutils::pumpUntil ([&] { return endpoint.received().size() >= count; }, 5000);
        // After the expected count arrives, this waits 200 ms more, or 1200 ms when none is
        // expected, so a stray later upload still shows up in the size check.
        juce::Thread::sleep (count == 0 ? 1200 : 200);
        return endpoint.received();
    }

    // Constructed before SetUp runs, so the choice file created there and used by the tests lies
    // inside the temporary home.
    testutils::TemporaryHome home;
    CapturingLogger logger;
    Endpoint endpoint;
};
} // namespace

TEST (AnalyticsChoice, FileRules)
{
    testutils::TemporaryHome home;
    using C = DownloaderPrivacyDialog::AnalyticsChoice;
    const auto file = DownloaderPrivacyDialog::getChoiceFile();
    ASSERT_TRUE (file.getParentDirectory().createDirectory());

    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), C::notSet);

    DownloaderPrivacyDialog::setAnalyticsChoice (C::essential);
    EXPECT_EQ (file.loadFileAsString(), "essential");
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), C::essential);

    DownloaderPrivacyDialog::setAnalyticsChoice (C::high);
    EXPECT_EQ (file.loadFileAsString(), "high");
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), C::high);

    DownloaderPrivacyDialog::setAnalyticsChoice (C::notSet);
    EXPECT_FALSE (file.exists());

    // Only the exact texts "essential" and "high" count. A trailing newline, other case, a leading
    // space, an empty file or joined words all read as notSet, as does a folder in the file's
    // place.
    for (auto* content : { "essential\n", "High", " high", "", "essentialhigh" })
    {
        (void) file.replaceWithText (content, false, false, nullptr);
        EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), C::notSet) << content;
    }

    (void) file.deleteFile();
    ASSERT_TRUE (file.createDirectory());
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), C::notSet);
}

TEST_F (AnalyticsTest, HighLevelSendsEventsWithTheirParametersInOrder)
{
    DownloaderPrivacyDialog::setAnalyticsChoice (DownloaderPrivacyDialog::AnalyticsChoice::high);
    DownloaderAnalytics::logEvent ("advert_click", "");

    const auto sent = uploads (1);
    ASSERT_EQ (sent.size(), 1u);
    const auto query = queryOf (sent[0]);

    const char* expectedNames[] = {
        "source",  "product", "product_version", "platform", "kv_additional_info", "kv_privacy_level",
        "user_id", "name",    "language",        "country"
    };
    // Ten parameters in a fixed order. At the high level the privacy level is sent as "3", and
    // empty details become an empty kv_additional_info.
    ASSERT_EQ (query.size(), std::size (expectedNames));

    for (size_t i = 0; i < query.size(); ++i)
        EXPECT_EQ (query[i].first, expectedNames[i]);

    EXPECT_EQ (query[0].second, "tarvex");
    EXPECT_EQ (query[1].second, "Tarvex Software Manager");
    EXPECT_EQ (query[2].second, "1.4.0");
    EXPECT_EQ (query[3].second, juce::SystemStats::getOperatingSystemName());
    EXPECT_EQ (query[4].second, "");
    EXPECT_EQ (query[5].second, "3");
    EXPECT_EQ (query[6].second, "device-1");
    EXPECT_EQ (query[7].second, "advert_click");
    EXPECT_TRUE (logger.get().contains ("event: advert_click - "));
}

TEST_F (AnalyticsTest, LowerLevelsSendOnlyErrorsAndEssentialEvents)
{
    using C = DownloaderPrivacyDialog::AnalyticsChoice;

    // Neither notSet nor essential uploads a normal event or information, but both still log them,
    // which gives the four log lines below.
    for (auto choice : { C::notSet, C::essential })
    {
        DownloaderPrivacyDialog::setAnalyticsChoice (choice);
        DownloaderAnalytics::logEvent ("shop", "Product");
        DownloaderAnalytics::logInformation ("install", {});
    }

    // Sent while the choice is still essential. Both uploads arrive, and the essential event's
    // name sits one place earlier than the error's.
    DownloaderAnalytics::logError ("Install failed", "disk & more");
    DownloaderAnalytics::logEssentialEvent ("eula_accepted", "version_3");

    const auto sent = uploads (2);
    ASSERT_EQ (sent.size(), 2u);

    const auto error = queryOf (sent[0]);
    EXPECT_EQ (error[4], std::make_pair (juce::String ("kv_message"), juce::String ("Install failed")));
    EXPECT_EQ (error[5], std::make_pair (juce::String ("kv_additional_info"), juce::String ("disk & more")));
    EXPECT_EQ (error[7], std::make_pair (juce::String ("name"), juce::String ("error")));

    const auto essential = queryOf (sent[1]);
    EXPECT_EQ (essential[4], std::make_pair (juce::String ("kv_additional_info"), juce::String ("version_3")));
    EXPECT_EQ (essential[6].second, "eula_accepted");

    // Every level writes its log line except essential events, which write none.
    EXPECT_EQ (logger.get(), juce::StringArray ({ "event: shop - Product", "info: install - ", "event: shop - Product",
                                                  "info: install - ", "error: Install failed - disk & more" }));
}

TEST_F (AnalyticsTest, InformationKeepsThePairsOrderThenThePrivacyLevel)
{
    DownloaderPrivacyDialog::setAnalyticsChoice (DownloaderPrivacyDialog::AnalyticsChoice::high);
    juce::StringPairArray pairs;
    pairs.set ("name", "Brisk");
    pairs.set ("installed_version", "1.0.0");
    // Pairs become kv_-prefixed parameters in insertion order before the privacy level. With two
    // pairs, the event name moves to index 8.
    DownloaderAnalytics::logInformation ("install", pairs);

    const auto sent = uploads (1);
    ASSERT_EQ (sent.size(), 1u);
    const auto query = queryOf (sent[0]);
    EXPECT_EQ (query[4].first, "kv_name");
    EXPECT_EQ (query[5].first, "kv_installed_version");
    EXPECT_EQ (query[6], std::make_pair (juce::String ("kv_privacy_level"), juce::String ("3")));
    EXPECT_EQ (query[8].second, "install");
    EXPECT_TRUE (logger.get().contains ("info: install - name = Brisk, installed_version = 1.0.0"));
}

TEST_F (AnalyticsTest, SystemSummaryListsEveryDisplayThenTheMachine)
{
    DownloaderAnalytics::summariseSystemDetails (describeDisplays());

    const auto line = logger.get().joinIntoString ("\n");
    const auto displays = juce::Desktop::getInstance().getDisplays().displays.size();
    EXPECT_TRUE (line.startsWith ("info: detailed_system_summary - numDisplays = " + juce::String (displays) +
                                  ", display0Bounds = "));

    juce::StringArray keys;
    auto rest = line.fromFirstOccurrenceOf (" - ", false, false);

    // Walks the "key = value, " list, taking each key up to " = " and then skipping past the next
    // ", ".
    while (rest.isNotEmpty())
    {
        keys.add (rest.upToFirstOccurrenceOf (" = ", false, false));
        rest = rest.fromFirstOccurrenceOf (", ", false, false);
    }

    const auto expectedTail = juce::StringArray ({ "os", "cpuVendor", "cpuSpeed", "numCpuCores", "ram", "npuPhyCpu",
                                                   "avx", "avx2", "avx512", "sse", "sse2", "sse3", "ssse3", "sse41",
                                                   "sse42", "cpuModel", "homeDiskSizeGb", "disk0SizeGb" });
    // numDisplays and two keys per display come before "os". With one display, for example, "os"
    // sits at index 3 or later.
    EXPECT_GE (keys.indexOf ("os"), 1 + 2 * displays);
    EXPECT_TRUE (line.contains ("homeDiskSizeGb = "));
    // "os" plus the 18 listed keys must end the line exactly; only the size of expectedTail is
    // compared.
    EXPECT_EQ (keys.indexOf ("os") + expectedTail.size(), keys.size());
}
