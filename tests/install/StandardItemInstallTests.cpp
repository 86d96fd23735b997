/*
 * Drives a StandardItem through the whole install path against a local service and a helper
 * process. install() starts a download into the cache folder; the finished file is then validated
 * and staged, and the helper installs it, with updates reaching the watcher and notifier. Each
 * test ends with runUntilIdle and expectIdleAndClean, so whatever happens midway, the item must
 * finish with its flags down and no temporary download left. Failing paths come from failure
 * switches on the service, signals sent to the helper and a blocked cache folder, and each is
 * checked by its box, analytics error and log.
 */
#include "app/DownloaderConfiguration.h"
#include "catalogue/PluginInstallCheck.h"
#include "catalogue/StandardItem.h"
#include "install/HelperController.h"
#include "install/InstallFlowFixture.h"

using namespace installtest;
using downloader::StandardItem;

namespace
{
// Adds an item factory and a watcher to the shared install-flow fixture; every item made here
// registers that watcher.
struct StandardItemInstallTest : InstallFlowTest
{
    /** The demo catalogue's Ondine Synth, fetched from `url`. */
    std::unique_ptr<StandardItem> makeItem (const juce::String& url,
                                            const juce::String& installerName = "OndineSynth-2.3.0.pkg",
                                            bool privateDownload = true, const juce::String& sessionCookie = {})
    {
        // An explicit session cookie replaces the fixture's; the expired-session case uses this to
        // send a cookie that gets a web page back.
        auto item = std::make_unique<StandardItem> (email, sessionCookie.isNotEmpty() ? sessionCookie : cookie, "");
        item->id = "tvx-ondine";
        item->name = "Ondine Synth";
        item->downloadUrl = juce::URL (url);
        item->installerName = installerName;
        item->privateDownload = privateDownload;
        item->owned = true;
        item->siteHostName = "www.tarvexsoftware.com";
        // The check looks for a plug-in with version bounds 2.0.0 and 3.0.0, so a served package
        // of version 2.3.0 makes the item count as installed.
        item->installChecker = std::make_unique<downloader::InstallChecker>();
        item->installChecker->add (std::make_unique<downloader::PluginInstallCheck> (
            "Ondine", "", downloader::VersionNumber ("2.0.0"), downloader::VersionNumber ("3.0.0")));
        item->addListener (&watcher);
        return item;
    }

    /** Pumps until the item has ended every piece of work and its last update has been delivered. */
    static bool runUntilIdle (StandardItem& item, int timeoutMs = 30000)
    {
        // The pending-update test keeps the wait going after the flags drop, until the last
        // listener update has been delivered, so later checks do not race it.
        return testutils::pumpUntil (
            [&] { return !item.active && !item.downloading && !item.installing && !item.isUpdatePending(); },
            timeoutMs);
    }

    void expectIdleAndClean (StandardItem& item)
    {
        // The shared end state: every flag is down, the log shows the active flag cleared, no
        // temporary download is left, and the watcher and notifier were called on the message
        // thread.
        EXPECT_FALSE (item.active);
        EXPECT_FALSE (item.downloading);
        EXPECT_FALSE (item.installing);
        EXPECT_TRUE (logger.has ("Clearing active flag for Ondine Synth")) << logger.all();
        EXPECT_TRUE (leftoverDownloads().isEmpty()) << leftoverDownloads()[0].getFullPathName();
        EXPECT_TRUE (watcher.onMessageThread);
        EXPECT_TRUE (notifier.onMessageThread);
        EXPECT_GT (watcher.calls, 0);
    }

    ItemWatcher watcher;
};

juce::MemoryBlock bytes (size_t size, char value)
{
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) value);
    return block;
}
} // namespace

