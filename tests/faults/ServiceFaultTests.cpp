// The web service fails in the middle of a request: the connection drops halfway through the
// reply or before its body, the reply stalls, or a web page comes instead. Each request ends in
// a failure (or, for a stall, in its normal result), the user's files stay as they
// were, nothing is left in the cache, and the same request succeeds once the service is well.

#include "FaultSupport.h"
#include "RecordingUserInteraction.h"
#include "account/BrowserLogin.h"
#include "account/keld_client.h"
#include "analytics/AnalyticsDestination.h"
#include "app/CommonObjects.h"
#include "app/Downloader.h"
#include "devservice/DevService.h"
#include "install/BackgroundDownload.h"
#include "install/HelperSystemRoot.h"
#include "platform/DeviceIdentity.h"
#include "ui/DefaultRemoteImage.h"

namespace
{
using devservice::FailureSwitches;
using Page = FailureSwitches::Page;

constexpr const char* demoEmail = "demo@tarvex.test";
constexpr const char* demoPassword = "tarvex-demo";
constexpr const char* testerEmail = "beta@tarvex.test";

/** How a request goes wrong; `cutAtHalf` drops the connection halfway through the normal reply. */
struct Fault
{
    const char* name;
    FailureSwitches switches;
    bool cutAtHalf = false;
};

FailureSwitches cutAfter (long long bytes)
{
    FailureSwitches f;
    f.cutAfterBytes = bytes;
    return f;
}

FailureSwitches stalled()
{
    FailureSwitches f;
    f.delayMs = 1500;
    return f;
}

FailureSwitches page (Page p)
{
    FailureSwitches f;
    f.page = p;
    return f;
}

const Fault cutMidway { "dropped halfway through the reply", {}, true };
const Fault cutBeforeBody { "dropped before the first byte of the body", cutAfter (0) };
const Fault stall { "stalled, then answered", stalled() };
const Fault captcha { "a filter's captcha page instead of the reply", page (Page::captcha) };

struct RefreshRecorder : KeldClient::Listener
{
    void refreshCompleted (KeldClient::ErrorCode code) override { codes.push_back (code); }
    std::vector<KeldClient::ErrorCode> codes;
};

struct BetaRecorder : downloader::BetaServerClient::Listener
{
    void betaRefreshCompleted() override { ++calls; }
    int calls = 0;
};

struct AgreementRecorder : EULAManager::Listener
{
    void eulaInfoUpdated (const EULAManager::EulaInfo&) override {}
    void eulaFetchFailed (const juce::String& error) override { errors.add (error); }
    juce::StringArray errors;
};

/** The shared services of a signed-in user, pointed at the simulator. */
struct ServiceFaultTest : testing::Test
{
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
        cookie = service.openSession (demoEmail);
        faulttest::writeUserFiles (demoEmail, cookie);
        userFilesBefore = faulttest::userFiles().getDescription();
        settingsBefore = platform::Paths::settingsFile().loadFileAsString();
        commandLine = std::make_unique<testutils::ScopedCommandLine> (
            std::vector<std::string> { "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin() });
        common = std::make_unique<downloader::CommonObjects> (platform::Paths::settingsFile());
    }

    void TearDown() override
    {
        common.reset();
        commandLine.reset();
    }

    /** Switches `fault` on for the paths containing `path`, whose normal reply is `normalReply`. */
    void inject (const Fault& fault, const std::string& path, const juce::String& normalReply = {})
    {
        auto switches = fault.switches;
        switches.pathFilter = path;

        if (fault.cutAtHalf)
        {
            ASSERT_GT (normalReply.getNumBytesAsUTF8(), 2u);
            switches.cutAfterBytes = (long long) normalReply.getNumBytesAsUTF8() / 2;
        }

        service.setFailures (switches);
    }

    void heal() { service.setFailures ({}); }

    void expectNothingLost()
    {
        EXPECT_EQ (faulttest::userFiles().getDescription(), userFilesBefore);
        EXPECT_TRUE (faulttest::leftoverFiles().isEmpty()) << faulttest::leftoverFiles().joinIntoString ("\n");
    }

    testutils::TemporaryHome home;
    testutils::CapturingLogger logger;
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
    std::string cookie;
    juce::String userFilesBefore, settingsBefore;
    std::unique_ptr<testutils::ScopedCommandLine> commandLine;
    std::unique_ptr<downloader::CommonObjects> common;
};
} // namespace

//==============================================================================
// A catalogue cut off or stalled: the failure is not taken for an expired session, no product
// is kept from the half that arrived, and the next download brings the whole catalogue.
TEST_F (ServiceFaultTest, CatalogueDownloadCutOffOrStalledMidway)
{
    const auto catalogueUrl = juce::URL (service.getBaseUrl() + "get-products.php")
                                  .withParameter ("email", demoEmail)
                                  .withParameter ("cookie", juce::String (cookie))
                                  .withParameter ("this_version", "1.4.0");
    const auto normalReply = catalogueUrl.readEntireTextStream();
    ASSERT_TRUE (normalReply.contains ("<catalogue"));

    const auto host = juce::URL (service.getOrigin()).getDomain();
    const auto http200 = "Error downloading catalogue (HTTP 200).\n\nPlease check your internet connection and try "
                         "again.\n\nYou can download software manually from our website at " +
                         host + ".\n\nIf this message persists, please contact support@tarvexsoftware.com";

    struct Outcome
    {
        bool called = false, onMessageThread = false;
        juce::Result result = juce::Result::ok();
        downloader::Catalogue::FailureReason reason = downloader::Catalogue::otherFailure;
        int products = 0;
    };

    auto download = [this]
    {
        Outcome outcome;
        common->catalogue.startDownload (demoEmail, juce::String (cookie),
                                         [&outcome] (auto, juce::Result result, auto reason)
                                         {
                                             outcome.called = true;
                                             outcome.onMessageThread =
                                                 juce::MessageManager::getInstance()->isThisTheMessageThread();
                                             outcome.result = result;
                                             outcome.reason = reason;
                                         });
        EXPECT_TRUE (testutils::pumpUntil ([&] { return outcome.called; }, 30000));
        outcome.products = common->catalogue.getNumItems();
        return outcome;
    };

    struct Case
    {
        Fault fault;
        juce::String error; // empty: the download succeeds
    };

    for (auto& c : { Case { cutMidway, http200 }, Case { cutBeforeBody, http200 }, Case { stall, {} } })
    {
        SCOPED_TRACE (c.fault.name);
        inject (c.fault, "get-products", normalReply);
        auto outcome = download();
        EXPECT_TRUE (outcome.onMessageThread);

        if (c.error.isEmpty())
        {
            EXPECT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
            EXPECT_EQ (outcome.products, 15);
        }
        else
        {
            EXPECT_EQ (outcome.result.getErrorMessage(), c.error);
            EXPECT_EQ (outcome.reason, downloader::Catalogue::otherFailure) << "a cut must not sign the user out";
            EXPECT_EQ (outcome.products, 0);
        }

        expectNothingLost();

        heal();
        outcome = download();
        EXPECT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
        EXPECT_EQ (outcome.products, 15);
    }
}

//==============================================================================
// Signing in again while a session is stored: a reply that breaks off anywhere, or a web page,
// fails and keeps the stored session; a stalled reply still signs in.
TEST_F (ServiceFaultTest, SignInCutOffStalledOrAnsweredWithAWebPage)
{
    const auto signInUrl = juce::URL (service.getBaseUrl() + "get-session-cookie.php")
                               .withParameter ("email", demoEmail)
                               .withParameter ("password", demoPassword)
                               .withParameter ("mac", platform::DeviceIdentity::uniqueDeviceId());
    const auto normalReply = signInUrl.readEntireTextStream (true);
    ASSERT_TRUE (normalReply.contains ("<success")) << normalReply;

    KeldClient client (*common->configuration, [] (const juce::String&, const juce::String&) {});
    RefreshRecorder recorder;
    client.addListener (&recorder);
    ASSERT_EQ (client.getCookie(), juce::String (cookie));

    auto signIn = [&]
    {
        const auto before = recorder.codes.size();
        client.setCredentials (demoEmail, demoPassword);
        client.startRefresh();
        EXPECT_TRUE (testutils::pumpUntil ([&] { return recorder.codes.size() > before; }, 30000));
        return recorder.codes.empty() ? KeldClient::otherError : recorder.codes.back();
    };

    // Whatever byte the reply breaks off at, no part of a cookie is taken for a session.
    for (int cut = 0; cut < (int) normalReply.getNumBytesAsUTF8(); ++cut)
    {
        SCOPED_TRACE ("reply cut after " + std::to_string (cut) + " bytes");
        inject ({ "cut", cutAfter (cut) }, "get-session-cookie");

        EXPECT_EQ (signIn(), KeldClient::otherError);
        EXPECT_EQ (client.getErrorMessage(), "Network problem");
        EXPECT_EQ (client.getCookie(), juce::String (cookie)) << "the stored session stays usable";
        expectNothingLost();
    }

    // A filter's page is no reply, however well formed.
    inject (captcha, "get-session-cookie");
    EXPECT_EQ (signIn(), KeldClient::otherError);
    EXPECT_EQ (client.getErrorMessage(), "Network problem");
    EXPECT_EQ (client.getCookie(), juce::String (cookie));
    expectNothingLost();

    // Stalled: the sign-in goes through and replaces the stored session, and nothing else.
    inject (stall, "get-session-cookie");
    EXPECT_EQ (signIn(), KeldClient::noError);
    const auto newCookie = client.getCookie();
    EXPECT_TRUE (newCookie.isNotEmpty());
    EXPECT_NE (newCookie, juce::String (cookie));
    EXPECT_EQ (platform::Paths::accountFolder().getChildFile ("session").loadFileAsString(), newCookie);
    EXPECT_EQ (platform::Paths::accountFolder().getChildFile ("email").loadFileAsString(), demoEmail);
    EXPECT_FALSE (platform::Paths::accountFolder().getChildFile ("lock").exists());
    EXPECT_EQ (platform::Paths::settingsFile().loadFileAsString(), settingsBefore);
    EXPECT_TRUE (faulttest::leftoverFiles().isEmpty());

    client.removeListener (&recorder);
}

//==============================================================================
// The testers' builds cut off or stalled: no half list of builds, and the next fetch brings them.
TEST_F (ServiceFaultTest, BetaFetchCutOffOrStalledMidway)
{
    const auto testerCookie = juce::String (service.openSession (testerEmail));
    const auto normalReply = common->configuration->getBetaProductsUrl()
                                 .withParameter ("email", testerEmail)
                                 .withParameter ("cookie", testerCookie)
                                 .readEntireTextStream();
    ASSERT_TRUE (normalReply.contains ("\"products\"")) << normalReply;

    auto& client = common->betaServerClient;
    BetaRecorder recorder;
    client.addListener (&recorder);

    auto fetch = [&]
    {
        const auto before = recorder.calls;
        client.restart (testerEmail, testerCookie);
        EXPECT_TRUE (testutils::pumpUntil ([&] { return recorder.calls > before; }, 30000));
    };

    struct Case
    {
        Fault fault;
        juce::String error; // empty: the builds arrive
    };

    // Whether JUCE hands over the stream of a transfer that broke off depends on when the break
    // is seen: either no stream, or the first part of the reply, which is no JSON object.
    const auto dropped = "could not connect to " + common->configuration->getBetaProductsUrl().toString (false);
    const auto cutShort = [&] (const juce::String& error)
    { return error == dropped || error.startsWith ("unexpected reply: "); };

    for (auto& c : { Case { cutMidway, dropped }, Case { cutBeforeBody, dropped }, Case { stall, {} } })
    {
        SCOPED_TRACE (c.fault.name);
        inject (c.fault, "get-beta-products", normalReply);
        fetch();

        if (c.error.isEmpty())
            EXPECT_EQ (client.lastError, "");
        else
            EXPECT_TRUE (cutShort (client.lastError)) << client.lastError;

        EXPECT_EQ (client.betaItems.size(), c.error.isEmpty() ? 2 : 0);
        expectNothingLost();

        heal();
        fetch();
        EXPECT_EQ (client.lastError, "");
        EXPECT_EQ (client.betaItems.size(), 2);
    }

    client.removeListener (&recorder);
}

//==============================================================================
// Both agreements' info files cut off, stalled or replaced by a filter's page: the fetch fails
// with its text, the versions the user accepted stay in the settings, and the next fetch works.
TEST_F (ServiceFaultTest, AgreementFetchCutOffStalledOrAnsweredWithAWebPage)
{
    struct Agreement
    {
        const char* name;
        EULAManager& manager;
        std::string path;
        const char* rootTag;
    };

    for (auto& agreement : { Agreement { "licence", *common->eulaManager, "/eula/info.xml", "eula" },
                             Agreement { "non-disclosure", *common->ndaManager, "/keld/nda/info.xml", "nda" } })
    {
        SCOPED_TRACE (agreement.name);
        const auto normalReply = juce::URL (service.getOrigin() + agreement.path).readEntireTextStream();
        ASSERT_TRUE (normalReply.contains ("<version>")) << normalReply;

        AgreementRecorder recorder;
        agreement.manager.addListener (&recorder);

        struct Case
        {
            Fault fault;
            juce::String error; // empty: the info arrives
        };

        // Whatever byte the info breaks off at, a new manager learns either nothing or the whole
        // info (when only the trailing white space was lost), never a part of it.
        agreement.manager.fetchEulaInfo();
        const auto whole = agreement.manager.getLatestInfo();
        ASSERT_GT (whole.version, 0);

        for (int cut = 0; cut < (int) normalReply.getNumBytesAsUTF8(); ++cut)
        {
            SCOPED_TRACE ("reply cut after " + std::to_string (cut) + " bytes");
            inject ({ "cut", cutAfter (cut) }, agreement.path);
            EULAManager fresh (
                juce::String (agreement.rootTag) == "eula"
                    ? downloader::CommonObjects::makeEulaAgreement (*common->configuration, common->settings)
                    : downloader::CommonObjects::makeNdaAgreement (*common->configuration, common->settings,
                                                                   common->betaServerClient));
            fresh.fetchEulaInfo();
            const auto learnt = fresh.getLatestInfo();

            if (learnt.version != 0 || learnt.url.isNotEmpty())
            {
                EXPECT_EQ (learnt.version, whole.version);
                EXPECT_EQ (learnt.url, whole.url);
            }
        }

        expectNothingLost();

        const Case cases[] = {
            // A web page is no info file, however well formed.
            { captcha, "Failed to parse EULA XML - invalid XML format" },
            { stall, {} },
        };

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.fault.name);
            inject (c.fault, agreement.path, normalReply);
            const auto errorsBefore = recorder.errors.size();
            const auto knownVersion = agreement.manager.getLatestInfo().version;
            agreement.manager.fetchEulaInfo();

            if (c.error.isEmpty())
            {
                EXPECT_GT (agreement.manager.getLatestInfo().version, 0);
            }
            else
            {
                ASSERT_TRUE (testutils::pumpUntil ([&] { return recorder.errors.size() > errorsBefore; }, 30000));
                EXPECT_EQ (recorder.errors[errorsBefore], c.error);
                EXPECT_EQ (agreement.manager.getLatestInfo().version, knownVersion) << "a failure forgets nothing";
            }

            expectNothingLost();

            heal();
            agreement.manager.fetchEulaInfo();
            EXPECT_GT (agreement.manager.getLatestInfo().version, 0);
        }

