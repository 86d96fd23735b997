/*
 * Drives BrowserLogin from start to finish against the in-process simulator and a scripted server,
 * with a fake opener standing in for the user's browser. Before any test calls start, the fixture
 * wires in a listener that records every completion report and whether it arrived on the message
 * thread. Tests pump the message loop until a report arrives, then check the error text, the
 * cookie and email, and which endpoints were hit. Reply tables map bodies from the token-creation
 * and token-check requests to outcomes. Other tests show that cancel, restart and destruction in
 * mid-flight report nothing stale.
 */
#include "AccountTestSupport.h"
#include "account/BrowserLogin.h"

using namespace accounttest;

namespace
{
// Keeps each success flag in arrival order. allOnMessageThread turns false for good once any
// report arrives off the message thread, so one check after the run covers every call.
struct CompletionRecorder : BrowserLogin::Listener
{
    void browserLoginCompleted (bool success) override
    {
        results.push_back (success);
        allOnMessageThread = allOnMessageThread && onMessageThread();
    }

    std::vector<bool> results;
    bool allOnMessageThread = true;
};

/** Plays the user's browser: remembers the pages it was asked to open. */
struct FakeBrowser
{
    // The lambda captures this, so the FakeBrowser must outlive any BrowserLogin that holds the
    // opener. It records the full URL with its parameters (toString (true)) and always reports a
    // successful open.
    BrowserLogin::BrowserOpener opener()
    {
        return [this] (const juce::URL& page)
        {
            // The opener runs on the worker thread while the test reads pages from the message
            // thread, so both sides take the lock.
            const juce::ScopedLock sl (lock);
            pages.push_back (page.toString (true));
            // Overwritten on each open, so it reflects only the latest call.
            openedOnMessageThread = onMessageThread();
            return true;
        };
    }

    // Returns a copy taken under the lock, so callers can index it while the worker appends more.
    std::vector<juce::String> opened()
    {
        const juce::ScopedLock sl (lock);
        return pages;
    }

    juce::CriticalSection lock;
    std::vector<juce::String> pages;
    bool openedOnMessageThread = false;
};

/** Polls only when woken. */
constexpr BrowserLogin::Timing wakeOnly { 600000, 60000, 600000, 299999 };

/** Polls quickly and gives up after a third of a second. */
constexpr BrowserLogin::Timing quick { 20, 60000, 20, 300 };

// Members are destroyed in reverse order, so login goes first, before the recorder and browser it
// calls back into.
struct BrowserLoginTest : testing::Test
{
    // Listener and opener are attached before any test calls start, so the first token reply
    // already has a browser to open.
    void SetUp() override
    {
        login.addListener (&recorder);
        login.setBrowserOpener (browser.opener());
    }

    // Pumps for up to ten seconds until any completion is recorded. Callers that reuse the fixture
    // in a loop clear results first.
    bool waitForReport()
    {
        return testutils::pumpUntil ([&] { return !recorder.results.empty(); }, 10000);
    }

    testutils::TemporaryHome home;
    CompletionRecorder recorder;
    FakeBrowser browser;
    BrowserLogin login;
};
} // namespace

TEST_F (BrowserLoginTest, CompletesThroughTheLoginPageAndTheReturnUrl)
{
    Simulator sim;
    // wakeOnly keeps the worker from polling on its own within the test's time, so the single
    // check request seen later can only come from notify().
    login.setTiming (wakeOnly);
    login.start (juce::URL (sim.baseUrl()), "device-7");

    ASSERT_TRUE (testutils::pumpUntil ([&] { return browser.opened().size() == 1; }));
    // The opener is called from the worker thread, not the message thread.
    EXPECT_FALSE (browser.openedOnMessageThread);

    const auto created = sim.requestsTo ("create-browser-login-token.php");
    ASSERT_EQ (created.size(), 1u);
    EXPECT_EQ (created[0].method, "POST");
    // The create request is a form POST carrying the device id passed to start, the application
    // name and the return URL, in that order.
    const devservice::FieldList expected { { "mac", "device-7" },
                                           { "app_name", "Tarvex Software Manager" },
                                           { "return_url", "tarvexsoftwaremanager://complete" } };
    EXPECT_EQ (created[0].form, expected);

    // The user signs in in the browser; the site sends the browser back to the application.
    juce::WebInputStream page (juce::URL (browser.opened()[0]), false);
    // Redirects are not followed, so the 302 and its Location header stay readable and nothing
    // tries to open the custom-scheme return URL.
    page.withNumRedirectsToFollow (0);
    ASSERT_TRUE (page.connect (nullptr));
    EXPECT_EQ (page.getStatusCode(), 302);
    EXPECT_EQ (page.getResponseHeaders()["Location"], BrowserLogin::returnUrl);

    // Nothing has polled yet: only the return wakes the worker.
    EXPECT_TRUE (sim.requestsTo ("check-browser-login-token.php").empty());
    // notify stands in for the application receiving the return URL; it wakes the waiting worker
    // to check the token.
    login.notify();

    ASSERT_TRUE (waitForReport());
    EXPECT_EQ (recorder.results, std::vector<bool> { true });
    EXPECT_TRUE (recorder.allOnMessageThread);
    EXPECT_EQ (login.getEmail(), demoEmail);
    EXPECT_TRUE (login.getCookie().isNotEmpty());

    // Exactly one check was made: a GET whose only query parameter is the token.
    const auto checks = sim.requestsTo ("check-browser-login-token.php");
    ASSERT_EQ (checks.size(), 1u);
    EXPECT_EQ (checks[0].method, "GET");
    ASSERT_EQ (checks[0].query.size(), 1u);
    EXPECT_EQ (checks[0].query[0].first, "token");

    // The session is a real one.
    const auto products = juce::URL (sim.baseUrl() + "get-products.php")
                              .withParameter ("email", login.getEmail())
                              .withParameter ("cookie", login.getCookie())
                              .withParameter ("this_version", "6");
    // Fetching products with the returned email and cookie shows the simulator issued a working
    // session.
    juce::WebInputStream catalogue (products, false);
    ASSERT_TRUE (catalogue.connect (nullptr));
    EXPECT_EQ (catalogue.getStatusCode(), 200);
}

