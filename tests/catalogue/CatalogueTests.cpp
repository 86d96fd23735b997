/*
 * Tests the product catalogue from request to items: the version check, the catalogue request and
 * its query, the failure texts, XML parsing into items, sorting, adverts and logging. CatalogueRig
 * wires a Catalogue to a Configuration built from a --url/--site command line, settings in a
 * temporary file, a temporary home, a capturing logger and a listener that counts updates. Its
 * download method starts a download and pumps the message loop until the callback runs.
 * WithSimulator runs the development service on the demo data with a live session cookie; the
 * other tests use a ScriptedServer with a fixed reply for each path. The version check always
 * comes before the catalogue request: a refusal stops the catalogue request, but an unreachable
 * check does not.
 */
#include "TestServer.h"
#include "TestUtils.h"
#include "catalogue/Catalogue.h"
#include "catalogue/FileInstallCheck.h"
#include "catalogue/PluginInstallCheck.h"
#include "devservice/DevService.h"
#include "platform/Paths.h"

using downloader::Catalogue;

namespace
{
using CapturingLogger = testutils::CapturingLogger;

// The result from one completed download callback, plus whether that callback ran on the message
// thread.
struct Outcome
{
    Catalogue::VersionError version;
    // Starts as a failure, so a download whose callback never runs cannot pass as a success.
    juce::Result result { juce::Result::fail ("no callback") };
    Catalogue::FailureReason reason = Catalogue::otherFailure;
    bool called = false;
    bool onMessageThread = false;
};

// Counts catalogueUpdated calls and ignores item status changes.
class Listener : public Catalogue::Listener
{
public:
    void itemStatusChanged (downloader::Item*) override {}
    void catalogueUpdated() override { ++updates; }
    int updates = 0;
};

/** A catalogue talking to `baseUrl`, with its settings in a temporary file. */
struct CatalogueRig
{
    // The configuration reads its command line from this lambda, so each rig points at its own
    // server and site.
    CatalogueRig (const std::string& baseUrl, const std::string& site)
        : configuration (
              [baseUrl, site] {
                  return juce::StringArray { juce::String ("--url=") + baseUrl, juce::String ("--site=") + site };
              })
    {
        catalogue.addListener (&listener);
    }

    Outcome download (const juce::String& email, const juce::String& cookie)
    {
        Outcome outcome;
        // The callback copies all three arguments into outcome, sets called, and records which
        // thread delivered them.
        catalogue.startDownload (email, cookie,
                                 [&outcome] (auto version, auto result, auto reason) {
                                     outcome = { version, result, reason, true,
                                                 juce::MessageManager::getInstance()->isThisTheMessageThread() };
                                 });
        // Allows 20 s for the version check and the catalogue request together.
        EXPECT_TRUE (testutils::pumpUntil ([&] { return outcome.called; }, 20000));
        return outcome;
    }

    juce::StringArray names()
    {
        juce::StringArray result;

        for (auto* item : catalogue.getItems())
            result.add (item->getName());

        return result;
    }

    testutils::TemporaryHome home;
    CapturingLogger logger;
    juce::TemporaryFile settingsFile;
    // Members initialise in declaration order. settingsFile and settings come before catalogue
    // because the catalogue is built from the configuration and the settings.
    downloader::Configuration configuration;
    downloader::DownloaderSettings settings { settingsFile.getFile() };
    Catalogue catalogue { configuration, settings };
    Listener listener;
};

/** The simulator with the demo data set. */
struct WithSimulator : testing::Test
{
    // Each test gets a running service, a session cookie for the demo account, and a rig aimed at
    // the service's base URL and origin.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
        cookie = service.openSession ("demo@tarvex.test");
        rig = std::make_unique<CatalogueRig> (service.getBaseUrl(), service.getOrigin());
    }

    // Builds a fresh FailureSwitches, so fields set by an earlier call are not carried into this
    // one; only requests whose path matches the filter are affected.
    void failOn (const std::string& path, devservice::FailureSwitches::Page page, int status = 0)
    {
        devservice::FailureSwitches failures;
        failures.pathFilter = path;
        failures.page = page;
        failures.forcedStatus = status;
        service.setFailures (failures);
    }

    // The service serves the demo data set from the source tree; the other fields are left empty
    // or zero.
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
    std::string cookie;
    std::unique_ptr<CatalogueRig> rig;
};

// Wraps the items in the mac platform element; extra goes after that element and holds
// catalogue-level entries such as an advert.
std::string xmlCatalogue (const std::string& items, const std::string& extra = {})
{
    return "<?xml version=\"1.0\"?><catalogue><mac>" + items + "</mac>" + extra + "</catalogue>";
}