//==============================================================================
TEST_F (StandardItemInstallTest, PrivateProductInstallsThroughTheHelperAndEndsIdle)
{
    // servePackage returns the package bytes, so the reported total can be compared with their
    // exact size.
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    connectHelper();
    const auto url = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    auto item = makeItem (url);
    ASSERT_FALSE (item->isInstalled());

    ASSERT_TRUE (item->install().wasOk());
    EXPECT_TRUE (item->active);
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    // Installed under the root, in the catalogue's version; the row saw every stage.
    EXPECT_TRUE (installedBundlePlist ("Ondine").existsAsFile());
    EXPECT_TRUE (item->isInstalled());
    EXPECT_EQ (item->getInstalledVersion().toString(), "2.3.0");
    EXPECT_TRUE (watcher.sawDownloading);
    EXPECT_TRUE (watcher.sawInstalling);
    EXPECT_GT (item->bytesDownloaded.load(), 0); // the task's last report comes before its last block
    EXPECT_EQ (item->totalBytes.load(), package.getSize());

    expectIdleAndClean (*item);
    EXPECT_TRUE (stagedFiles().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    EXPECT_TRUE (analytics.named ("error").isEmpty()) << analytics.get().joinIntoString ("\n");

    // The private download carried the account, exactly: e-mail then cookie.
    const auto requests = service.getRequestLog();
    ASSERT_EQ (requests.size(), 1u);
    ASSERT_EQ (requests[0].query.size(), 2u);
    EXPECT_EQ (requests[0].query[0], (devservice::Field { "email", email.toStdString() }));
    EXPECT_EQ (requests[0].query[1], (devservice::Field { "cookie", cookie.toStdString() }));

    // The road, in order; the cookie never reaches the log.
    const auto staged = platform::Paths::stagingFolder().getChildFile ("OndineSynth-2.3.0.pkg").getFullPathName();
    // These are prefixes only, since lines go on with sizes, paths or status text.
    const juce::StringArray expected {
        "Downloading Ondine Synth from " + url + " to " + platform::Paths::cacheFolder().getFullPathName(),
        "Finished downloading " + url + " successfully status code 200",
        "Validating downloaded file: " + platform::Paths::cacheFolder().getFullPathName(),
        "Installer staged at: " + staged,
        "Started installer for Ondine Synth",
        "Installation completed: ",
        "Clearing active flag for Ondine Synth"
    };
    const auto lines = logger.get();
    int at = 0;

    // Each prefix is searched for from where the previous one was found, so the lines must appear
    // in this order; reaching the end means a line is missing or out of place.
    for (auto& start : expected)
    {
        while (at < lines.size() && !lines[at].startsWith (start))
            ++at;

        EXPECT_LT (at, lines.size()) << "missing or out of order: " << start << "\n" << logger.all();
    }

    // The cookie is sent in the request, but no log line may contain it.
    EXPECT_FALSE (logger.all().contains (cookie));
}

//==============================================================================
// Every way a download can come back unusable ends with the item idle, the right box and
// analytics error, nothing staged and no temporary file left.
TEST_F (StandardItemInstallTest, UnusableDownloadsEndIdleWithTheirMessage)
{
    // Tiny.pkg holds 51199 bytes with no HTML, so validation reports it as too small: 51199 / 1024
    // rounds down to 49 KB.
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    serveBytes ("Tiny.pkg", bytes (51199, 0x01));

    // Each case makes its own item and sets its own failures. An empty box title or analytics
    // error means none is expected, and finishedLine is text the download's completion line must
    // contain.
    struct Case
    {
        const char* name;
        std::function<std::unique_ptr<StandardItem> (StandardItemInstallTest&)> make;
        devservice::FailureSwitches failures;
        const char* boxTitle; // empty: no box
        juce::String boxText;
        const char* analyticsError; // empty: none
        const char* finishedLine;
    };

    const auto privateUrl = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    // Nothing is expected to listen on port 1 of the loopback address, so the transfer ends with
    // status code 0.
    const juce::String refusedUrl ("http://127.0.0.1:1/Ondine.pkg");
    // cut drops the transfer after 50000 bytes, forbidden serves the forbidden page, and
    // unavailable forces status 503.
    devservice::FailureSwitches cut, forbidden, unavailable;
    cut.cutAfterBytes = 50000;
    forbidden.page = devservice::FailureSwitches::Page::forbidden;
    unavailable.forcedStatus = 503;

    // The cut transfer is the only case with no box and no analytics error: its log shows status
    // 200, but unsuccessfully. A missing installer name fails only after a successful download,
    // with the generic box.
    const Case cases[] = {
        { "expired session gives a web page",
          [&] (StandardItemInstallTest& t)
          { return t.makeItem (privateUrl, "OndineSynth-2.3.0.pkg", true, "stale-cookie"); },
          {},
          "Download Error",
          "The server returned an error page instead of the installer. Your session may have expired - please try "
          "logging in again.",
          "error: Download returned HTML instead of installer - Ondine Synth",
          "successfully status code 200" },
        { "too small",
          [&] (StandardItemInstallTest& t) { return t.makeItem (t.fileUrl ("public", "Tiny.pkg"), "Tiny.pkg", false); },
          {},
          "Download Error",
          "The downloaded file is too small to be a valid installer (49 KB). Please try again.",
          "error: Download too small - Ondine Synth size: 51199",
          "successfully status code 200" },
        { "missing file",
          [&] (StandardItemInstallTest& t)
          { return t.makeItem (t.fileUrl ("public", "Missing.pkg"), "Missing.pkg", false); },
          {},
          "Download failed",
          "The download failed.  Please try again later or contact support. Error code: 404",
          "error: Download failed - Error code: 404",
          "status code 404" },
        { "forbidden page", [&] (StandardItemInstallTest& t) { return t.makeItem (privateUrl); }, forbidden,
          "Download failed", "The download failed.  Please try again later or contact support. Error code: 403",
          "error: Download failed - Error code: 403", "status code 403" },
        { "service unavailable", [&] (StandardItemInstallTest& t) { return t.makeItem (privateUrl); }, unavailable,
          "Download failed", "The download failed.  Please try again later or contact support. Error code: 503",
          "error: Download failed - Error code: 503", "status code 503" },
        { "cut off midway", [&] (StandardItemInstallTest& t) { return t.makeItem (privateUrl); }, cut, "", "", "",
          "unsuccessfully status code 200" },
        { "nothing listens", [&] (StandardItemInstallTest& t) { return t.makeItem (refusedUrl, "Ondine.pkg", false); },
          {}, "Install failed", "Failed to start download from '" + refusedUrl + "' for Ondine Synth",
          "error: Install failed - Failed to start download from 'http://127.0.0.1:1/Ondine.pkg' for Ondine Synth",
          "unsuccessfully status code 0" },
        { "no installer name",
          [&] (StandardItemInstallTest& t) { return t.makeItem (privateUrl, ""); },
          {},
          "Tarvex Software Manager",
          "Unexpected error downloading Ondine Synth",
          "error: Unexpected error downloading - Ondine Synth",
          "successfully status code 200" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Failures persist until they are replaced, so every case sets its own, even when it sets
        // none.
        service.setFailures (c.failures);
        notifier.boxes.clear();
        // Resetting the watcher clears the call count and thread flags left by the previous case.
        watcher = {};
        const auto errorsBefore = analytics.named ("error").size();
        // Log lines and analytics errors from earlier cases are skipped by remembering how many
        // existed before.
        const auto logStart = logger.get().size();

        auto item = c.make (*this);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        juce::StringArray lines (logger.get());
        lines.removeRange (0, logStart);
        EXPECT_TRUE (lines.joinIntoString ("\n").contains (c.finishedLine)) << lines.joinIntoString ("\n");

        if (juce::String (c.boxTitle).isEmpty())
        {
            EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
        }
        else
        {
            ASSERT_EQ (notifier.boxes.size(), 1u);
            EXPECT_EQ (notifier.boxes[0].title, c.boxTitle);
            EXPECT_EQ (notifier.boxes[0].message, c.boxText);
        }

        auto errors = analytics.named ("error");
        errors.removeRange (0, errorsBefore);

        if (juce::String (c.analyticsError).isEmpty())
            EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
        else
            EXPECT_EQ (errors, juce::StringArray (c.analyticsError));

        expectIdleAndClean (*item);
        EXPECT_TRUE (stagedFiles().isEmpty());
        // Whatever the failure, the installer never starts and the item does not count as
        // installed.
        EXPECT_FALSE (lines.contains ("Started installer for Ondine Synth"));
        EXPECT_FALSE (item->isInstalled());
    }
}

// No file can receive the download (the cache folder's place is taken by a file): no task, and
// the failure names the stored address without the account's parameters.
TEST_F (StandardItemInstallTest, DownloadThatCannotStartFailsWithoutTheAccountInItsMessage)
{
    // A plain file stands where the cache folder would go, so no file can receive the download;
    // XDG_CACHE_HOME sets that folder here.
    const auto blocked = system.home.folder.getChildFile ("blocked-cache");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    ::setenv ("XDG_CACHE_HOME", blocked.getFullPathName().toRawUTF8(), 1);

    const auto url = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    auto item = makeItem (url);
    // The environment is restored right after install(), since only starting the download needs
    // the blocked folder.
    const auto result = item->install();
    ::unsetenv ("XDG_CACHE_HOME");

    // The message shows the address as given to makeItem, without the e-mail and cookie the
    // request would carry.
    EXPECT_EQ (result.getErrorMessage(), "Failed to start download from '" + url + "' for Ondine Synth");
    EXPECT_FALSE (item->active);
    EXPECT_FALSE (item->downloading);
    // The failure is reported at once: no request reaches the service, and neither flag stays
    // raised.
    EXPECT_TRUE (service.getRequestLog().empty());
    // uninstall is not supported for this item.
    EXPECT_EQ (item->uninstall().getErrorMessage(), "Not implemented");
}

// A server that takes the connection and never answers holds up neither the caller nor a
// cancel: the item stays downloading, and cancelling ends it with nothing left behind.
TEST_F (StandardItemInstallTest, AServerThatNeverAnswersHoldsNothingUp)
{
    devservice::FailureSwitches silent;
    // A ten-minute delay outlasts every wait in the test, so only cancelling can end the download.
    silent.delayMs = 600000;
    service.setFailures (silent);
    auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));

    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return ! service.getRequestLog().empty(); }, 10000));
    // Letting 200 ms pass shows that install() returned at once while the item is still
    // downloading.
    testutils::pumpUntil ([] { return false; }, 200);
    EXPECT_TRUE (item->active);
    EXPECT_TRUE (item->downloading);

    item->cancelDownload();
    ASSERT_TRUE (runUntilIdle (*item));
    EXPECT_TRUE (leftoverDownloads().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty());
    service.setFailures ({});
}

