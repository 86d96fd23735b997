/*
 * Tests how BetaServerClient fetches a tester's beta builds: the request it sends, how the JSON
 * reply becomes items, the errors it records and how restart() replaces a fetch. BetaRig wires a
 * client to a Configuration whose only argument points at a given base URL, and it listens for
 * betaRefreshCompleted. fetch() restarts the client and pumps the message loop until one more
 * completion arrives. Replies come either from the development service with its demo data or from
 * a scripted server that returns one fixed response per path.
 */
#include "TestServer.h"
#include "TestUtils.h"
#include "devservice/DevService.h"
#include "install/BetaServerClient.h"

using downloader::BetaServerClient;

namespace
{
class Listener : public BetaServerClient::Listener
{
public:
    // Counts completions and notes whether each one arrived on the message thread.
    void betaRefreshCompleted() override
    {
        ++calls;
        onMessageThread = juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    int calls = 0;
    bool onMessageThread = false;
};

using CapturingLogger = testutils::CapturingLogger;

/** A beta client against `baseUrl`, fetching once for the account. */
struct BetaRig
{
    // The configuration gets a single --url= argument naming the base URL. client is declared
    // after configuration, so it is built from an already constructed one.
    explicit BetaRig (const std::string& baseUrl)
        : configuration ([baseUrl] { return juce::StringArray { juce::String ("--url=") + baseUrl }; })
    {
        client.addListener (&listener);
    }

    // listener is destroyed before client, so it has to be removed here first.
    ~BetaRig() { client.removeListener (&listener); }

    // Waits up to 15 seconds for a completion newer than before, so earlier completions cannot
    // satisfy the wait.
    void fetch (const juce::String& email, const juce::String& cookie)
    {
        const auto before = listener.calls;
        client.restart (email, cookie);
        EXPECT_TRUE (testutils::pumpUntil ([&] { return listener.calls > before; }, 15000));
    }