// A minimal item with version 1.0.0 and a download URL ending in "<id>.pkg"; more is appended
// inside the item.
std::string item (const std::string& id, const std::string& name, const std::string& section, int order,
                  bool owned = false, const std::string& more = {})
{
    return "<item><id>" + id + "</id><name>" + name + "</name><version>1.0.0</version><url>http://x/" + id +
           ".pkg</url><owned>" + (owned ? "1" : "0") + "</owned><ui><section_title>" + section +
           "</section_title><section_order_id>" + std::to_string (order) + "</section_order_id></ui>" + more +
           "</item>";
}

// A version reply with a minimum of 6, which the check accepts.
const char* acceptedVersion = "<reply><min_downloader_version>6</min_downloader_version></reply>";
} // namespace

TEST_F (WithSimulator, DownloadsTheAccountsCatalogueSortedAndHandsItBackOnTheMessageThread)
{
    const auto outcome = rig->download ("demo@tarvex.test", cookie);

    EXPECT_TRUE (outcome.onMessageThread);
    EXPECT_TRUE (outcome.result.wasOk()) << outcome.result.getErrorMessage();
    EXPECT_EQ (outcome.reason, Catalogue::noFailure);
    EXPECT_TRUE (outcome.version.ok);
    EXPECT_EQ (rig->listener.updates, 1);
    EXPECT_EQ (rig->catalogue.getDisplayMessage(), juce::String (service.getFixtures().displayMessage));

    {
        const auto items = rig->catalogue.getItems();
        // The demo data set holds 15 items.
        ASSERT_EQ (items.size(), 15);

        // Items come back in non-decreasing order of their section sort hint.
        for (int i = 1; i < items.size(); ++i)
            EXPECT_LE (items[i - 1]->getSectionSortOrderHint(), items[i]->getSectionSortOrderHint());

        EXPECT_TRUE (rig->catalogue.getAdvertImage().isValid());
        EXPECT_TRUE (rig->catalogue.getAdvertUrl().isNotEmpty());
    }

    auto* ondine = rig->catalogue.getItemById ("tvx-ondine");
    ASSERT_NE (ondine, nullptr);
    EXPECT_TRUE (ondine->isOwned());
    EXPECT_FALSE (ondine->hasDemo());
    EXPECT_EQ (ondine->getLatestVersion().toString(), "2.3.0");
    EXPECT_EQ (ondine->getUiData ("Description").isNotEmpty(), true);
    EXPECT_TRUE (rig->logger.contains ("getItemById: found 'Ondine Synth' for id 'tvx-ondine'"));
    EXPECT_EQ (rig->catalogue.getItemById ("nope"), nullptr);
    EXPECT_TRUE (rig->logger.contains ("getItemById: NO ITEM FOUND for id 'nope'"));
    EXPECT_EQ (rig->catalogue.getItemById (""), nullptr);
    EXPECT_TRUE (rig->logger.contains ("getItemById: empty id passed, returning nullptr"));

    // Exactly what went over the wire: the version check, then the catalogue with its parameters in order.
    const auto log = service.getRequestLog();
    // The version check goes first with only this_version; the catalogue request follows with
    // email, cookie and this_version in that order.
    ASSERT_GE (log.size(), 2u);
    EXPECT_EQ (log[0].path, "/keld/required-version.php");
    EXPECT_EQ (log[0].query, (std::vector<std::pair<std::string, std::string>> { { "this_version", "1.4.0" } }));
    EXPECT_EQ (log[1].path, "/keld/get-products.php");
    EXPECT_EQ (log[1].query, (std::vector<std::pair<std::string, std::string>> {
                                 { "email", "demo@tarvex.test" }, { "cookie", cookie }, { "this_version", "1.4.0" } }));

    EXPECT_TRUE (rig->logger.contains ("My api version is 6 code version 1.4.0"));
    EXPECT_TRUE (rig->logger.contains ("Catalogue version is ok"));
    EXPECT_TRUE (rig->logger.contains ("Parsing item: Ondine Synth with id: 'tvx-ondine'"));
    EXPECT_TRUE (rig->logger.contains ("  -> Ondine Synth has no replaces entries"));
    EXPECT_TRUE (rig->logger.contains ("  -> Corvid Compressor 2 replaces id: 'tvx-corvid'"));
}