//==============================================================================
// A second install() midway replaces the transfer and its temporary file; cancelling the
// second midway leaves the item idle with nothing downloaded, staged or reported.
TEST_F (StandardItemInstallTest, RestartAndCancelMidwayLeaveNothingBehind)
{
    // 96 MiB of seeded random bytes make the transfer long enough for progress updates midway, and
    // identical on every run.
    juce::MemoryBlock big (96 * 1024 * 1024);
    juce::Random random (42);
    random.fillBitsRandomly (big.getData(), big.getSize());
    serveBytes ("Big.pkg", big);
    auto item = makeItem (fileUrl ("public", "Big.pkg"), "Big.pkg", false);

    juce::File firstTemporary;
    bool restarted = false, cancelled = false;
    juce::int64 bytesAtCancel = 0, totalAtCancel = 0;

    // The first progress update restarts the install mid-download and remembers the first
    // temporary file. The next update cancels the second transfer and records how far it had got.
    watcher.onChange = [&] (downloader::Item& changed)
    {
        if (!changed.downloading || changed.bytesDownloaded <= 0)
            return;

        if (!restarted)
        {
            restarted = true;
            firstTemporary = leftoverDownloads()[0];
            EXPECT_TRUE (item->install().wasOk());
        }
        else if (!cancelled)
        {
            cancelled = true;
            bytesAtCancel = changed.bytesDownloaded;
            totalAtCancel = changed.totalBytes;
            item->cancelDownload();
        }
    };

    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return cancelled; }, 30000));
    ASSERT_TRUE (runUntilIdle (*item));
    // A further 300 ms lets any late update or file removal show up before the checks.
    testutils::pumpUntil ([] { return false; }, 300);

    // Fewer bytes than the total shows the cancel came midway, and the absence of a validation
    // line shows neither transfer finished.
    EXPECT_LT (bytesAtCancel, totalAtCancel);
    EXPECT_FALSE (firstTemporary.exists());
    EXPECT_FALSE (item->active);
    EXPECT_FALSE (item->downloading);
    EXPECT_TRUE (leftoverDownloads().isEmpty());
    EXPECT_TRUE (stagedFiles().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty());
    EXPECT_FALSE (logger.has ("Validating downloaded file: "));
    // Two download starts: the first install() and the restart.
    EXPECT_EQ (logger.count ("Downloading Ondine Synth from "), 2);
    EXPECT_TRUE (watcher.onMessageThread);

    // Cancelling an idle item changes nothing.
    const auto calls = watcher.calls;
    item->cancelDownload();
    testutils::pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (watcher.calls, calls);
    EXPECT_FALSE (item->active);
}