    CapturingLogger logger;
    downloader::Configuration configuration;
    BetaServerClient client { configuration };
    Listener listener;
};

// Wraps product entries in the reply's object. user_id defaults to 7, the id a later test expects
// to read back.
std::string betaReply (const std::string& products, int userId = 7)
{
    return "{\"user_id\": " + std::to_string (userId) + ", \"products\": {" + products + "}}";
}
} // namespace

TEST (BetaServerClient, FetchesTheTestersBuildsFromTheService)
{
    devservice::DevService service ({ TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 });
    std::string error;
    ASSERT_TRUE (service.start (error)) << error;
    // The cookie the service accepts for this account's requests.
    const auto cookie = service.openSession ("beta@tarvex.test");

    BetaRig rig (service.getBaseUrl());
    rig.fetch ("beta@tarvex.test", cookie);

    EXPECT_TRUE (rig.listener.onMessageThread);
    EXPECT_EQ (rig.client.lastError, "");
    // The demo data yields two items for this account, and the first in order is the one checked
    // below.
    ASSERT_EQ (rig.client.betaItems.size(), 2);
    EXPECT_GT (rig.client.betaUserId, 0);

    auto* ondine = rig.client.betaItems[0];
    EXPECT_EQ (ondine->getName(), "Ondine Synth");
    EXPECT_EQ (ondine->getSection(), "Beta Builds");
    EXPECT_EQ (ondine->getLatestVersion().toString(), "2.4.0");
    EXPECT_TRUE (ondine->isInstallable().wasOk());
    EXPECT_FALSE (ondine->devBuild); // a release is preferred to a dev build

    const auto log = service.getRequestLog();
    ASSERT_FALSE (log.empty());
    // The request path is the base URL plus get-beta-products.php, with email and then cookie as
    // query fields.
    EXPECT_EQ (log.back().path, "/keld/get-beta-products.php");
    EXPECT_EQ (log.back().query, (std::vector<std::pair<std::string, std::string>> { { "email", "beta@tarvex.test" },
                                                                                     { "cookie", cookie } }));
}

TEST (BetaServerClient, NoFetchWithoutAnAccountAndARestartForgetsTheShownItems)
{
    testutils::ScriptedServer server;
    server.set ("/keld/get-beta-products.php",
                { 200, betaReply ("\"A\": {\"latest_release\": {\"version\": \"1\"}}"), "application/json" });
    BetaRig rig (server.origin() + "/keld/");

    rig.fetch ("e", "c");
    ASSERT_EQ (rig.client.betaItems.size(), 1);
    EXPECT_EQ (rig.client.betaUserId, 7);

    // With an empty email, restart clears the items and user id at once and sends nothing.
    rig.client.restart ("", "c");
    EXPECT_TRUE (rig.client.betaItems.isEmpty());
    EXPECT_EQ (rig.client.betaUserId, 0);
    // Gives a stray callback or request 300 ms to show up; neither may.
    testutils::pumpUntil ([] { return false; }, 300);
    EXPECT_EQ (rig.listener.calls, 1);
    EXPECT_EQ (server.requests().size(), 1u);
}

TEST (BetaServerClient, FailuresLeaveNoItemsAndTheirText)
{
    struct Case
    {
        int status;
        std::string body;
        juce::String error;
    };

    const std::string longText (300, 'x');

    // A non-200 status gives its body after the code. Any 200 reply that is not an object holding
    // a products object is an unexpected reply, quoted up to 200 characters, so 300 x's show as
    // 200.
    for (auto& c : { Case { 500, "server broke", "HTTP 500: server broke" },
                     Case { 200, longText, "unexpected reply: " + juce::String (std::string (200, 'x')) },
                     Case { 200, "[1, 2]", "unexpected reply: [1, 2]" },
                     Case { 200, "{\"products\": []}", "unexpected reply: {\"products\": []}" },
                     Case { 200, "<html>\r\n<body>\n\tBlocked</body></html>",
                            "unexpected reply: <html>\r\n<body>\n\tBlocked</body></html>" } })
    {
        testutils::ScriptedServer server;
        server.set ("/keld/get-beta-products.php", { c.status, c.body, "application/json" });
        BetaRig rig (server.origin() + "/keld/");
        rig.fetch ("e", "c");

        EXPECT_EQ (rig.client.lastError, c.error);
        EXPECT_TRUE (rig.client.betaItems.isEmpty());
        // The log takes the reply on one line.
        EXPECT_TRUE (rig.logger.contains ("BetaServerClient: " + c.error.replaceCharacters ("\r\n\t", "   ")));
    }

    // Nothing answers at this address, so the error names the full endpoint that could not be
    // reached.
    BetaRig offline ("http://127.0.0.1:9/keld/");
    offline.fetch ("e", "c");
    EXPECT_EQ (offline.client.lastError, "could not connect to http://127.0.0.1:9/keld/get-beta-products.php");
}

TEST (BetaServerClient, ParsesReleasesDescriptionsAndOrder)
{
    testutils::ScriptedServer server;
    // Five entries. NotAnObject is not an object and produces no item, while Nothing, an empty
    // object, still becomes one.
    server.set (
        "/keld/get-beta-products.php",
        { 200,
          betaReply (
              R"("Synth 10": {"latest_release": {"version": "1.0", "description": "<p>Fixes &amp; improvements</p>",
                                   "installers": {"Mac": {"download_url": "http://x/s10.pkg", "filename": "s10.pkg", "size": 1234}}},
                                 "latest_dev": {"version": "9.9"}},
                     "synth 9": {"latest_dev": {"version": "0.9", "full_version": "0.9.0-rc1",
                                   "description": "Broken <b tag", "git": {"branch": "main", "commit": "0123456789abcdef"}}},
                     "Empty": {"latest_dev": {"version": "2", "is_dev_build": false, "git": {"commit": "fedcba9876543210"}}},
                     "Nothing": {},
                     "NotAnObject": 5)"),
          "application/json" });

    BetaRig rig (server.origin() + "/keld/");
    rig.fetch ("e", "c");
    ASSERT_EQ (rig.client.betaItems.size(), 4);
    EXPECT_TRUE (rig.logger.contains ("BetaServerClient: 4 beta products for user 7"));

    juce::StringArray names;
    for (auto* item : rig.client.betaItems)
        names.add (item->getName());
    // Order ignores case and compares digit runs as numbers, so synth 9 comes before Synth 10 even
    // though "1" sorts before "9" as text.
    EXPECT_EQ (names, juce::StringArray ({ "Empty", "Nothing", "synth 9", "Synth 10" }));

    auto* empty = rig.client.betaItems[0];
    // A commit is shortened to seven characters and, when there is no description text, becomes
    // the whole description.
    EXPECT_EQ (empty->getUiData ("description"), "Commit: fedcba9");
    EXPECT_EQ (empty->getUiData ("dev_build"), ""); // is_dev_build false wins over latest_dev

    auto* nothing = rig.client.betaItems[1];
    // An item with neither a release nor a dev build gets the default description and no
    // installer.
    EXPECT_EQ (nothing->getUiData ("description"), "Beta version");
    EXPECT_EQ (nothing->isInstallable().getErrorMessage(), "No installer available for this platform");
    EXPECT_EQ (nothing->install().getErrorMessage(), "No installer available for this platform");

    auto* nine = rig.client.betaItems[2];
    // Unbalanced markup is kept as written. It is followed by full_version, then branch and
    // commit, one per line.
    EXPECT_EQ (nine->getUiData ("description"), "Broken <b tag\n0.9.0-rc1\nBranch: main | Commit: 0123456");
    // The key is asked for in upper case and is still found.
    EXPECT_EQ (nine->getUiData ("DEV_BUILD"), "true");

    auto* ten = rig.client.betaItems[3];
    // Markup is stripped and &amp; is decoded. The release wins over latest_dev, and its version
    // 1.0 reads as 1.0.0.
    EXPECT_EQ (ten->getUiData ("description"), "Fixes & improvements");
    EXPECT_EQ (ten->getLatestVersion().toString(), "1.0.0");
    EXPECT_EQ (ten->getUiData ("size"), "1234");
    EXPECT_EQ (ten->installerName, "s10.pkg");
    EXPECT_EQ (ten->uninstall().getErrorMessage(), "Uninstall not supported for beta items");
}