TEST_F (WithSimulator, FailuresEndInTheirOwnTexts)
{
    const auto host = juce::String ("127.0.0.1");
    const auto securityText = "Your network connection was blocked by a security filter.\n\nThis can happen when using "
                              "VPNs, mobile data, or certain ISPs. Try disabling your VPN or switching to a different "
                              "network.\n\nYou can download software manually from our website at " +
                              host +
                              ".\n\nIf this message persists unexpectedly, please contact support@tarvexsoftware.com";
    auto httpText = [&] (int status)
    {
        return "Error downloading catalogue (HTTP " + juce::String (status) +
               ").\n\nPlease check your internet connection and try again.\n\nYou can download software manually "
               "from our website at " +
               host + ".\n\nIf this message persists, please contact support@tarvexsoftware.com";
    };

    using Page = devservice::FailureSwitches::Page;

    // HTTP 401: the session is over.
    auto outcome = rig->download ("demo@tarvex.test", "not-a-live-cookie");
    // The simulator answers a cookie it does not know with 401, which is the one case reported as
    // sessionRejected.
    EXPECT_EQ (outcome.reason, Catalogue::sessionRejected);
    EXPECT_EQ (outcome.result.getErrorMessage(), "Your session has expired. Please sign in again.");
    EXPECT_TRUE (rig->logger.contains ("Catalogue download rejected our session (HTTP 401)"));

    // Forbidden and captcha pages both produce the security-filter text but keep otherFailure as
    // the reason.
    failOn ("get-products", Page::forbidden);
    outcome = rig->download ("demo@tarvex.test", cookie);
    EXPECT_EQ (outcome.result.getErrorMessage(), securityText);
    EXPECT_EQ (outcome.reason, Catalogue::otherFailure);

    failOn ("get-products", Page::captcha);
    EXPECT_EQ (rig->download ("demo@tarvex.test", cookie).result.getErrorMessage(), securityText);

    // A filter in front of the whole service: its page is no version reply either, so the
    // version check lets the catalogue's request meet it, and the filter's text appears.
    failOn ("", Page::captcha);
    outcome = rig->download ("demo@tarvex.test", cookie);
    EXPECT_TRUE (outcome.version.ok);
    EXPECT_EQ (outcome.result.getErrorMessage(), securityText);
    // The filter's page is not read as a version reply that lacks the element, which would have
    // refused the download.
    EXPECT_FALSE (rig->logger.contains ("Server error - no version element"));

    // A 200 reply that cannot be parsed still gets the HTTP error text, with 200 as its status.
    failOn ("get-products", Page::garbage);
    EXPECT_EQ (rig->download ("demo@tarvex.test", cookie).result.getErrorMessage(), httpText (200));
    EXPECT_TRUE (rig->logger.contains ("Catalogue download failed - Status: 200"));

    failOn ("get-products", Page::none, 500);
    EXPECT_EQ (rig->download ("demo@tarvex.test", cookie).result.getErrorMessage(), httpText (500));

    {
        // After these failures the catalogue holds no items.
        EXPECT_EQ (rig->catalogue.getNumItems(), 0);
    }

    // The same web page is a filter's when it comes with an error status, and an unreadable reply
    // with status 200.
    {
        // The same HTML body is served under both statuses, so only the status decides which text
        // appears.
        const std::string page = "<html>\n<head><title>403 Forbidden</title></head>\n<body>\n<center><h1>403 "
                                 "Forbidden</h1></center>\n<hr><center>edge-proxy</center>\n</body>\n</html>\n";
        testutils::ScriptedServer server;
        server.set ("/keld/required-version.php", { 200, acceptedVersion });
        CatalogueRig pages (server.origin() + "/keld/", server.origin());

        for (auto [status, text] : { std::pair { 403, securityText }, std::pair { 200, httpText (200) } })
        {
            server.set ("/keld/get-products.php", { status, page, "text/html" });
            EXPECT_EQ (pages.download ("demo@tarvex.test", cookie).result.getErrorMessage(), text) << status;
        }
    }

    // No stream at all: nothing listens there.
    CatalogueRig offline ("http://127.0.0.1:9/keld/", "http://127.0.0.1:9");
    // No input stream at all gives the HTTP text with status 0.
    outcome = offline.download ("demo@tarvex.test", cookie);
    EXPECT_EQ (outcome.result.getErrorMessage(), httpText (0));
    EXPECT_TRUE (outcome.version.ok); // the failed version check changed nothing
    EXPECT_TRUE (offline.logger.contains ("Null input stream - no content"));
}

TEST_F (WithSimulator, ARefusedVersionMakesNoCatalogueRequest)
{
    devservice::FailureSwitches failures;
    failures.refuseVersion = true;
    service.setFailures (failures);

    const auto outcome = rig->download ("demo@tarvex.test", cookie);
    EXPECT_FALSE (outcome.version.ok);
    EXPECT_EQ (outcome.version.message, juce::String (service.getFixtures().versionMessage));
    EXPECT_TRUE (outcome.version.url.endsWith ("/downloads/"));
    EXPECT_EQ (outcome.result.getErrorMessage(), outcome.version.message);

    // A refused version stops the download before the catalogue request, so that path never
    // appears in the service's log.
    for (auto& request : service.getRequestLog())
        EXPECT_NE (request.path, "/keld/get-products.php");
}