        agreement.manager.removeListener (&recorder);
    }
}

//==============================================================================
// Every endpoint stalls for ten minutes: each service destroyed while its request waits returns
// at once, and nothing is reported afterwards.
namespace
{
constexpr int tenMinutes = 10 * 60 * 1000;
constexpr int promptMs = 2000; // "did not wait for the stall", with room for a slow machine

FailureSwitches everythingStalled()
{
    FailureSwitches f;
    f.delayMs = tenMinutes;
    return f;
}

struct ReportCounter : KeldClient::Listener,
                       downloader::BetaServerClient::Listener,
                       EULAManager::Listener,
                       juce::URL::DownloadTask::Listener
{
    void refreshCompleted (KeldClient::ErrorCode) override { ++reports; }
    void betaRefreshCompleted() override { ++reports; }
    void eulaInfoUpdated (const EULAManager::EulaInfo&) override { ++reports; }
    void eulaFetchFailed (const juce::String&) override { ++reports; }
    void finished (juce::URL::DownloadTask*, bool) override { ++reports; }
    std::atomic<int> reports { 0 };
};
} // namespace

TEST_F (ServiceFaultTest, EveryServiceDestroyedMidRequestReturnsAtOnceAndReportsNothing)
{
    const auto testerCookie = juce::String (service.openSession (testerEmail));
    const auto base = juce::String (service.getBaseUrl());
    service.setFailures (everythingStalled());
    juce::ThreadPool pool (1);
    ReportCounter counter;

    struct Case
    {
        const char* name;
        const char* path; // what the simulator sees once the request waits
        std::function<std::shared_ptr<void>()> start;
    };

    auto& configuration = *common->configuration;
    auto& settings = common->settings;

    const Case cases[] = {
        { "catalogue", "required-version.php",
          [&]
          {
              auto catalogue = std::make_shared<downloader::Catalogue> (configuration, settings);
              catalogue->startDownload (demoEmail, cookie, [&] (auto, auto, auto) { ++counter.reports; });
              return std::shared_ptr<void> (catalogue);
          } },
        { "beta builds", "get-beta-products",
          [&]
          {
              auto client = std::make_shared<downloader::BetaServerClient> (configuration);
              client->addListener (&counter);
              client->restart (testerEmail, testerCookie);
              return std::shared_ptr<void> (client);
          } },
        { "agreement info", "/eula/info.xml",
          [&]
          {
              auto manager = std::make_shared<EULAManager> (
                  downloader::CommonObjects::makeEulaAgreement (configuration, settings));
              manager->addListener (&counter);
              manager->start();
              return std::shared_ptr<void> (manager);
          } },
        { "session", "get-session-cookie.php",
          [&]
          {
              auto client = std::make_shared<KeldClient> (configuration, nullptr);
              client->addListener (&counter);
              client->setCredentials (demoEmail, demoPassword);
              client->startRefresh();
              return std::shared_ptr<void> (client);
          } },
        { "browser login", "create-browser-login-token.php",
          [&]
          {
              auto login = std::make_shared<BrowserLogin>();
              login->start (juce::URL (base), "machine");
              return std::shared_ptr<void> (login);
          } },
        { "analytics upload", "analytics-sink",
          [&]
          {
              std::shared_ptr<juce::AnalyticsDestination> destination (
                  AnalyticsDestination::create (juce::URL (base + "analytics-sink")));
              juce::AnalyticsDestination::AnalyticsEvent event { "app_launched", 0, 0, {}, "user", {} };
              destination->logEvent (event);
              return std::shared_ptr<void> (destination);
          } },
        { "picture", "pictures/stalled.png",
          [&]
          {
              auto picture = std::make_shared<downloader::DefaultRemoteImage> (pool);
              picture->load (base + "pictures/stalled.png");
              return std::shared_ptr<void> (picture);
          } },
        { "product download", "packages/stalled.pkg",
          [&]
          {
              std::shared_ptr<juce::URL::DownloadTask> task (downloader::BackgroundDownload::start (
                  juce::URL (base + "packages/stalled.pkg"), home.folder.getChildFile ("stalled.pkg"), &counter));
              return std::shared_ptr<void> (task);
          } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service.clearRequestLog();
        auto running = c.start();
        ASSERT_NE (running, nullptr);

        ASSERT_TRUE (testutils::pumpUntil (
            [&]
            {
                for (auto& record : service.getRequestLog())
                    if (record.path.find (c.path) != std::string::npos)
                        return true;

                return false;
            },
            20000));

        const auto start = juce::Time::getMillisecondCounter();
        running.reset();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) promptMs);

        testutils::pumpUntil ([] { return false; }, 300);
        EXPECT_EQ (counter.reports.load(), 0);
    }

    (void) home.folder.getChildFile ("stalled.pkg").deleteFile();
}

