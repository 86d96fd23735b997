/*
 * Tests the agreement manager against scripted local HTTP replies. Each AgreementRig builds a
 * manager whose accepted-version getter and setter use the rig's own int, records accept and
 * reject callbacks as strings in events, and registers a Listener that collects every update and
 * fetch error. A test starts a fetch, pumps messages until the listener has one more result, then
 * checks the listener, the captured log and the manager's latest info. The last test wires the
 * application's two real agreements to the development simulator and checks stored settings, log
 * lines, analytics and the quit action.
 */
#include "TestServer.h"
#include "TestUtils.h"
#include "agreements/EULAManager.h"
#include "app/CommonObjects.h"
#include "devservice/DevService.h"
#include "install/HelperSystemRoot.h"

#include <atomic>
#include <thread>

namespace
{
using CapturingLogger = testutils::CapturingLogger;

// Keeps every result in arrival order, so a test can compare counts before and after a fetch.
class Listener : public EULAManager::Listener
{
public:
    void eulaInfoUpdated (const EULAManager::EulaInfo& info) override { updates.push_back (info); }
    void eulaFetchFailed (const juce::String& error) override { errors.add (error); }

    std::vector<EULAManager::EulaInfo> updates;
    juce::StringArray errors;
};

/** A manager for an agreement at `infoUrl` whose acceptances are kept here. */
struct AgreementRig
{
    // The lambdas capture this, so a rig must stay where it was built. The 60000 ms default keeps
    // retries out of single-fetch tests, and the retry tests pass 50 or 600000.
    explicit AgreementRig (const juce::String& infoUrl, const juce::String& rootTag = "eula", int retryPeriodMs = 60000)
        : manager ({ "Test Agreement",
                     juce::URL (infoUrl),
                     rootTag,
                     {},
                     [this] { return accepted; },
                     [this] (int v) { accepted = v; },
                     [this] (int v) { events.add ("accepted " + juce::String (v)); },
                     [this] (int v) { events.add ("rejected " + juce::String (v)); },
                     retryPeriodMs })
    {
        manager.addListener (&listener);
    }

    // Runs before any member is destroyed, so the manager drops the listener first; in reverse
    // declaration order the listener dies before the manager.
    ~AgreementRig() { manager.removeListener (&listener); }

    /** One fetch on this thread, then the hand-back on the message thread. */
    void fetch()
    {
        // Updates and errors are counted together, so the wait ends on whichever outcome the fetch
        // gives. After 500 ms it simply returns and leaves the checks to fail.
        const auto before = listener.updates.size() + (size_t) listener.errors.size();
        manager.fetchEulaInfo();
        testutils::pumpUntil ([&] { return listener.updates.size() + (size_t) listener.errors.size() > before; }, 500);
    }

    // Declared first, so it is constructed before the manager and destroyed after it.
    CapturingLogger logger;
    // The accepted version the manager reads and writes through the rig's lambdas; tests also set
    // it directly to stand for an earlier acceptance.
    int accepted = 0;
    juce::StringArray events;
    EULAManager manager;
    Listener listener;
};
} // namespace