//==============================================================================
// The helper refuses a package that is not signed: the box offers the manual downloads page,
// which opens only through its own button; the staged package stays for the next attempt.
TEST_F (StandardItemInstallTest, RefusedPackageShowsTheInstallationErrorAndKeepsTheStagedFile)
{
    // 200000 random bytes are past the 100000-byte HTML limit and reach the helper, which refuses
    // them.
    juce::MemoryBlock junk (200000);
    juce::Random (7).fillBitsRandomly (junk.getData(), junk.getSize());
    serveBytes ("OndineSynth-2.3.0.pkg", junk);
    connectHelper();
    const auto downloadsPage = downloader::Configuration().getSiteUrl() + "/downloads";

    for (const bool pressManualDownloads : { false, true })
    {
        SCOPED_TRACE (pressManualDownloads ? "Manual Downloads" : "OK");
        notifier.boxes.clear();
        notifier.opened.clear();
        // The notifier presses the second button only in the second round, and the downloads page
        // must open only then.
        notifier.pressSecondButton = pressManualDownloads;

        auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        ASSERT_EQ (notifier.boxes.size(), 1u);
        const auto& box = notifier.boxes[0];
        // The helper's details are cut out of the message and then used to check the full text and
        // the analytics entry; they must begin with "1; ".
        const auto details = box.message.fromFirstOccurrenceOf ("Details: ", false, false);
        EXPECT_TRUE (details.startsWith ("1; ")) << details;
        EXPECT_EQ (box.title, "Installation Error");
        EXPECT_EQ (box.message,
                   "Helper app reports code signing, download or installer error. Please contact support if this "
                   "doesn't resolve on a second attempt. You can manually download individual installers from "
                   "www.tarvexsoftware.com if you need to. \n\nDetails: " +
                       details);
        EXPECT_EQ (box.buttons, juce::StringArray ("OK", "Manual Downloads"));
        EXPECT_EQ (notifier.opened, pressManualDownloads ? juce::StringArray (downloadsPage) : juce::StringArray());
        EXPECT_TRUE (analytics.named ("error").contains ("error: Installation Error from Helper - " + details +
                                                         " when installing Ondine Synth"));

        expectIdleAndClean (*item);
        EXPECT_TRUE (platform::Paths::stagingFolder().getChildFile ("OndineSynth-2.3.0.pkg").existsAsFile());
        EXPECT_FALSE (item->isInstalled());
    }
}