//==============================================================================
// The window over a service whose every endpoint stalls: Refresh (twice, so the second replaces
// a fetch that waits), Retry, signing out, signing in again and closing each return at once, and
// the message loop keeps running between them.
namespace
{
struct TickCounter : juce::Timer
{
    TickCounter() { startTimer (10); }
    ~TickCounter() override { stopTimer(); }
    void timerCallback() override { ++ticks; }
    int ticks = 0;
};

struct StalledWindowTest : testing::Test
{
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
        commandLine = std::make_unique<testutils::ScopedCommandLine> (std::vector<std::string> {
            "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin(), "--no-browser-login" });
        TarvexInstaller::setEnvironmentForNewInstances (system.environment());
        downloader::CommonObjects::quitAction() = [] {};
    }

    void TearDown() override
    {
        window.reset();
        TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
        downloader::CommonObjects::quitAction() = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    }

    /** Runs `action` on the message thread: it returns at once, and the loop goes on afterwards. */
    void expectPrompt (const char* name, const std::function<void()>& action)
    {
        SCOPED_TRACE (name);
        const auto start = juce::Time::getMillisecondCounter();
        action();
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) promptMs);

        const auto before = ticker.ticks;
        EXPECT_TRUE (testutils::pumpUntil ([&] { return ticker.ticks > before + 5; }, promptMs));
    }