TEST_F (WithSimulator, DestroyingTheCatalogueMidwayStopsPromptlyWithoutACallback)
{
    // The catalogue request is held for 30 s, so destroying the rig meets a request that is still
    // in flight.
    devservice::FailureSwitches failures;
    failures.pathFilter = "get-products";
    failures.delayMs = 30000;
    service.setFailures (failures);

    bool called = false;
    rig->catalogue.startDownload ("demo@tarvex.test", juce::String (cookie), [&] (auto, auto, auto) { called = true; });
    // Two logged requests mean the version check is done and the catalogue request is open.
    testutils::pumpUntil ([&] { return service.getRequestLog().size() >= 2; });

    const auto start = juce::Time::getMillisecondCounter();
    rig.reset();
    // Pumps for 200 ms so that any callback already posted by the download would run before the
    // check below.
    testutils::pumpUntil ([] { return false; }, 200);

    EXPECT_FALSE (called);
    // Finishing well under the 30 s delay shows the destruction cancelled the request instead of
    // waiting it out.
    EXPECT_LT (juce::Time::getMillisecondCounter() - start, 9000u) << "the request was not cancelled";
}

TEST (CatalogueVersionCheck, AcceptsOneToSixAndRefusesTheRest)
{
    struct Case
    {
        const char* reply;
        bool ok;
        const char* message;
    };

    // The element name is matched in any case, and its message attribute is copied. Values 0, 7
    // and non-numeric text are refused; a reply without the element is refused with the
    // server-error message.
    for (auto c :
         { Case { "<r><min_downloader_version>1</min_downloader_version></r>", true, "" },
           Case { "<r><MIN_Downloader_Version message=\"m\">6</MIN_Downloader_Version></r>", true, "m" },
           Case { "<r><min_downloader_version message=\"Too old\" url=\"http://u/\">0</min_downloader_version></r>",
                  false, "Too old" },
           Case { "<r><min_downloader_version message=\"Too old\">7</min_downloader_version></r>", false, "Too old" },
           Case { "<r><min_downloader_version message=\"Too old\">abc</min_downloader_version></r>", false, "Too old" },
           Case { "<r><display_message>hi</display_message></r>", false, "Server error - no version element" } })
    {
        testutils::ScriptedServer server;
        server.set ("/keld/required-version.php", { 200, c.reply });
        server.set ("/keld/get-products.php", { 200, xmlCatalogue (item ("a", "A", "S", 1)) });

        CatalogueRig rig (server.origin() + "/keld/", server.origin());
        const auto outcome = rig.download ("e", "c");

        EXPECT_EQ (outcome.version.ok, c.ok) << c.reply;
        EXPECT_EQ (outcome.version.message, c.message) << c.reply;
        const auto requests = server.requests();
        // A catalogue request follows only an accepted version; a refusal puts the version message
        // into the result.
        EXPECT_EQ (std::count (requests.begin(), requests.end(), "/keld/get-products.php"), c.ok ? 1 : 0) << c.reply;

        if (!c.ok)
        {
            EXPECT_EQ (outcome.result.getErrorMessage(), c.message);
        }
    }
}

TEST (CatalogueVersionCheck, AnUnreachableVersionCheckDoesNotStopTheCatalogue)
{
    // The unset path returns 404, and the check then counts as passed.
    testutils::ScriptedServer server; // required-version.php answers 404 with no document
    server.set ("/keld/get-products.php", { 200, xmlCatalogue (item ("a", "A", "S", 1)) });

    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    const auto outcome = rig.download ("e", "c");
    EXPECT_TRUE (outcome.version.ok);
    EXPECT_TRUE (outcome.result.wasOk());
    // The api-version line is logged only when a version reply has been read.
    EXPECT_FALSE (rig.logger.contains ("My api version is 6 code version 1.4.0"));
}

TEST (CatalogueParsing, RepliesOfOtherShapes)
{
    struct Case
    {
        const char* name;
        std::string body;
        const char* error; // empty: ok
        int items;
    };

    // A wrong root is reported together with its text content, a missing mac element as not
    // downloaded, and an empty one as no items. Tags match in any case, and items with few fields
    // still count.
    const Case cases[] = {
        { "anotherRoot", "<products>nothing <b>here</b></products>", "Catalogue XML is not a catalogue. nothing here",
          0 },
        { "noPlatform", "<catalogue><win>" + item ("a", "A", "S", 1) + "</win></catalogue>", "Catalogue not downloaded",
          0 },
        { "noItems", xmlCatalogue (""), "No items found in catalogue", 0 },
        { "mixedCase", "<CATALOGUE><Mac><ITEM><ID>a</ID><Name>A</Name></ITEM><item><id>b</id></item></Mac></CATALOGUE>",
          "", 2 },
    };

    for (auto& c : cases)
    {
        testutils::ScriptedServer server;
        server.set ("/keld/required-version.php", { 200, acceptedVersion });
        server.set ("/keld/get-products.php", { 200, c.body });

        CatalogueRig rig (server.origin() + "/keld/", server.origin());
        const auto outcome = rig.download ("e", "c");

        EXPECT_EQ (outcome.result.getErrorMessage(), c.error) << c.name;
        EXPECT_EQ (rig.names().size(), c.items) << c.name;
    }
}