TEST_F (BrowserLoginTest, CreateReplyTable)
{
    struct Case
    {
        const char* body;
        const char* error;
    };

    // A non-XML body reads as a network problem, and an error element passes its text through. Any
    // element other than lowercase token, including Token and complete, is unexpected. A token
    // element missing either lowercase attribute is invalid, and the last row shows attribute
    // names are case-sensitive too.
    const Case cases[] = {
        { "not xml at all", "Network problem - could not connect to server" },
        { "<error>Logins are paused</error>", "Logins are paused" },
        { "<Token token=\"t\" url=\"http://127.0.0.1:1/\"/>", "Unexpected server response" },
        { "<complete cookie=\"c\" email=\"e\"/>", "Unexpected server response" },
        { "<token token=\"t\"/>", "Invalid server response - missing token or URL" },
        { "<token url=\"http://127.0.0.1:1/\"/>", "Invalid server response - missing token or URL" },
        { "<token Token=\"t\" URL=\"http://127.0.0.1:1/\"/>", "Invalid server response - missing token or URL" },
    };

    ScriptedServer server;
    // quick keeps each row short even if a run reached polling; the checks after the loop confirm
    // that none did.
    login.setTiming (quick);

    for (auto& c : cases)
    {
        // One login object is restarted for every row, so the recorder is cleared to hold only
        // this row's report.
        recorder.results.clear();
        server.reply ("/keld/create-browser-login-token.php", c.body);
        login.start (juce::URL (server.baseUrl()), "d");

        ASSERT_TRUE (waitForReport()) << c.body;
        EXPECT_EQ (recorder.results, std::vector<bool> { false }) << c.body;
        EXPECT_EQ (login.getErrorText(), c.error) << c.body;
    }

    // No failed create opened the browser or hit the check endpoint.
    EXPECT_TRUE (browser.opened().empty());
    EXPECT_EQ (server.countRequestsTo ("/keld/check-browser-login-token.php"), 0u);
}

TEST_F (BrowserLoginTest, CheckReplyTable)
{
    struct Case
    {
        const char* body;
        bool success;
        const char* error;
        bool pollsMoreThanOnce;
    };

    // complete and expired are matched without regard to case and end the login at the first poll.
    // pending and unreadable bodies keep it polling until quick's limit, then report a timeout.
    const Case cases[] = {
        { "<complete cookie=\"c1\" email=\"a@b.c\"/>", true, "", false },
        { "<Complete cookie=\"c1\" email=\"a@b.c\"/>", true, "", false },
        { "<expired/>", false, "Login session expired", false },
        { "<EXPIRED/>", false, "Login session expired", false },
        { "<pending/>", false, "Login timed out - please try again", true },
        { "garbage", false, "Login timed out - please try again", true },
    };

    ScriptedServer server;
    // One create reply serves every row. The space in its token lets the query escaping be checked
    // below, and its url is what the fake browser records.
    server.reply ("/keld/create-browser-login-token.php", "<token token=\"tok 1\" url=\"http://127.0.0.1:1/login\"/>");
    login.setTiming (quick);

    for (auto& c : cases)
    {
        recorder.results.clear();
        server.reply ("/keld/check-browser-login-token.php", c.body);
        // Server counts are cumulative, so each row measures only the difference since its own
        // start.
        const auto checksBefore = server.countRequestsTo ("/keld/check-browser-login-token.php");
        login.start (juce::URL (server.baseUrl()), "d");

        ASSERT_TRUE (waitForReport()) << c.body;
        EXPECT_EQ (recorder.results, std::vector<bool> { c.success }) << c.body;
        EXPECT_EQ (login.hasSucceeded(), c.success);
        EXPECT_EQ (login.getErrorText(), c.error) << c.body;
        // Because the expired rows follow successful ones, the empty cookie and email also show
        // that start clears the previous session.
        EXPECT_EQ (login.getCookie(), c.success ? "c1" : "") << c.body;
        EXPECT_EQ (login.getEmail(), c.success ? "a@b.c" : "") << c.body;

        const auto checks = server.countRequestsTo ("/keld/check-browser-login-token.php") - checksBefore;
        EXPECT_EQ (checks > 1, c.pollsMoreThanOnce) << c.body << " polls " << checks;
    }

    // The token travels in the query, escaped.
    for (auto& r : server.requests())
    {
        if (r.path == "/keld/check-browser-login-token.php")
        {
            EXPECT_EQ (r.method, "GET");
            // The server sees the decoded token with its space intact, so the value survived the
            // trip through the query string.
            EXPECT_EQ (r.params.find ("token")->second, "tok 1");
        }
    }

    // Every row got a token, so the browser opened once per row, first at the token's url.
    EXPECT_EQ (browser.opened().size(), std::size (cases));
    EXPECT_EQ (browser.opened()[0], "http://127.0.0.1:1/login");
}