TEST (EULAManager, ReadsTheInfoFileAndResolvesARelativePage)
{
    testutils::ScriptedServer server;
    // The tag cases differ and a second version element follows. The checks show that the first
    // match, 'VERSION', is used with its spaces trimmed to 4. The relative 'terms/current.html'
    // resolves against the info file's folder /eula/.
    server.set ("/eula/info.xml",
                { 200, "<eula><VERSION> 4 </VERSION><Url>terms/current.html</Url><version>9</version></eula>" });

    AgreementRig rig (server.origin() + "/eula/info.xml");
    rig.fetch();

    ASSERT_EQ (rig.listener.updates.size(), 1u);
    EXPECT_EQ (rig.listener.updates[0].version, 4);
    EXPECT_EQ (rig.listener.updates[0].url, juce::String (server.origin() + "/eula/terms/current.html"));
    EXPECT_TRUE (rig.logger.contains ("EULAManager: Found version element: '4' -> 4"));
    EXPECT_TRUE (rig.logger.contains ("EULAManager: New EULA version detected, will notify listeners"));

    // The same info again notifies nobody.
    rig.manager.fetchEulaInfo();
    // The predicate never holds, so this waits the full 200 ms; an unchanged result calls no
    // listener, so fetch() would have nothing to wait for.
    testutils::pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (rig.listener.updates.size(), 1u);
    EXPECT_TRUE (rig.logger.contains ("EULAManager: EULA info unchanged, no listener notification needed"));

    // A sign in front of the digits is part of the number.
    server.set ("/eula/info.xml", { 200, "<eula><version>+5</version><url>u.html</url></eula>" });
    rig.fetch();
    EXPECT_TRUE (rig.logger.contains ("EULAManager: Found version element: '+5' -> 5"));
    EXPECT_EQ (rig.manager.getLatestInfo().version, 5);
}

TEST (EULAManager, BadInfoFilesFailWithTheirTexts)
{
    // A reply and the one exact error text the listener must receive for it.
    struct Case
    {
        testutils::ScriptedServer::Reply reply;
        juce::String error;
    };

    // From the expected texts: "x2" and "+-3" read as 0, "2.5" as 2, and "-3" as -3. A version not
    // above zero fails, and so does a missing url, shown empty. The root tag must be lowercase
    // "eula", and this HTML page counts as a parse failure.
    for (auto& c :
         { Case { { 200, "" }, "Received empty response from EULA server" },
           Case { { 200, "this is not xml" }, "Failed to parse EULA XML - invalid XML format" },
           Case { { 200, "<EULA><version>3</version><url>http://x/</url></EULA>" },
                  "Invalid EULA XML format - expected 'eula' root tag, got: EULA" },
           Case { { 200, "<eula><version>x2</version><url>http://x/</url></eula>" },
                  "Invalid EULA XML format - version: 0, url: http://x/" },
           Case { { 200, "<eula><version>2.5</version></eula>" }, "Invalid EULA XML format - version: 2, url: " },
           Case { { 200, "<eula><version>-3</version><url>http://x/</url></eula>" },
                  "Invalid EULA XML format - version: -3, url: http://x/" },
           Case { { 200, "<eula><version>+-3</version><url>http://x/</url></eula>" },
                  "Invalid EULA XML format - version: 0, url: http://x/" },
           Case { { 200, "<html><body><version>3</version><url>u</url></body></html>" },
                  "Failed to parse EULA XML - invalid XML format" } })
    {
        testutils::ScriptedServer server;
        server.set ("/eula/info.xml", c.reply);
        AgreementRig rig (server.origin() + "/eula/info.xml");
        rig.fetch();

        // The reply body is streamed into the failure message so a failing case names its input.
        // After any failure, the latest version stays 0.
        EXPECT_EQ (rig.listener.errors, juce::StringArray (c.error)) << c.reply.body;
        EXPECT_EQ (rig.manager.getLatestInfo().version, 0);
    }

    // No connection is expected on loopback port 9, so the error names the info URL it tried.
    AgreementRig offline ("http://127.0.0.1:9/eula/info.xml");
    offline.fetch();
    EXPECT_EQ (offline.listener.errors,
               juce::StringArray ("Failed to create connection to EULA server: http://127.0.0.1:9/eula/info.xml"));
}

TEST (EULAManager, PreviewIsCutAtTwoHundredCharacters)
{
    for (int length : { 200, 201 })
    {
        const std::string body = "<eula><version>1</version><url>http://x/</url></eula>";
        // The body is shorter than 200 characters, so the subtraction cannot wrap. The padding
        // makes the reply exactly 200 or 201 characters, and only at 201 is the preview cut and
        // ended with "...".
        const auto padded = body + std::string ((size_t) length - body.size(), ' ');
        testutils::ScriptedServer server;
        server.set ("/eula/info.xml", { 200, padded });
        AgreementRig rig (server.origin() + "/eula/info.xml");
        rig.fetch();

        const auto preview = "EULAManager: XML content preview: " + juce::String (padded.substr (0, 200));
        EXPECT_TRUE (rig.logger.contains (length == 200 ? preview : preview + "...")) << length;
    }
}