TEST (CatalogueParsing, EntriesFillTheProducts)
{
    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });
    // The reply packs in duplicate ids, mixed-case tags, an escaped file name, repeated replaces
    // and size entries, malformed order values, an item without id or name, and a non-item
    // element.
    server.set (
        "/keld/get-products.php",
        { 200, xmlCatalogue ("<item><ID>p</ID><ID>second</ID><NAME>Pico</NAME><Version>2.1</Version>"
                             "<url>http://h/dl/Pico%20Setup.dmg</url><Private_Download>Yes</Private_Download>"
                             "<owned>true</owned><shop_url>http://shop/one</shop_url>"
                             "<replaces><id>old</id><id>older</id></replaces><replaces><id>ignored</id></replaces>"
                             "<ui><section_order_id>-3x</section_order_id><shop_url>http://shop/two</shop_url>"
                             "<Image>http://img/p.png</Image><tags>t</tags><size>1</size><SIZE>1234</SIZE></ui>"
                             "<install_checks><file Path=\"/nowhere\"/><file path=\"$APP_DATA_DIR/Tarvex/p.dat\"/>"
                             "<plugin name=\"Pico\" version_less_than=\"3\"/></install_checks></item>"
                             "<item><name>Bare</name></item><notitem/>"
                             "<item><id>q</id><ui><section_order_id> +4</section_order_id></ui></item>") });

    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    ASSERT_TRUE (rig.download ("me@x.y", "secret").result.wasOk());

    auto* pico = dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItemById ("p"));
    ASSERT_NE (pico, nullptr);
    EXPECT_EQ (pico->name, "Pico");
    EXPECT_EQ (pico->latestVersion.toString(), "2.1.0");
    EXPECT_EQ (pico->installerName, "Pico%20Setup.dmg");
    // The installer name keeps its percent escape, and the logger records it as invalid.
    EXPECT_TRUE (rig.logger.contains ("invalid installer file name for Pico"));
    EXPECT_TRUE (pico->privateDownload);
    // "true" does not count as owned; "1" does, as the later tests show.
    EXPECT_FALSE (pico->owned);
    // The ui shop_url is used rather than the item-level one.
    EXPECT_EQ (pico->getShopUrl().toString (false), "http://shop/two");
    // Only the first replaces element is read.
    EXPECT_EQ (pico->replaces, juce::StringArray ({ "old", "older" }));
    // The leading number of a section order is taken: "-3x" gives -3, and " +4" below gives 4.
    EXPECT_EQ (pico->sectionOrder, -3);
    EXPECT_EQ (pico->getUiData ("image"), "http://img/p.png");
    EXPECT_EQ (pico->getUiData ("tags"), "");
    EXPECT_EQ (pico->getUiData ("size"), "1234"); // display values are read in order: the later wins
    EXPECT_EQ (pico->accountEmail, "me@x.y");
    ASSERT_NE (rig.catalogue.getItemById ("q"), nullptr);
    // The q item has no name, so it appears as "unknown" in the names below.
    EXPECT_EQ (dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItemById ("q"))->sectionOrder, 4);
    ASSERT_NE (pico->installChecker, nullptr);
    ASSERT_EQ (pico->installChecker->getChecks().size(), 3);

    // An attribute written "Path" is not "path"; "$APP_DATA_DIR" becomes the shared data folder.
    auto* first = dynamic_cast<downloader::FileInstallCheck*> (pico->installChecker->getChecks()[0]);
    auto* second = dynamic_cast<downloader::FileInstallCheck*> (pico->installChecker->getChecks()[1]);
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    // An attribute spelled "Path" is not read, so the check has an empty File.
    EXPECT_EQ (first->path, juce::File());
    EXPECT_EQ (second->path, juce::File ("/usr/local/share/Tarvex/p.dat"));

    // The item with no id cannot be found by an empty id.
    auto* bare = dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItemById (""));
    EXPECT_EQ (bare, nullptr);
    // The non-item element is skipped, and the three items sort by hints -3, 0 and 4.
    EXPECT_EQ (rig.names(), juce::StringArray ({ "Pico", "Bare", "unknown" })); // hints -3, 0, +4
    {
        auto* bareItem = dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItem (1));
        EXPECT_EQ (bareItem->installChecker, nullptr);
        // Without its own shop URL an item falls back to the site origin plus "/shop/".
        EXPECT_EQ (bareItem->getShopUrl().toString (false), juce::String (server.origin()) + "/shop/");
    }
}