TEST_F (BrowserLoginTest, NoServerIsANetworkProblem)
{
    // With nothing answering at closedPort(), the failed connection gets the same text as a
    // non-XML create reply.
    login.start (juce::URL ("http://127.0.0.1:" + juce::String (closedPort()) + "/keld/"), "d");
    ASSERT_TRUE (waitForReport());
    EXPECT_EQ (login.getErrorText(), "Network problem - could not connect to server");
}

TEST_F (BrowserLoginTest, CancelWhileWaitingBetweenPollsReportsNothing)
{
    Simulator sim;
    login.setTiming (wakeOnly);
    login.start (juce::URL (sim.baseUrl()), "d");
    ASSERT_TRUE (testutils::pumpUntil ([&] { return browser.opened().size() == 1; }));

    // cancel while the worker waits between polls takes effect at once: isRunning is false
    // immediately, and no report or check follows.
    login.cancel();
    EXPECT_FALSE (login.isRunning());
    pumpFor (200);
    EXPECT_TRUE (recorder.results.empty());
    EXPECT_TRUE (sim.requestsTo ("check-browser-login-token.php").empty());
}

TEST_F (BrowserLoginTest, CancelDuringAStalledRequestReportsNothing)
{
    Simulator sim;
    // The create request is held for two minutes, so the worker is still inside it when cancel is
    // called; afterwards nothing is reported and the browser is never opened.
    devservice::FailureSwitches stalled;
    stalled.pathFilter = "create-browser-login-token.php";
    stalled.delayMs = 120000;
    sim.service->setFailures (stalled);

    login.start (juce::URL (sim.baseUrl()), "d");
    ASSERT_TRUE (testutils::pumpUntil ([&] { return sim.requestsTo ("create-browser-login-token.php").size() == 1; }));

    login.cancel();
    EXPECT_FALSE (login.isRunning());
    pumpFor (200);
    EXPECT_TRUE (recorder.results.empty());
    EXPECT_TRUE (browser.opened().empty());
}

TEST_F (BrowserLoginTest, RestartClearsThePreviousResult)
{
    ScriptedServer server;
    server.reply ("/keld/create-browser-login-token.php", "<error>first</error>");
    login.start (juce::URL (server.baseUrl()), "d");
    ASSERT_TRUE (waitForReport());
    ASSERT_EQ (login.getErrorText(), "first");

    server.reply ("/keld/create-browser-login-token.php", "<error>second</error>");
    login.start (juce::URL (server.baseUrl()), "d");
    // start clears the previous error and success at once, before the new request is answered.
    EXPECT_EQ (login.getErrorText(), "");
    EXPECT_FALSE (login.hasSucceeded());

    // Two reports in total: one from the first run and one from the restarted run.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return recorder.results.size() == 2; }));
    EXPECT_EQ (login.getErrorText(), "second");
}

TEST_F (BrowserLoginTest, DestroyedWhilePollingEndsPromptly)
{
    Simulator sim;
    {
        // A second login is created and destroyed in this scope while it waits to be woken; the
        // fixture's login stays idle.
        BrowserLogin other;
        other.addListener (&recorder);
        other.setBrowserOpener (browser.opener());
        other.setTiming (wakeOnly);
        other.start (juce::URL (sim.baseUrl()), "d");
        ASSERT_TRUE (testutils::pumpUntil ([&] { return browser.opened().size() == 1; }));
        // With the listener removed, the empty results only confirm nothing leaks through. The
        // point is that leaving the scope does not wait for a wake that never comes.
        other.removeListener (&recorder);
    }
    pumpFor (100);
    EXPECT_TRUE (recorder.results.empty());
}