    installtest::HelperSystemRoot system; // with a temporary home of its own
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
    std::unique_ptr<testutils::ScopedCommandLine> commandLine;
    testutils::RecordingUserInteraction user;
    std::unique_ptr<Downloader> window;
    TickCounter ticker;
};
} // namespace

TEST_F (StalledWindowTest, RefreshRetrySignOutAndClosingLeaveTheMessageLoopRunning)
{
    window = std::make_unique<Downloader> (platform::Paths::settingsFile(), user);
    window->setSize (1000, 900);
    ASSERT_NE (window->getLoginScreen(), nullptr);
    window->getLoginScreen()->onLogin (demoEmail, demoPassword);
    ASSERT_TRUE (testutils::pumpUntil ([this] { return window->getDownloadsList() != nullptr; }, 20000));

    service.setFailures (everythingStalled());

    service.clearRequestLog();
    expectPrompt ("Refresh", [this] { window->downloadCatalogue(); });
    // The stalled replies may hold every thread of the simulator, so the beta list's request may
    // wait to be read at all: either way its fetch waits.
    ASSERT_TRUE (window->getCommonObjects().betaServerClient.isFetching());
    expectPrompt ("Refresh while the first waits", [this] { window->downloadCatalogue(); });
    expectPrompt ("Retry", [this] { window->getRetryButton().onClick(); });
    expectPrompt ("sign-out", [this] { window->logout(); });

    // The stalled replies hold the simulator's few threads, so the sign-in may wait for one:
    // either way it waits for its answer when the window closes.
    ASSERT_NE (window->getLoginScreen(), nullptr);
    expectPrompt ("signing in", [this] { window->getLoginScreen()->onLogin (demoEmail, demoPassword); });
    EXPECT_TRUE (window->getClient().isRefreshing());
    expectPrompt ("closing", [this] { window.reset(); });
}