TEST (EULAManager, GatesActionsUntilTheCurrentVersionIsAccepted)
{
    testutils::ScriptedServer server;
    server.set ("/eula/info.xml", { 200, "<eula><version>3</version><url>http://x/</url></eula>" });
    AgreementRig rig (server.origin() + "/eula/info.xml");

    int shown = 0, ran = 0;
    rig.manager.onShowRequired = [&] { ++shown; };

    // Nothing fetched yet: always ask.
    rig.accepted = 5;
    // Until a fetch succeeds, even a stored acceptance of 5 asks first and holds the action.
    rig.manager.showLicensePriorTo ([&] { ++ran; });
    EXPECT_EQ (shown, 1);
    EXPECT_EQ (ran, 0);

    rig.fetch();
    rig.accepted = 3;
    rig.manager.showLicensePriorTo ([&] { ++ran; });
    EXPECT_EQ (ran, 1);

    server.set ("/eula/info.xml", { 200, "<eula><version>4</version><url>http://x/</url></eula>" });
    rig.fetch();
    // Version 4 is newer than the stored 3, so the dialog is requested again and the action waits.
    rig.manager.showLicensePriorTo ([&] { ran += 10; });
    EXPECT_EQ (shown, 2);
    EXPECT_EQ (ran, 1);

    // Stores 4 and runs the held action exactly once. A repeat acceptance still reports "accepted
    // 4" but has nothing left to run.
    rig.manager.acceptAgreement (4);
    EXPECT_EQ (rig.accepted, 4);
    EXPECT_EQ (ran, 11); // the waiting action, once
    rig.manager.acceptAgreement (4);
    EXPECT_EQ (ran, 11);

    rig.manager.showLicensePriorTo ([&] { ran += 100; }); // accepted now: runs at once
    EXPECT_EQ (ran, 111);

    rig.accepted = 0;
    rig.manager.showLicensePriorTo ([&] { ran += 1000; });
    // Declining drops the held +1000 action unrun and reports the refusal with the current
    // version.
    rig.manager.declineAgreement (4);
    EXPECT_EQ (ran, 111);
    EXPECT_EQ (rig.events, juce::StringArray ({ "accepted 4", "accepted 4", "rejected 4" }));
}

TEST (EULAManager, AFailedFetchIsRetriedUntilOneSucceeds)
{
    testutils::ScriptedServer server;
    server.set ("/eula/info.xml", { 500, "busy" });
    AgreementRig rig (server.origin() + "/eula/info.xml", "eula", 50);

    // Each 500 reply gives one error. Two errors prove a retry came 50 ms later, and the loop
    // keeps going until the 200 reply.
    rig.manager.start();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return rig.listener.errors.size() >= 2; }));
    EXPECT_TRUE (rig.listener.updates.empty());

    server.set ("/eula/info.xml", { 200, "<eula><version>5</version><url>http://x/5.html</url></eula>" });
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !rig.listener.updates.empty(); }));
    EXPECT_EQ (rig.manager.getLatestInfo().version, 5);
    EXPECT_TRUE (testutils::pumpUntil ([&] { return !rig.manager.isFetching(); })); // one success ends it
}

TEST (EULAManager, TheThreadStopsPromptlyWhileWaitingToRetry)
{
    // The retry is ten minutes away; destruction must wake the thread instead of waiting for it.
    auto rig = std::make_unique<AgreementRig> ("http://127.0.0.1:9/eula/info.xml", "eula", 600000);
    rig->manager.start();
    // Exactly one error means the first attempt failed and the thread now sits in its long retry
    // wait, which still counts as fetching.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return rig->listener.errors.size() == 1; }));
    ASSERT_TRUE (rig->manager.isFetching());

    std::atomic<bool> destroyed { false };
    // Destruction runs on a second thread while this one keeps pumping messages. Finishing within
    // 20 s, far below the ten-minute wait, shows the wait was interrupted.
    std::thread destroyer (
        [&]
        {
            rig.reset();
            destroyed = true;
        });
    EXPECT_TRUE (testutils::pumpUntil ([&] { return destroyed.load(); }, 20000));
    destroyer.join();
}