// Texts read in place and texts that hold references read alike.
TEST (CatalogueParsing, ValuesWrittenWithReferencesReadAsTheirCharacters)
{
    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });
    // Every value is read after its character references are resolved, in text and attributes
    // alike.
    server.set ("/keld/get-products.php",
                { 200, xmlCatalogue ("<item><id>r</id><name>R &amp; D</name><version>&#50;.1</version>"
                                     "<url>http://h/dl/r.pkg?a=1&amp;b=2</url><owned>&#49;</owned>"
                                     "<private_download>y&#69;s</private_download><ui><section_title>A&#x26;B"
                                     "</section_title><section_order_id>&#55;</section_order_id></ui>"
                                     "<install_checks><plugin name=\"R\" version_greater_or_equal=\"&#49;.2\"/>"
                                     "</install_checks></item>") });

    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    ASSERT_TRUE (rig.download ("me@x.y", "secret").result.wasOk());
    auto* product = dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItemById ("r"));
    ASSERT_NE (product, nullptr);
    EXPECT_EQ (product->name, "R & D");
    EXPECT_EQ (product->latestVersion.toString(), "2.1.0");
    EXPECT_TRUE (product->owned);
    // "y&#69;s" resolves to "yEs", which still counts as a private download.
    EXPECT_TRUE (product->privateDownload);
    EXPECT_EQ (product->section, "A&B");
    EXPECT_EQ (product->sectionOrder, 7);
    // The decoded &amp; puts the URL's query into the installer name, and the URL keeps both
    // parameters.
    EXPECT_EQ (product->installerName, "r.pkg?a=1&b=2");
    EXPECT_EQ (product->downloadUrl.getParameterValues(), juce::StringArray ({ "1", "2" }));
    ASSERT_NE (product->installChecker, nullptr);
    auto* plugin = dynamic_cast<downloader::PluginInstallCheck*> (product->installChecker->getChecks()[0]);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->minVersion.toString(), "1.2.0");
}

// A file check names the file JUCE's own constructor would make of its path, whether or not the
// path needs tidying.
TEST (CatalogueParsing, FileChecksNameTheFileTheirPathsGive)
{
    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });
    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    const auto data = ::platform::Paths::appDataFolder().getFullPathName();
    const auto userData = ::platform::Paths::userAppDataFolder().getFullPathName();

    // A path in the shared data folder is also looked for in the user's, after an install for one user.
    struct Case
    {
        const char* path;
        juce::File file, userFile;
    };

    // $APP_DATA_DIR is replaced wherever it appears, and the path is then tidied as juce::File
    // would tidy it. Only these paths also get a user-folder copy; "~" expands to home, and
    // relative or empty paths give an empty File.
    const Case cases[] = {
        { "/plain/p.dat", juce::File ("/plain/p.dat"), {} },
        { "$APP_DATA_DIR/Tarvex/p.dat", juce::File (data + "/Tarvex/p.dat"), juce::File (userData + "/Tarvex/p.dat") },
        { "$APP_DATA_DIR/a//b/../c.dat", juce::File (data + "/a/c.dat"), juce::File (userData + "/a/c.dat") },
        { "$APP_DATA_DIR/x/$APP_DATA_DIR", juce::File (data + "/x" + data), juce::File (userData + "/x" + userData) },
        { "/x/./y/", juce::File ("/x/y"), {} },
        { "~/thing", juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("thing"), {} },
        { "relative/p.dat", juce::File(), {} },
        { "", juce::File(), {} },
    };

    std::string checks;

    for (auto& c : cases)
        checks += std::string ("<file path=\"") + c.path + "\"/>";

    server.set (
        "/keld/get-products.php",
        { 200, xmlCatalogue (item ("p", "P", "S", 1, true, "<install_checks>" + checks + "</install_checks>")) });
    ASSERT_TRUE (rig.download ("me@x.y", "secret").result.wasOk());
    auto* product = dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItemById ("p"));
    ASSERT_NE (product, nullptr);
    ASSERT_NE (product->installChecker, nullptr);
    const auto& made = product->installChecker->getChecks();
    // Each file element becomes one check, in document order.
    ASSERT_EQ (made.size(), (int) std::size (cases));

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        auto* check = dynamic_cast<downloader::FileInstallCheck*> (made[(int) i]);
        ASSERT_NE (check, nullptr);
        // Comparing full path names checks the tidied form, not just equality.
        EXPECT_EQ (check->path.getFullPathName(), cases[i].file.getFullPathName()) << cases[i].path;
        EXPECT_EQ (check->userPath.getFullPathName(), cases[i].userFile.getFullPathName()) << cases[i].path;
    }
}