// The helper dies while it holds the request: the item hears a failed result and is released.
TEST_F (StandardItemInstallTest, HelperKilledMidInstallReleasesTheItemAsFailed)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    connectHelper();
    // SIGSTOP freezes the helper, so the request stays with it while the item reaches installing;
    // SIGKILL then drops the connection.
    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ::kill (helper, SIGSTOP);

    auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return item->installing.load(); }, 30000)) << logger.all();
    ::kill (helper, SIGKILL);
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    ASSERT_EQ (notifier.boxes.size(), 1u);
    EXPECT_EQ (notifier.boxes[0].title, "Installation Error");
    // The box ends with the helper controller's text for an interrupted connection.
    EXPECT_TRUE (
        notifier.boxes[0].message.endsWith ("Details: " + HelperController::lostReplyText (connectionInterrupted)));
    expectIdleAndClean (*item);
    EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
}

// An item destroyed while it waits for the helper, or while it downloads, leaves the helper's
// listeners and stops its transfer; the late answer reaches nobody and nothing is left behind.
TEST_F (StandardItemInstallTest, ItemDestroyedMidwayLeavesTheInstallerAndItsFiles)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    // 64 MiB of zeros keep the second item downloading when it is destroyed.
    juce::MemoryBlock big (64 * 1024 * 1024);
    serveBytes ("Big.pkg", big);
    connectHelper();
    // The frozen helper keeps the first item's request pending while that item is destroyed.
    const auto helper = HelperSystemRoot::helperProcess();
    ::kill (helper, SIGSTOP);

    auto installing = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
    ASSERT_TRUE (installing->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return installing->installing.load(); }, 30000)) << logger.all();
    installing.reset();

    auto downloading = makeItem (fileUrl ("public", "Big.pkg"), "Big.pkg", false);
    ASSERT_TRUE (downloading->install().wasOk());
    downloading.reset();
    // Destroying the downloading item right after install() must already have removed its
    // temporary file.
    EXPECT_TRUE (leftoverDownloads().isEmpty());

    ::kill (helper, SIGCONT);
    // Once resumed, the helper finishes the first request: the log and the installed bundle show
    // it, and no box appears because the item is gone.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return logger.has ("Installation completed: "); }, 30000)) << logger.all();
    testutils::pumpUntil ([] { return false; }, 200);
    EXPECT_TRUE (notifier.boxes.empty());
    EXPECT_TRUE (installedBundlePlist ("Ondine").existsAsFile());
}