// A release's installer_sha256 and installer_size are outside text: a well-formed digest (either
// case) and a whole number, as text or as a JSON number, count; anything else is as if absent.
TEST (BetaServerClient, ReadsTheReleasesChecksumAndSizeWhenWellFormed)
{
    // 64 hex digits in upper case, which the client must store in lower case.
    const std::string digest ("9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08");
    testutils::ScriptedServer server;
    server.set ("/keld/get-beta-products.php",
                { 200,
                  betaReply (R"("A": {"latest_release": {"version": "1", "installer_sha256": ")" + digest +
                             R"(", "installer_size": 1638400}},
                     "B": {"latest_dev": {"version": "1", "installer_sha256": "abc", "installer_size": "12kB"}},
                     "C": {"latest_release": {"version": "1", "installer_size": "77"}},
                     "D": {"latest_release": {"version": "1", "installer_size": -3}})"),
                  "application/json" });

    BetaRig rig (server.origin() + "/keld/");
    rig.fetch ("e", "c");
    ASSERT_EQ (rig.client.betaItems.size(), 4);

    struct Expected
    {
        juce::String sha256;
        juce::int64 size;
    };

    // In name order A to D: A's digest and size are kept. B's short digest and its 12kB size are
    // dropped, so its size is -1. C's size counts though given as text. D's negative size is
    // dropped.
    const Expected expected[] = {
        { juce::String (digest).toLowerCase(), 1638400 }, { {}, -1 }, { {}, 77 }, { {}, -1 }
    };

    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE (rig.client.betaItems[i]->getName());
        EXPECT_EQ (rig.client.betaItems[i]->installerSha256, expected[i].sha256);
        EXPECT_EQ (rig.client.betaItems[i]->installerSize, expected[i].size);
    }
}

TEST (BetaServerClient, ARestartMidwayDropsTheEarlierFetch)
{
    devservice::DevService service ({ TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 });
    std::string error;
    ASSERT_TRUE (service.start (error)) << error;
    const auto cookie = service.openSession ("beta@tarvex.test");

    // Delays the service's beta reply by 1.5 seconds, so the first fetch is still in flight when
    // the second starts.
    devservice::FailureSwitches slow;
    slow.pathFilter = "get-beta-products";
    slow.delayMs = 1500;
    service.setFailures (slow);

    BetaRig rig (service.getBaseUrl());
    rig.client.restart ("beta@tarvex.test", cookie);
    // Waits until the first request has reached the service.
    testutils::pumpUntil ([&] { return !service.getRequestLog().empty(); });

    service.clearFailures();
    rig.fetch ("beta@tarvex.test", cookie);
    testutils::pumpUntil ([] { return false; }, 300);

    // Only the second fetch may reach the listener; the first fetch's late reply must not call it.
    EXPECT_EQ (rig.listener.calls, 1) << "the first fetch's result must be dropped";
    EXPECT_EQ (rig.client.betaItems.size(), 2);
}