// The vendor's checksum and size are outside text: only a well-formed digest (either case, handed
// on in lower case) and a plain number count; anything else is as if absent, and a malformed
// digest is logged.
TEST (CatalogueParsing, InstallerChecksumAndSizeCountOnlyWhenWellFormed)
{
    // A 64-digit hex digest in upper case, to check that it is handed on in lower case.
    const std::string digest = "9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08";
    const std::string lower = juce::String (digest).toLowerCase().toStdString();

    struct Case
    {
        const char* id;
        std::string children;
        juce::String sha256;
        juce::int64 size;
    };

    // A 63-digit, 65-digit or non-hex digest is dropped, and so is a size that is negative or not
    // a plain number; surrounding whitespace is trimmed; an absent value leaves an empty digest
    // and a size of -1.
    const Case cases[] = {
        { "upper", "<installer_sha256>" + digest + "</installer_sha256><installer_size>1234</installer_size>", lower,
          1234 },
        { "spaced", "<INSTALLER_SHA256> " + lower + "\n</INSTALLER_SHA256><Installer_Size> 77 </Installer_Size>", lower,
          77 },
        { "short",
          "<installer_sha256>" + lower.substr (1) + "</installer_sha256><installer_size>-5</installer_size>",
          {},
          -1 },
        { "long", "<installer_sha256>" + lower + "0</installer_sha256><installer_size>12kB</installer_size>", {}, -1 },
        { "not hex", "<installer_sha256>" + lower.substr (1) + "g</installer_sha256>", {}, -1 },
        { "absent", "", {}, -1 },
        { "first counts", "<installer_sha256>" + lower + "</installer_sha256><installer_sha256>x</installer_sha256>",
          lower, -1 },
    };

    std::string items;

    // All cases are items of one catalogue, so one download covers every case.
    for (auto& c : cases)
        items += item (c.id, c.id, "S", 1, true, c.children);

    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });
    server.set ("/keld/get-products.php", { 200, xmlCatalogue (items) });

    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    ASSERT_TRUE (rig.download ("me@x.y", "secret").result.wasOk());

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* product = dynamic_cast<downloader::StandardItem*> (rig.catalogue.getItemById (c.id));
        ASSERT_NE (product, nullptr);
        EXPECT_EQ (product->installerSha256, c.sha256);
        EXPECT_EQ (product->installerSize, c.size);

        // planInstall carries the checksum and size into the plan, along with the item's version.
        downloader::Item::InstallPlan plan;
        ASSERT_TRUE (product->planInstall (plan).wasOk());
        EXPECT_EQ (plan.expectedSha256, c.sha256);
        EXPECT_EQ (plan.expectedSize, c.size);
        EXPECT_EQ (plan.version, "1.0.0");
    }

    // Only a digest that is present and malformed is logged; the ignored second digest in "first
    // counts" is not.
    EXPECT_TRUE (rig.logger.contains ("invalid installer checksum for short"));
    EXPECT_TRUE (rig.logger.contains ("invalid installer checksum for not hex"));
    EXPECT_FALSE (rig.logger.contains ("invalid installer checksum for absent"));
    EXPECT_FALSE (rig.logger.contains ("invalid installer checksum for first counts"));
}

TEST (CatalogueParsing, SortsByHintSectionOwnershipThenNaturalName)
{
    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });
    server.set ("/keld/get-products.php",
                { 200, xmlCatalogue (item ("1", "Zed", "Effects", 2) + item ("2", "Plugin 10", "Bass", 1) +
                                     item ("3", "plugin 9", "Bass", 1) + item ("4", "Alpha", "Effects", 2, true) +
                                     item ("5", "Aardvark", "Effects", 2) + item ("6", "Owned", "Bass", 1, true) +
                                     item ("7", "First", "bass", 1)) });

    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    ASSERT_TRUE (rig.download ("e", "c").result.wasOk());
    // Hint 1 first, then hint 2. "Bass" and "bass" form separate sections with "Bass" first;
    // within a section owned items lead, then names in natural order regardless of case, so
    // "plugin 9" comes before "Plugin 10".
    EXPECT_EQ (rig.names(),
               juce::StringArray ({ "Owned", "plugin 9", "Plugin 10", "First", "Alpha", "Aardvark", "Zed" }));
}