//==============================================================================
// Staging that cannot happen, and a helper that is not there, end the item idle with their box.
TEST_F (StandardItemInstallTest, StagingAndHelperFailuresEndIdleWithTheirBox)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    servePackage ("evil.pkg", "Evil", "1.0.0");
    const auto staging = platform::Paths::stagingFolder();
    const auto cache = platform::Paths::cacheFolder().getFullPathName();

    struct Case
    {
        const char* name;
        std::function<void()> prepare;
        juce::String installerName, url;
        juce::String boxTitle, boxStart, analyticsStart;
    };

    // Cases run in order on the same staging folder. The first puts a file in its place; the
    // second swaps that for a folder holding a directory with the installer's name; the third
    // removes the staging folder again.
    const Case cases[] = {
        { "staging folder cannot be created", [&] { (void) staging.replaceWithText ("in the way"); },
          "OndineSynth-2.3.0.pkg", fileUrl ("private", "OndineSynth-2.3.0.pkg"), "Tarvex Software Manager",
          "Error preparing installer for Ondine Synth: ", "error: Error creating staging folder - " },
        { "neither move nor copy possible",
          [&]
          {
              (void) staging.deleteFile();
              (void) staging.getChildFile ("OndineSynth-2.3.0.pkg/inside").create();
          },
          "OndineSynth-2.3.0.pkg", fileUrl ("private", "OndineSynth-2.3.0.pkg"), "Tarvex Software Manager",
          "Failed to copy " + cache, "error: Error staging installer - Failed to copy " + cache },
        { "installer name leaving the staging folder", [&] { (void) staging.deleteRecursively(); }, "../evil.pkg",
          fileUrl ("private", "evil.pkg"), "Tarvex Software Manager", "Error preparing installer for Ondine Synth",
          "error: Error staging installer - Refused installer file name '../evil.pkg'" },
        { "no helper", [&] { useMissingHelper(); }, "OndineSynth-2.3.0.pkg",
          fileUrl ("private", "OndineSynth-2.3.0.pkg"), "Tarvex Software Manager",
          "Error installing Ondine Synth perhaps the helper tool is not installed. Restart the app to reinstall it. If "
          "this "
          "error persists, please contact support@tarvexsoftware.com.",
          "error: Failed to start installer - no helper?" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // prepare runs before the item is made, so the obstacle is already there when staging
        // happens.
        c.prepare();
        notifier.boxes.clear();
        watcher = {};
        const auto errorsBefore = analytics.named ("error").size();

        auto item = makeItem (c.url, c.installerName);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        ASSERT_EQ (notifier.boxes.size(), 1u) << logger.all();
        EXPECT_EQ (notifier.boxes[0].title, c.boxTitle);
        EXPECT_TRUE (notifier.boxes[0].message.startsWith (c.boxStart)) << notifier.boxes[0].message;

        auto errors = analytics.named ("error");
        errors.removeRange (0, errorsBefore);
        ASSERT_FALSE (errors.isEmpty());
        // Only the last new error is compared, since a case may record more than one.
        EXPECT_TRUE (errors[errors.size() - 1].startsWith (c.analyticsStart)) << errors.joinIntoString ("\n");

        expectIdleAndClean (*item);
        EXPECT_FALSE (watcher.sawInstalling);
        // The escaping name must not place evil.pkg in the cache folder.
        EXPECT_FALSE (platform::Paths::cacheFolder().getChildFile ("evil.pkg").exists());
    }

    // Where neither move nor copy works, the log records the failed move, while the box names the
    // failed copy.
    EXPECT_TRUE (logger.has ("Failed to move " + cache)) << logger.all();
}