TEST (Agreements, TheApplicationsTwoAgreementsAgainstTheSimulator)
{
    testutils::TemporaryHome home;
    devservice::DevService service ({ TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 });
    std::string error;
    ASSERT_TRUE (service.start (error)) << error;

    const auto base = service.getBaseUrl(), site = service.getOrigin();
    juce::SharedResourcePointer<downloader::Configuration> shared;
    // Gives the configuration the command-line arguments that point both agreements at the
    // simulator's API and site.
    downloader::Configuration configuration (
        [base, site] {
            return juce::StringArray { juce::String ("--url=") + base, juce::String ("--site=") + site };
        });
    juce::TemporaryFile settingsFile;
    downloader::DownloaderSettings settings (settingsFile.getFile());
    downloader::BetaServerClient beta (configuration);
    // Appears in every NDA analytics event as "user_42".
    beta.betaUserId = 42;

    CapturingLogger logger;
    installtest::CapturingAnalytics analytics;
    int quits = 0;
    // Saved and replaced by a counter, so declining the licence counts a quit instead of ending
    // the test process; it is restored at the end.
    const auto realQuit = downloader::CommonObjects::quitAction();
    downloader::CommonObjects::quitAction() = [&quits] { ++quits; };
    EULAManager eula (downloader::CommonObjects::makeEulaAgreement (configuration, settings));
    EULAManager nda (downloader::CommonObjects::makeNdaAgreement (configuration, settings, beta));
    EXPECT_EQ (eula.getAgreement().fallbackUrl, juce::String (site) + "/license");

    for (auto* manager : { &eula, &nda })
    {
        manager->fetchEulaInfo();
        // Waits until a positive version has arrived, with pumpUntil's default limit.
        testutils::pumpUntil ([&] { return manager->getLatestInfo().version > 0; });
    }

    EXPECT_EQ (eula.getLatestInfo().version, service.getFixtures().eula.version);
    EXPECT_EQ (nda.getLatestInfo().version, service.getFixtures().nda.version);

    // The checks below show acceptance goes to the settings tree, to the settings file on disk,
    // and to the log.
    eula.acceptAgreement (3);
    EXPECT_EQ ((int) settings.tree.getProperty ("accepted_eula_version"), 3);
    EXPECT_TRUE (settingsFile.getFile().loadFileAsString().contains ("accepted_eula_version=\"3\""));
    EXPECT_TRUE (logger.contains ("Setting accepted EULA version to 3"));

    // Declining the NDA is only reported, as version_0 with the beta user, and never calls the
    // quit action.
    nda.declineAgreement (0); // only reported: the application goes on
    nda.acceptAgreement (1);
    EXPECT_EQ ((int) settings.tree.getProperty ("accepted_nda_version"), 1);
    EXPECT_TRUE (logger.contains ("Setting accepted NDA version to 1"));
    EXPECT_EQ (quits, 0);

    // Refusing the licence ends the application; a refusal before any version was known says so.
    eula.declineAgreement (0);
    EXPECT_EQ (quits, 1);
    eula.declineAgreement (4);
    EXPECT_EQ (quits, 2);

    EXPECT_EQ (analytics.named ("eula_"), juce::StringArray ({ "eula_accepted: version_3", "eula_rejected: no_version",
                                                               "eula_rejected: version_4" }));
    EXPECT_EQ (analytics.named ("nda_"),
               juce::StringArray ({ "nda_rejected: version_0 user_42", "nda_accepted: version_1 user_42" }));
    downloader::CommonObjects::quitAction() = realQuit;
}