TEST (CatalogueParsing, AnAdvertStaysUntilANewOneArrives)
{
    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });

    juce::MemoryOutputStream png;
    juce::Image picture (juce::Image::RGB, 8, 4, true);
    juce::PNGImageFormat().writeImageToStream (picture, png);
    server.set ("/advert.png", { 200, std::string ((const char*) png.getData(), png.getDataSize()), "image/png" });

    server.set ("/keld/get-products.php",
                { 200, xmlCatalogue (item ("a", "A", "S", 1),
                                     "<advert url=\"http://go/\" image=\"" + server.origin() + "/advert.png\"/>") });
    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    ASSERT_TRUE (rig.download ("e", "c").result.wasOk());
    // The 8 x 4 PNG served by the test server became the advert image.
    EXPECT_EQ (rig.catalogue.advertImage.getWidth(), 8);
    EXPECT_EQ (rig.catalogue.advertUrl, "http://go/");

    // A reply with no advert leaves the previous image and URL in place.
    server.set ("/keld/get-products.php", { 200, xmlCatalogue (item ("a", "A", "S", 1)) });
    ASSERT_TRUE (rig.download ("e", "c").result.wasOk());
    EXPECT_EQ (rig.catalogue.advertImage.getWidth(), 8);
    EXPECT_EQ (rig.catalogue.advertUrl, "http://go/");

    server.set ("/keld/get-products.php",
                { 200, xmlCatalogue (item ("a", "A", "S", 1),
                                     "<advert url=\"http://new/\" image=\"" + server.origin() + "/missing.png\"/>") });
    ASSERT_TRUE (rig.download ("e", "c").result.wasOk());
    // A new advert replaces the old one even when its image fails to load: the image becomes
    // invalid and the new URL is used.
    EXPECT_FALSE (rig.catalogue.advertImage.isValid());
    EXPECT_EQ (rig.catalogue.advertUrl, "http://new/");
}

TEST (CatalogueParsing, LogsTheReplyAndEachItemAndSummarisesWhatIsInstalled)
{
    // TARVEX_SYSTEM_ROOT points plugin lookups at this folder; each VST3 Info.plist there carries
    // the installed version.
    const auto root = testutils::makeUniqueTemporaryFolder ("tvx-root");
    ::setenv ("TARVEX_SYSTEM_ROOT", root.getFullPathName().toRawUTF8(), 1);

    for (auto [name, version] : { std::pair { "Alpha", "1.2.0" }, std::pair { "Beta Comp", "2.0.1" } })
    {
        const auto plist = root.getChildFile ("usr/local/lib/vst3")
                               .getChildFile (juce::String (name) + ".vst3")
                               .getChildFile ("Contents/Info.plist");
        ASSERT_TRUE (plist.getParentDirectory().createDirectory());
        ASSERT_TRUE (
            plist.replaceWithText (juce::String ("<plist><dict><key>CFBundleShortVersionString</key><string>") +
                                   version + "</string></dict></plist>"));
    }

    // Each item checks for a plugin of its own name, so Alpha and Beta Comp are found and Gamma is
    // not.
    const auto entry = [] (const std::string& id, const std::string& name, const std::string& version, bool owned)
    {
        return "<item><id>" + id + "</id><name>" + name + "</name><version>" + version + "</version><owned>" +
               (owned ? "1" : "0") + "</owned><install_checks><plugin name=\"" + name + "\"/></install_checks></item>";
    };
    const auto reply = xmlCatalogue (entry ("a", "Alpha", "1.3", true) + entry ("b", "Beta Comp", "2.0.1", false) +
                                     entry ("g", "Gamma", "1.0", true));

    testutils::ScriptedServer server;
    server.set ("/keld/required-version.php", { 200, acceptedVersion });
    server.set ("/keld/get-products.php", { 200, reply });
    CatalogueRig rig (server.origin() + "/keld/", server.origin());
    ASSERT_TRUE (rig.download ("me@x.y", "secret").result.wasOk());

    const auto address = juce::String (server.origin()) + "/keld/get-products.php";
    EXPECT_TRUE (rig.logger.contains ("Downloaded catalogue: " + address + " with length " +
                                      juce::String ((int) reply.size()) + " and status 200"));
    EXPECT_TRUE (rig.logger.contains ("Catalogue item: Alpha 1.3.0 existing version 1.2.0"));
    EXPECT_TRUE (rig.logger.contains ("Catalogue item: Beta Comp 2.0.1 existing version 2.0.1"));
    // A product that is not installed logs a default-constructed VersionNumber as its existing
    // version.
    EXPECT_TRUE (
        rig.logger.contains ("Catalogue item: Gamma 1.0.0 existing version " + downloader::VersionNumber().toString()));

    rig.catalogue.summariseInstalledItems();
    // Two installed, one not installed, two owned (Alpha and Gamma). Each installed product
    // appears as its lower-case name without spaces, a dash and its version, followed by "|".
    EXPECT_TRUE (rig.logger.contains ("info: install_summary - numProductsInstalled = 2, numProductsNotInstalled = 1, "
                                      "numProductsOwned = 2, installSummary = alpha-1.2.0|betacomp-2.0.1|"))
        << rig.logger.get().joinIntoString ("\n");

    // A failing status logs the whole reply with it.
    server.set ("/keld/get-products.php", { 500, "<p>down</p>", "text/html" });
    (void) rig.download ("me@x.y", "secret");
    // The body "<p>down</p>" is 11 bytes, and it is logged in full with the address and the
    // status.
    EXPECT_TRUE (rig.logger.contains ("Got http error code <p>down</p> " + address + " with length 11 and status 500"));

    ::unsetenv ("TARVEX_SYSTEM_ROOT");
    (void) root.deleteRecursively();
}
