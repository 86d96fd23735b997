/*
 * Drives an item through the whole install road, once for each entry of kinds: download from the
 * fixture's service simulator, checks, staging, the helper or the user installer, then the item
 * ending idle. Each TEST_P builds an item with makeItem, calls install(), and pumps the message
 * loop with runUntilIdle. It then checks the boxes and opened pages the notifier recorded,
 * analytics errors, log lines, the service's request log and the files under the temporary system
 * root. Failure switches on the service produce error statuses, cuts, stalls and ignored ranges.
 * Timing given to InstallJob::setTimingForNewJobs reaches only jobs made afterwards, so it is set
 * before the item is made. Looping tests reset the notifier and watcher and take log and analytics
 * offsets first, so each case checks only its own output.
 */
#include "catalogue/InstallerChecksum.h"
#include "catalogue/PluginInstallCheck.h"
#include "catalogue/StandardItem.h"
#include "core/DownloaderConfiguration.h"
#include "install/BetaItem.h"
#include "install/HelperController.h"
#include "install/InstallFlowFixture.h"
#include "install/InstallJob.h"
#include "install/UserInstaller.h"

using namespace installtest;

namespace
{
/** What one kind of item writes, shows and reports on the install road. */
struct Kind
{
    // Also the suffix of every test name, through the name generator given to
    // INSTANTIATE_TEST_SUITE_P, so it must stay a plain identifier of letters, digits and
    // underscores.
    const char* name;
    // Chooses BetaItem over StandardItem in makeItem, and switches the checks that differ between
    // kinds: a beta build never reports isInstalled, has no buttons on its helper error box and
    // gets no receipt.
    bool beta;
    // Put in front of the lines only the item itself logs; empty for a catalogue product, so
    // line() leaves the text unchanged for it. Lines from the shared staging and helper code carry
    // no prefix for either kind.
    const char* logPrefix;
    // The analytics message of a download that ends with an HTTP error status; the cases build
    // "error: <this> - Error code: <status>" from it.
    const char* downloadFailedError;
    // The two kinds differ even in the spacing after the first sentence, so box texts built from
    // this are compared as whole strings.
    const char* downloadFailedText; // before the status code
    // The analytics message when the transfer succeeded but the item has no installer name to
    // stage it under.
    const char* unexpectedError;
    // The analytics message when the helper refuses the package; the test expects it followed by "
    // - ", the reply details and " when installing Ondine Synth".
    const char* helperError;
};

// ValuesIn feeds both entries to every TEST_P, so each case runs as
// BothKinds/InstallRoadTest.<name>/CatalogueProduct and .../BetaBuild.
const Kind kinds[] = {
    { "CatalogueProduct", false, "", "Download failed",
      "The download failed.  Please try again later or contact support. Error code: ", "Unexpected error downloading",
      "Installation Error from Helper" },
    { "BetaBuild", true, "BetaItem: ", "Beta download failed",
      "The download failed. Please try again later or contact support. Error code: ",
      "Unexpected error downloading beta", "Beta Installation Error from Helper" },
};

/** Names the kind in test listings. */
void PrintTo (const Kind& kind, std::ostream* out)
{
    *out << kind.name;
}

/** Every install case, run over a catalogue product and a beta build of Ondine Synth. */
struct InstallRoadTest : InstallFlowTest, testing::WithParamInterface<Kind>
{
    // The parameter of the running instance; GetParam can only be called from a test body or
    // fixture method, which is where every caller of this sits.
    const Kind& kind() const { return GetParam(); }

    /** The item of this test's kind, fetched from `url` and ready to install. A catalogue
        product sends the account only when it is a private download; a beta build always does.
    */
    std::unique_ptr<downloader::Item> makeItem (const juce::String& url,
                                                const juce::String& installerName = "OndineSynth-2.3.0.pkg",
                                                bool privateDownload = true, const juce::String& sessionCookie = {})
    {
        // An explicit cookie lets a case send a stale session; an empty argument falls back to the
        // session the fixture opened in SetUp.
        const auto itemCookie = sessionCookie.isNotEmpty() ? sessionCookie : cookie;
        std::unique_ptr<downloader::Item> item;

        // A beta build takes its account from the constructor alone; privateDownload is not read
        // on this branch, which is why a beta build always sends the account.
        if (kind().beta)
        {
            auto beta = std::make_unique<downloader::BetaItem> ("Ondine Synth", email, itemCookie);
            // Version, address and installer name stand in for what an entry of the beta list
            // would supply.
            beta->version = "2.3.0";
            beta->downloadUrl = url;
            beta->installerName = installerName;
            item = std::move (beta);
        }
        else
        {
            auto product = std::make_unique<downloader::StandardItem> (email, itemCookie, "");
            // The helper keys its receipt by this id; ProductIsRemovedByTheReceiptOfItsInstall
            // queries and uninstalls under the same string.
            product->id = "tvx-ondine";
            product->name = "Ondine Synth";
            product->downloadUrl = juce::URL (url);
            product->installerName = installerName;
            // Only a private download has the e-mail and cookie added as query fields, in that
            // order, as InstallsThroughTheHelperAndEndsIdle checks against the request log.
            product->privateDownload = privateDownload;
            product->owned = true;
            product->siteHostName = "www.tarvexsoftware.com";
            // The install check decides isInstalled for a catalogue product: it looks for an
            // Ondine plug-in with a version bounded by 2.0.0 and 3.0.0, which the served 2.3.0
            // bundle meets once installed.
            product->installChecker = std::make_unique<downloader::InstallChecker>();
            product->installChecker->add (std::make_unique<downloader::PluginInstallCheck> (
                "Ondine", "", downloader::VersionNumber ("2.0.0"), downloader::VersionNumber ("3.0.0")));
            item = std::move (product);
        }

        // Without this attachment install() has nothing to run and fails with "No install road for
        // ...", as EachKindKeepsItsOwnRules shows; the notifier records boxes and opened pages
        // instead of showing windows.
        downloader::InstallJob::attachTo (*item, notifier);
        // The watcher is a fixture member and outlives each item; looping tests reset it with
        // watcher = {} before they make the next item, which also drops any onChange callback.
        item->addListener (&watcher);
        return item;
    }

    // With the catalogue product's empty prefix the same expected strings serve both kinds.
    juce::String line (const juce::String& text) const { return kind().logPrefix + text; }

    /** Gives `item` the vendor's checksum and size, as the catalogue or the beta list would. */
    static void setChecksum (downloader::Item& item, const juce::String& sha256, juce::int64 size)
    {
        // The checksum and size fields live on the two concrete classes rather than on Item, hence
        // the casts; an item of any other class is left without them.
        if (auto* beta = dynamic_cast<downloader::BetaItem*> (&item))
        {
            beta->installerSha256 = sha256;
            beta->installerSize = size;
        }
        else if (auto* product = dynamic_cast<downloader::StandardItem*> (&item))
        {
            product->installerSha256 = sha256;
            product->installerSize = size;
        }
    }

    /** A private Ondine Synth item that carries the checksum and size of `package`. */
    std::unique_ptr<downloader::Item> makeVerifiedItem (const juce::File& package)
    {
        // The installer name is the served file's own name, so the staged file and the download
        // address agree.
        auto item = makeItem (fileUrl ("private", package.getFileName()), package.getFileName());
        // The checksum is taken from the package on disk, the same bytes the service sends, so an
        // undisturbed download matches both checksum and size.
        setChecksum (*item, downloader::InstallerChecksum::sha256OfFile (package), package.getSize());
        return item;
    }

    /** Pumps until the item has ended every piece of work and its last update has been delivered. */
    static bool runUntilIdle (downloader::Item& item, int timeoutMs = 30000)
    {
        // Waiting on isUpdatePending as well as the three flags lets the last status notification
        // reach the watcher before the test inspects it; the flags alone can clear first.
        return testutils::pumpUntil (
            [&] { return !item.active && !item.downloading && !item.installing && !item.isUpdatePending(); },
            timeoutMs);
    }

    // The checks every finished case shares: flags cleared, the clearing line logged, no temporary
    // or partial download left, and every listener and notifier call made on the message thread.
    void expectIdleAndClean (downloader::Item& item)
    {
        EXPECT_FALSE (item.active);
        EXPECT_FALSE (item.downloading);
        EXPECT_FALSE (item.installing);
        EXPECT_TRUE (logger.has (line ("Clearing active flag for Ondine Synth"))) << logger.all();

        if (kind().beta)
        {
            // has() matches line starts, so for a beta build this passes only when every clearing
            // line carries the "BetaItem: " prefix.
            EXPECT_FALSE (logger.has ("Clearing active flag for"));
        }

        // Array::operator[] returns a default File when the index is out of range, so the streamed
        // path is only meaningful when the array is not empty, that is when the check fails.
        EXPECT_TRUE (leftoverDownloads().isEmpty()) << leftoverDownloads()[0].getFullPathName();
        EXPECT_TRUE (partialDownloads().isEmpty()) << partialDownloads()[0].getFullPathName();
        EXPECT_TRUE (watcher.onMessageThread);
        EXPECT_TRUE (notifier.onMessageThread);
        // At least one status change must have arrived, or the message-thread flag of the watcher
        // would hold without having been tested.
        EXPECT_GT (watcher.calls, 0);
    }

    // Reset by assignment between cases in looping tests, which clears its counters, flags and
    // onChange callback together.
    ItemWatcher watcher;
};

// Fills the block with one repeated byte; 51199 bytes of 0x01 make Tiny.pkg, shown in its box as
// "49 KB", so the size is rounded down to whole kilobytes.
juce::MemoryBlock bytes (size_t size, char value)
{
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) value);
    return block;
}

// Seeded, so a given seed yields the same bytes in every run; such content is neither a web page
// nor a signed package, and the helper refuses it.
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock block (size);
    juce::Random (seed).fillBitsRandomly (block.getData(), block.getSize());
    return block;
}
} // namespace

// The name generator gives each instantiation the kind's name, the same text PrintTo writes into
// test listings.
INSTANTIATE_TEST_SUITE_P (BothKinds, InstallRoadTest, testing::ValuesIn (kinds),
                          [] (const testing::TestParamInfo<Kind>& info) { return std::string (info.param.name); });

//==============================================================================
TEST_P (InstallRoadTest, InstallsThroughTheHelperAndEndsIdle)
{
    // Built and signed with the development certificates by the fixture, and served before the
    // helper is connected.
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    // Returns only once the shared installer reports connected, waiting up to 20 seconds, with the
    // log streamed on failure.
    connectHelper();
    const auto url = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    auto item = makeItem (url);
    // Nothing lies under the fresh system root yet, so the install check must first report the
    // product missing.
    ASSERT_FALSE (item->isInstalled());

    // install() only starts the work: it returns ok at once and leaves the item active while the
    // download runs in the background.
    ASSERT_TRUE (item->install().wasOk());
    EXPECT_TRUE (item->active);
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    // Installed under the root, in the served version; the row saw every stage.
    EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.0</string>"));
    EXPECT_EQ (item->isInstalled(), !kind().beta); // a beta build never says so
    EXPECT_TRUE (watcher.sawDownloading);
    EXPECT_TRUE (watcher.sawInstalling);
    EXPECT_GT (item->bytesDownloaded.load(), 0); // the task's last report comes before its last block
    // The total comes from the response and must equal the built package's size on disk.
    EXPECT_EQ (item->totalBytes.load(), package.getSize());

    expectIdleAndClean (*item);
    EXPECT_TRUE (stagedFiles().isEmpty());
    // A successful install shows no box of any kind.
    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    EXPECT_TRUE (analytics.named ("error").isEmpty()) << analytics.get().joinIntoString ("\n");

    // The private download carried the account, exactly: e-mail then cookie.
    const auto requests = service.getRequestLog();
    // Exactly one request: the installer was fetched once, with no retry.
    ASSERT_EQ (requests.size(), 1u);
    // Two query fields, the account and nothing more; their order is checked as well as their
    // values.
    ASSERT_EQ (requests[0].query.size(), 2u);
    EXPECT_EQ (requests[0].query[0], (devservice::Field { "email", email.toStdString() }));
    EXPECT_EQ (requests[0].query[1], (devservice::Field { "cookie", cookie.toStdString() }));

    // The road, in order; the cookie never reaches the log.
    const auto staged = platform::Paths::stagingFolder().getChildFile ("OndineSynth-2.3.0.pkg").getFullPathName();
    // Each entry is the start of a line; only the item's own lines go through line(), while
    // staging, validation and helper lines are the same for both kinds.
    const juce::StringArray expected {
        line ("Downloading Ondine Synth from " + url + " to " + platform::Paths::cacheFolder().getFullPathName()),
        line ("Finished downloading " + url + " successfully status code 200"),
        "Validating downloaded file: " + platform::Paths::cacheFolder().getFullPathName(),
        "Installer staged at: " + staged,
        "Started installer for Ondine Synth",
        "Installation completed: ",
        line ("Clearing active flag for Ondine Synth")
    };
    const auto lines = logger.get();
    // The scan never moves back, so each expected line must come after the one before it; a
    // missing line leaves at equal to lines.size(), and every later expectation fails with it.
    int at = 0;

    for (auto& start : expected)
    {
        while (at < lines.size() && !lines[at].startsWith (start))
            ++at;

        EXPECT_LT (at, lines.size()) << "missing or out of order: " << start << "\n" << logger.all();
    }

    // The logged download line uses the stored address, without the query fields, so the cookie
    // appears in no line.
    EXPECT_FALSE (logger.all().contains (cookie));
}

//==============================================================================
// Every way a download can come back unusable ends with the item idle, the right box and
// analytics error, nothing staged and no temporary file left.
TEST_P (InstallRoadTest, UnusableDownloadsEndIdleWithTheirMessage)
{
    // The private package serves most cases; Tiny.pkg is one byte under 51200 bytes and is refused
    // as too small after it arrives.
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    serveBytes ("Tiny.pkg", bytes (51199, 0x01));

    struct Case
    {
        const char* name;
        // Builds the item inside the loop, after the case's failure switches have been applied to
        // the service.
        std::function<std::unique_ptr<downloader::Item> (InstallRoadTest&)> make;
        // Applied to the service before the item is made; the empty set serves files normally.
        devservice::FailureSwitches failures;
        juce::String boxTitle; // empty: no box
        juce::String boxText;
        juce::String analyticsError; // empty: none
        // A substring of the item's finished line: "successfully status code 200" for bodies that
        // arrived but were refused, otherwise the failing status or "unsuccessfully".
        const char* finishedLine;
    };

    const auto privateUrl = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    // Port 1 on the loopback address has nothing listening, so the connection is refused and the
    // finished line reports status code 0.
    const juce::String refusedUrl ("http://127.0.0.1:1/Ondine.pkg");
    devservice::FailureSwitches cut, forbidden, unavailable;
    // Cuts every response after 50000 bytes, not just the first, so each retry breaks too and the
    // item ends with the broke-off message.
    cut.cutAfterBytes = 50000;
    forbidden.page = devservice::FailureSwitches::Page::forbidden;
    unavailable.forcedStatus = 503;
    const juce::String failedText (kind().downloadFailedText);
    // For a catalogue product this makes "error: Download failed - Error code: ", to which each
    // status case appends its code, for example 404.
    const auto failedError = "error: " + juce::String (kind().downloadFailedError) + " - Error code: ";

    // Status cases build their box text from the kind's downloadFailedText plus the code, for
    // example failedText + "403"; the other cases give their messages in full.
    const Case cases[] = {
        { "expired session gives a web page",
          [&] (InstallRoadTest& t) { return t.makeItem (privateUrl, "OndineSynth-2.3.0.pkg", true, "stale-cookie"); },
          {},
          "Download Error",
          "The server returned an error page instead of the installer. Your session may have expired - please try "
          "logging in again.",
          "error: Download returned HTML instead of installer - Ondine Synth",
          "successfully status code 200" },
        { "too small",
          [&] (InstallRoadTest& t) { return t.makeItem (t.fileUrl ("public", "Tiny.pkg"), "Tiny.pkg", false); },
          {},
          "Download Error",
          "The downloaded file is too small to be a valid installer (49 KB). Please try again.",
          "error: Download too small - Ondine Synth size: 51199",
          "successfully status code 200" },
        { "missing file",
          [&] (InstallRoadTest& t) { return t.makeItem (t.fileUrl ("public", "Missing.pkg"), "Missing.pkg", false); },
          {},
          "Download failed",
          failedText + "404",
          failedError + "404",
          "status code 404" },
        { "forbidden page", [&] (InstallRoadTest& t) { return t.makeItem (privateUrl); }, forbidden, "Download failed",
          failedText + "403", failedError + "403", "status code 403" },
        { "service unavailable", [&] (InstallRoadTest& t) { return t.makeItem (privateUrl); }, unavailable,
          "Download failed", failedText + "503", failedError + "503", "status code 503" },
        { "cut off midway", [&] (InstallRoadTest& t) { return t.makeItem (privateUrl); }, cut, "Download failed",
          "The download of Ondine Synth broke off before it was complete. Please check your connection and try "
          "again.",
          "error: " + juce::String (kind().downloadFailedError) + " - Download broke off after ",
          "unsuccessfully status code 200" },
        { "nothing listens",
          [&] (InstallRoadTest& t) { return t.makeItem (refusedUrl, "Ondine.pkg", false); },
          {},
          "Install failed",
          "Failed to start download from '" + refusedUrl + "' for Ondine Synth",
          "error: Install failed - Failed to start download from 'http://127.0.0.1:1/Ondine.pkg' for Ondine Synth",
          "unsuccessfully status code 0" },
        { "no installer name",
          [&] (InstallRoadTest& t) { return t.makeItem (privateUrl, ""); },
          {},
          "Tarvex Software Manager",
          "Unexpected error downloading Ondine Synth",
          "error: " + juce::String (kind().unexpectedError) + " - Ondine Synth",
          "successfully status code 200" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Every case sets its switches, the empty set included, so nothing from the previous case
        // carries over.
        service.setFailures (c.failures);
        notifier.boxes.clear();
        watcher = {};
        // Both offsets are taken before the item exists, so the removeRange calls below leave only
        // this case's log lines and analytics errors.
        const auto errorsBefore = analytics.named ("error").size();
        const auto logStart = logger.get().size();

        auto item = c.make (*this);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        juce::StringArray lines (logger.get());
        lines.removeRange (0, logStart);
        // Only lines logged since the case began are searched, so a finished line from an earlier
        // case cannot satisfy this one.
        EXPECT_TRUE (lines.joinIntoString ("\n").contains (c.finishedLine)) << lines.joinIntoString ("\n");

        if (c.boxTitle.isEmpty())
        {
            EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
        }
        else
        {
            // Each of these failures shows exactly one box; its title carries the product name
            // besides its base, so baseTitle and names() check the two parts separately.
            ASSERT_EQ (notifier.boxes.size(), 1u);
            EXPECT_EQ (notifier.boxes[0].baseTitle(), c.boxTitle);
            EXPECT_TRUE (notifier.boxes[0].names ("Ondine Synth")) << notifier.boxes[0].title;
            EXPECT_EQ (notifier.boxes[0].message, c.boxText);
            // These download boxes offer no buttons, so the notifier has nothing to press.
            EXPECT_TRUE (notifier.boxes[0].buttons.isEmpty());
        }

        auto errors = analytics.named ("error");
        errors.removeRange (0, errorsBefore);

        // The broke-off error ends with a byte count that depends on timing, so that case, the
        // only one ending in "after ", is matched by its start and the others exactly.
        if (c.analyticsError.isEmpty())
            EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
        else if (c.analyticsError.endsWith ("after "))
            EXPECT_TRUE (errors.size() == 1 && errors[0].startsWith (c.analyticsError)) << errors.joinIntoString ("\n");
        else
            EXPECT_EQ (errors, juce::StringArray (c.analyticsError));

        // Whatever the failure, the item must end idle, with nothing staged, no installer started
        // and no bundle under the root.
        expectIdleAndClean (*item);
        EXPECT_TRUE (stagedFiles().isEmpty());
        EXPECT_FALSE (lines.contains ("Started installer for Ondine Synth"));
        EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
    }
}

// No file can receive the download (the cache folder's place is taken by a file): no task, and
// the failure names the stored address without the account's parameters.
TEST_P (InstallRoadTest, DownloadThatCannotStartFailsWithoutTheAccountInItsMessage)
{
    // A plain file where the cache folder would be placed, so no temporary download file can be
    // created under it.
    const auto blocked = system.home.folder.getChildFile ("blocked-cache");
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    ::setenv ("XDG_CACHE_HOME", blocked.getFullPathName().toRawUTF8(), 1);

    const auto url = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    auto item = makeItem (url);
    // The failure comes back from install() itself rather than as a box later, because no transfer
    // was ever started.
    const auto result = item->install();
    ::unsetenv ("XDG_CACHE_HOME");

    // The message names the stored address, without the e-mail and cookie a private download adds
    // to its request.
    EXPECT_EQ (result.getErrorMessage(), "Failed to start download from '" + url + "' for Ondine Synth");
    EXPECT_FALSE (item->active);
    EXPECT_FALSE (item->downloading);
    // Not even a request reached the service.
    EXPECT_TRUE (service.getRequestLog().empty());
    EXPECT_TRUE (leftoverDownloads().isEmpty());
}

// A server that takes the connection and never answers holds up neither the caller nor a
// cancel: the item stays downloading, and cancelling ends it with nothing left behind.
TEST_P (InstallRoadTest, AServerThatNeverAnswersHoldsNothingUp)
{
    devservice::FailureSwitches silent;
    // A ten-minute delay before any answer: the request is logged on arrival but never answered
    // while the test runs.
    silent.delayMs = 600000;
    service.setFailures (silent);
    auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));

    ASSERT_TRUE (item->install().wasOk());
    // First the request must reach the service; then another 200 ms of message loop show that
    // neither install() nor the loop was held up.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !service.getRequestLog().empty(); }, 10000));
    // A predicate that never holds makes pumpUntil just run the message loop for the given time.
    testutils::pumpUntil ([] { return false; }, 200);
    EXPECT_TRUE (item->active);
    EXPECT_TRUE (item->downloading);

    // The cancel must end the item without waiting for the silent server; no box is shown for a
    // cancel.
    item->cancelDownload();
    ASSERT_TRUE (runUntilIdle (*item));
    EXPECT_TRUE (leftoverDownloads().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty());
    // Restores normal serving before the fixture stops the service.
    service.setFailures ({});
}

//==============================================================================
// A second install() midway replaces the transfer and its temporary file; cancelling the
// second midway leaves the item idle with nothing downloaded, staged or reported.
TEST_P (InstallRoadTest, RestartAndCancelMidwayLeaveNothingBehind)
{
    // 96 MiB of seeded random bytes, large enough that the transfer is still running when the
    // first progress updates arrive.
    serveBytes ("Big.pkg", randomBytes (96 * 1024 * 1024, 42));
    auto item = makeItem (fileUrl ("public", "Big.pkg"), "Big.pkg", false);

    juce::File firstTemporary;
    bool restarted = false, cancelled = false;
    juce::int64 bytesAtCancel = 0, totalAtCancel = 0;

    // Called from the item's status notifications on the message thread; the first update with
    // bytes received restarts the install, and the first such update of the second transfer
    // cancels it.
    watcher.onChange = [&] (downloader::Item& changed)
    {
        // Updates before any bytes arrive, or after downloading ends, are ignored.
        if (!changed.downloading || changed.bytesDownloaded <= 0)
            return;

        if (!restarted)
        {
            restarted = true;
            // The first transfer's temporary file, taken before the restart so the test can check
            // that the restart removed it.
            firstTemporary = leftoverDownloads()[0];
            // A second install() while downloading replaces the running transfer rather than
            // failing.
            EXPECT_TRUE (item->install().wasOk());
        }
        else if (!cancelled)
        {
            cancelled = true;
            // Recorded at the moment of the cancel to show it came midway, with fewer bytes than
            // the total.
            bytesAtCancel = changed.bytesDownloaded;
            totalAtCancel = changed.totalBytes;
            item->cancelDownload();
        }
    };

    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return cancelled; }, 30000));
    ASSERT_TRUE (runUntilIdle (*item));
    // Another 300 ms lets late updates from either transfer arrive before the checks below.
    testutils::pumpUntil ([] { return false; }, 300);

    EXPECT_LT (bytesAtCancel, totalAtCancel);
    EXPECT_FALSE (firstTemporary.exists());
    EXPECT_FALSE (item->active);
    EXPECT_FALSE (item->downloading);
    EXPECT_TRUE (leftoverDownloads().isEmpty());
    EXPECT_TRUE (stagedFiles().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty());
    // No file was validated, so neither transfer finished.
    EXPECT_FALSE (logger.has ("Validating downloaded file: "));
    // Two downloads were started, one for each install() call.
    EXPECT_EQ (logger.count (line ("Downloading Ondine Synth from ")), 2);
    EXPECT_TRUE (watcher.onMessageThread);

    // Cancelling an idle item changes nothing.
    const auto calls = watcher.calls;
    // Cancelling an idle item must not notify its listeners or set any flag.
    item->cancelDownload();
    testutils::pumpUntil ([] { return false; }, 100);
    EXPECT_EQ (watcher.calls, calls);
    EXPECT_FALSE (item->active);
}

//==============================================================================
// The helper refuses a package that is not signed: a catalogue product's box offers the manual
// downloads page, which opens only through its own button; a beta build's names the support
// address. The staged package stays for the next attempt.
TEST_P (InstallRoadTest, RefusedPackageShowsTheInstallationErrorAndKeepsTheStagedFile)
{
    // Random bytes are not a signed package, so the helper refuses it after download and staging.
    serveBytes ("OndineSynth-2.3.0.pkg", randomBytes (200000, 7));
    connectHelper();
    const auto downloadsPage = downloader::Configuration().getSiteUrl() + "/downloads";
    // A beta build's box has no buttons, so only OK is tried; for a catalogue product the loop
    // runs once pressing OK and once pressing Manual Downloads.
    const auto buttonChoices = kind().beta ? std::vector<bool> { false } : std::vector<bool> { false, true };

    for (const bool pressManualDownloads : buttonChoices)
    {
        SCOPED_TRACE (pressManualDownloads ? "Manual Downloads" : "OK");
        notifier.boxes.clear();
        notifier.opened.clear();
        // Makes the recording notifier answer the box with its second button, the only way the
        // downloads page is opened.
        notifier.pressSecondButton = pressManualDownloads;

        auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        ASSERT_EQ (notifier.boxes.size(), 1u);
        const auto& box = notifier.boxes[0];
        // The details are the helper's reply, taken after "Details: " and starting with its code
        // "1; ".
        const auto details = box.message.fromFirstOccurrenceOf ("Details: ", false, false);
        EXPECT_TRUE (details.startsWith ("1; ")) << details;
        EXPECT_EQ (box.title, "Installation Error: Ondine Synth"); // the reply does not name it

        if (kind().beta)
        {
            EXPECT_EQ (box.message, "Helper app reports code signing, download or installer error. Please contact "
                                    "support@tarvexsoftware.com if this doesn't resolve on a second attempt.\n\n"
                                    "Details: " +
                                        details);
            EXPECT_TRUE (box.buttons.isEmpty());
        }
        else
        {
            EXPECT_EQ (box.message,
                       "Helper app reports code signing, download or installer error. Please contact support if this "
                       "doesn't resolve on a second attempt. You can manually download individual installers from "
                       "www.tarvexsoftware.com if you need to. \n\nDetails: " +
                           details);
            EXPECT_EQ (box.buttons, juce::StringArray ("OK", "Manual Downloads"));
        }

        // The downloads page is opened only when its button was pressed, never by showing the box.
        EXPECT_EQ (notifier.opened, pressManualDownloads ? juce::StringArray (downloadsPage) : juce::StringArray());
        // The analytics error carries the same reply details as the box, followed by the product
        // name.
        EXPECT_TRUE (analytics.named ("error").contains ("error: " + juce::String (kind().helperError) + " - " +
                                                         details + " when installing Ondine Synth"));

        expectIdleAndClean (*item);
        // The staged package stays after the refusal, so the second pass of the loop stages over
        // an existing file.
        EXPECT_TRUE (platform::Paths::stagingFolder().getChildFile ("OndineSynth-2.3.0.pkg").existsAsFile());
        EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
    }
}

// "Install for: only me": the same road, with the helper program run as the user into the user's
// own folders; no helper is installed or asked, and a refused package leaves nothing there either.
TEST_P (InstallRoadTest, InstallsForThisUserAloneWithoutTheHelper)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    serveBytes ("Unsigned-1.0.0.pkg", randomBytes (200000, 3));
    // The user installer runs the built helper program as this user, with the temporary home as
    // its home and the development trust file for the signature check.
    downloader::UserInstaller::setPlacesForNewInstances (
        downloader::UserInstaller::Places { builtTool ("com.tarvex.tarvexhelper"), system.home.folder,
                                            devCertificates().getChildFile ("installer-trust.pem") });
    // A process-wide setting; the ScopeGuard restores "everyone" and the default places even when
    // an ASSERT leaves the test early.
    downloader::PackageInstaller::setInstallFor (downloader::InstallFor::onlyMe);
    const juce::ScopeGuard restore { []
                                     {
                                         downloader::PackageInstaller::setInstallFor (downloader::InstallFor::everyone);
                                         downloader::UserInstaller::setPlacesForNewInstances (std::nullopt);
                                     } };

    auto item = makeVerifiedItem (package);
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    // An install for this user alone lands in the home's .vst3 folder, not under the system root.
    const auto ownBundle = system.home.folder.getChildFile (".vst3/Ondine.vst3/Contents/Info.plist");
    EXPECT_TRUE (ownBundle.loadFileAsString().contains ("<string>2.3.0</string>")) << logger.all();
    EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
    EXPECT_FALSE (platform::Paths::installedHelper().exists()) << "no helper was installed for it";
    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    // lastOutcome records the result for both kinds, even where isInstalled stays false for a beta
    // build.
    EXPECT_EQ (item->lastOutcome.kind, downloader::Item::Outcome::Kind::installed);

    // Only a catalogue product has an install check, so only it can report being installed and
    // where.
    if (!kind().beta)
    {
        EXPECT_TRUE (item->isInstalled());
        EXPECT_EQ (item->getInstalledPlace(), downloader::InstallPlace::currentUser);
    }

    expectIdleAndClean (*item);

    auto refused = makeItem (fileUrl ("private", "Unsigned-1.0.0.pkg"), "Unsigned-1.0.0.pkg");
    ASSERT_TRUE (refused->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*refused)) << logger.all();
    ASSERT_EQ (notifier.boxes.size(), 1u);
    // Reply code 1 with the reason the helper program gives.
    EXPECT_TRUE (notifier.boxes[0].message.endsWith ("Details: 1; Invalid certificate")) << notifier.boxes[0].message;
    // Why, the helper program tells on its standard error, which reaches this log.
    EXPECT_TRUE (logger.contains (
        "Install helper: install for the user refused: the package is not signed by an accepted developer"))
        << logger.all();
    EXPECT_EQ (refused->lastOutcome.kind, downloader::Item::Outcome::Kind::failed);
    // The user's .vst3 folder holds only the first bundle: the refused package added nothing.
    EXPECT_EQ (system.home.folder.getChildFile (".vst3").findChildFiles (juce::File::findFilesAndDirectories, false),
               juce::Array<juce::File> { system.home.folder.getChildFile (".vst3/Ondine.vst3") });
}

// The helper dies while it holds the request: the item hears a failed result and is released.
TEST_P (InstallRoadTest, HelperKilledMidInstallReleasesTheItemAsFailed)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    connectHelper();
    // The helper is frozen with SIGSTOP, so the request is still held there when the item starts
    // installing; SIGKILL then ends the helper while it holds it.
    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ::kill (helper, SIGSTOP);

    auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
    ASSERT_TRUE (item->install().wasOk());
    // installing becomes true once the request has been handed to the frozen helper.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return item->installing.load(); }, 30000)) << logger.all();
    ::kill (helper, SIGKILL);
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    ASSERT_EQ (notifier.boxes.size(), 1u);
    EXPECT_EQ (notifier.boxes[0].baseTitle(), "Installation Error");
    // The details carry the controller's own text for an interrupted connection, since the helper
    // sent no reply.
    EXPECT_TRUE (
        notifier.boxes[0].message.endsWith ("Details: " + HelperController::lostReplyText (connectionInterrupted)));
    expectIdleAndClean (*item);
    EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
}

// An item destroyed while it waits for the helper, or while it downloads, withdraws its request
// and stops its transfer; the late answer reaches nobody and nothing is left behind.
TEST_P (InstallRoadTest, ItemDestroyedMidwayLeavesTheInstallerAndItsFiles)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    // 64 MiB of zeros served publicly, long enough that the item can be destroyed mid-transfer.
    serveBytes ("Big.pkg", juce::MemoryBlock (64 * 1024 * 1024));
    connectHelper();
    // Frozen, so the first item is still waiting for the helper when it is destroyed.
    const auto helper = HelperSystemRoot::helperProcess();
    ::kill (helper, SIGSTOP);

    auto installing = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
    ASSERT_TRUE (installing->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return installing->installing.load(); }, 30000)) << logger.all();
    // Destroying the item while it waits withdraws its request from the installer.
    installing.reset();

    auto downloading = makeItem (fileUrl ("public", "Big.pkg"), "Big.pkg", false);
    ASSERT_TRUE (downloading->install().wasOk());
    // Destroyed right after install() started the transfer; its temporary download must already be
    // gone.
    downloading.reset();
    EXPECT_TRUE (leftoverDownloads().isEmpty());

    ::kill (helper, SIGCONT);
    // Resumed, the helper still completes the install it held; no box appears, because no item is
    // left to hear the answer.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return logger.has ("Installation completed: "); }, 30000)) << logger.all();
    testutils::pumpUntil ([] { return false; }, 200);
    EXPECT_TRUE (notifier.boxes.empty());
    EXPECT_TRUE (installedBundlePlist ("Ondine").existsAsFile());
}

//==============================================================================
// Staging that cannot happen, and a helper that is not there, end the item idle with their box.
TEST_P (InstallRoadTest, StagingAndHelperFailuresEndIdleWithTheirBox)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    // A second package, fetched under the installer name "../evil.pkg", which points out of the
    // staging folder.
    servePackage ("evil.pkg", "Evil", "1.0.0");
    const auto staging = platform::Paths::stagingFolder();
    const auto cache = platform::Paths::cacheFolder().getFullPathName();

    struct Case
    {
        const char* name;
        // Runs before the item is made and blocks what staging or the helper needs; the cases run
        // in order, and each one's preparation removes the previous one's obstacle.
        std::function<void()> prepare;
        juce::String installerName, url;
        juce::String boxTitle, boxStart, analyticsStart;
    };

    // A file in the staging folder's place; then a folder where the staged package would go, so
    // both move and copy fail; then a name leaving the folder; then a helper that cannot be found.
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
          "this error persists, please contact support@tarvexsoftware.com.",
          "error: Failed to start installer - no helper?" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.prepare();
        notifier.boxes.clear();
        watcher = {};
        const auto errorsBefore = analytics.named ("error").size();

        auto item = makeItem (c.url, c.installerName);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        // Each failure shows exactly one box; the log is streamed when it does not.
        ASSERT_EQ (notifier.boxes.size(), 1u) << logger.all();
        EXPECT_EQ (notifier.boxes[0].baseTitle(), c.boxTitle);
        EXPECT_TRUE (notifier.boxes[0].message.startsWith (c.boxStart)) << notifier.boxes[0].message;

        auto errors = analytics.named ("error");
        errors.removeRange (0, errorsBefore);
        ASSERT_FALSE (errors.isEmpty());
        // Only the last analytics error of the case is checked against its expected start.
        EXPECT_TRUE (errors[errors.size() - 1].startsWith (c.analyticsStart)) << errors.joinIntoString ("\n");

        expectIdleAndClean (*item);
        // None of these cases reached the installing stage.
        EXPECT_FALSE (watcher.sawInstalling);
        EXPECT_FALSE (platform::Paths::cacheFolder().getChildFile ("evil.pkg").exists());
    }

    // The "neither move nor copy" case logs its failed move before trying the copy.
    EXPECT_TRUE (logger.has ("Failed to move " + cache)) << logger.all();
}

//==============================================================================
// The vendor's checksum and size decide: a download that matches installs and is kept in the
// cache; a wrong, short, long or changed file is never staged, never reaches the helper, and
// leaves no file behind.
TEST_P (InstallRoadTest, TheVendorsChecksumDecidesWhatReachesTheHelper)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    const auto sha = downloader::InstallerChecksum::sha256OfFile (package);
    const auto size = package.getSize();
    // The same bundle in another version, so its checksum and size differ from the real package's.
    const auto other = servePackage ("other.pkg", "Ondine", "2.3.1");
    const auto otherSha = downloader::InstallerChecksum::sha256OfFile (other);
    connectHelper();

    struct Case
    {
        const char* name;
        juce::String sha256;
        juce::int64 size;
        // An empty problem means the case installs; otherwise it is a substring of the logged
        // reason and of the analytics error.
        const char* problem; // empty: installs
    };

    // "short file" expects one byte more than arrives, "long file" one byte less; a size of -1
    // leaves the size unchecked, so the checksum alone decides.
    const Case cases[] = {
        { "wrong checksum", otherSha, size, "Checksum mismatch for Ondine Synth: expected SHA-256 " },
        { "short file", sha, size + 1, "Size mismatch for Ondine Synth: expected " },
        { "long file", sha, size - 1, "Size mismatch for Ondine Synth: expected " },
        // The catalogue describes another version than the server sends: whichever figure differs first.
        { "changed file (another version behind the address)", otherSha, other.getSize(),
          " mismatch for Ondine Synth: expected " },
        { "matching checksum and size", sha, size, "" },
        { "matching checksum alone", sha, -1, "" },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (void) downloader::InstallerCache::defaultFolder().deleteRecursively();
        notifier.boxes.clear();
        watcher = {};
        // Offsets taken before the item exists, so text and errors below hold only this case's
        // output.
        const auto logStart = logger.get().size();
        const auto errorsBefore = analytics.named ("error").size();
        (void) installedBundlePlist ("Ondine").getParentDirectory().getParentDirectory().deleteRecursively();

        auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
        // The checksum and size are set after makeItem, so each case can give any pair, matching
        // or not.
        setChecksum (*item, c.sha256, c.size);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        juce::StringArray lines (logger.get());
        lines.removeRange (0, logStart);
        const auto text = lines.joinIntoString ("\n");
        auto errors = analytics.named ("error");
        errors.removeRange (0, errorsBefore);

        expectIdleAndClean (*item);
        EXPECT_TRUE (stagedFiles().isEmpty());

        // A matching download installs and is kept in the cache under its checksum with ".pkg"
        // added.
        if (juce::String (c.problem).isEmpty())
        {
            EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
            EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.0</string>"));
            EXPECT_TRUE (text.contains (line ("Kept the verified installer of Ondine Synth in the cache"))) << text;
            EXPECT_EQ (
                cachedInstallers(),
                juce::Array<juce::File> (downloader::InstallerCache::defaultFolder().getChildFile (sha + ".pkg")));
            EXPECT_TRUE (errors.isEmpty()) << errors.joinIntoString ("\n");
            continue;
        }

        ASSERT_EQ (notifier.boxes.size(), 1u);
        // Every mismatch shows the same box; the particular reason appears only in the log and the
        // analytics error.
        EXPECT_EQ (notifier.boxes[0].title, "Download damaged");
        EXPECT_EQ (notifier.boxes[0].message, "The download of Ondine Synth was damaged on the way: it does not match "
                                              "the installer the server describes. Nothing was installed. Please try "
                                              "again.");
        EXPECT_TRUE (text.contains (c.problem)) << text;

        if (juce::String (c.name) == "long file")
        {
            // For a file longer than expected the reason says more bytes came than expected, so
            // the download stopped at the first byte past the expected size.
            EXPECT_TRUE (text.contains ("bytes, got more")) << "stopped at the first byte too many\n" << text;
        }

        ASSERT_EQ (errors.size(), 1);
        EXPECT_TRUE (errors[0].startsWith ("error: Download damaged - ")) << errors[0];
        EXPECT_TRUE (errors[0].contains (c.problem)) << errors[0];
        // The download finished, but was refused before validation, staging and the helper.
        EXPECT_TRUE (text.contains (line ("Finished downloading"))) << text;
        EXPECT_FALSE (text.contains ("Validating downloaded file: "));
        EXPECT_FALSE (text.contains ("Started installer for Ondine Synth"));
        EXPECT_FALSE (watcher.sawInstalling);
        EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
        // A refused download is never kept in the cache.
        EXPECT_TRUE (cachedInstallers().isEmpty());
    }
}

// A connection cut at any point (before the first byte, midway, before the last byte) is tried
// again by itself and continues with a ranged request guarded by the file's ETag; the install
// goes on as if nothing happened.
TEST_P (InstallRoadTest, ACutAtAnyPointResumesAndInstalls)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    const auto size = package.getSize();
    connectHelper();

    // Cuts before the first byte, after one byte, at half and one byte short of the end.
    for (const auto cutAt : { (juce::int64) 0, (juce::int64) 1, size / 2, size - 1 })
    {
        SCOPED_TRACE ("cut after " + juce::String (cutAt) + " of " + juce::String (size) + " bytes");
        (void) downloader::InstallerCache::defaultFolder().deleteRecursively();
        (void) installedBundlePlist ("Ondine").getParentDirectory().getParentDirectory().deleteRecursively();
        notifier.boxes.clear();
        watcher = {};

        devservice::FailureSwitches cut;
        // Only requests under /files/ are affected by the switches.
        cut.pathFilter = "/files/";
        // Cut once: the retry that follows is served in full.
        cut.cutOnceAfterBytes = cutAt;
        service.setFailures (cut);
        // Cleared so the request log holds only this case's requests.
        service.clearRequestLog();

        auto item = makeVerifiedItem (package);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
        service.setFailures ({});

        EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
        EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.0</string>"));
        // The first retry is logged as try 1 of the three pauses in the fixture's timing.
        EXPECT_TRUE (logger.has (line ("Connection dropped while downloading Ondine Synth, resuming (try 1 of 3)")));
        expectIdleAndClean (*item);

        const auto requests = service.getRequestLog();
        // One request that was cut and one that continued it.
        ASSERT_EQ (requests.size(), 2u);
        EXPECT_EQ (requests[0].range, "");

        if (cutAt == 0)
        {
            // Nothing had come, so nothing needs a range.
            EXPECT_EQ (requests[1].range, "");
        }
        else
        {
            // For a cut after one byte the second request asks for "bytes=1-", and carries the
            // validator from the first response.
            EXPECT_EQ (requests[1].range, "bytes=" + std::to_string (cutAt) + "-");
            EXPECT_FALSE (requests[1].ifRange.empty());
        }
    }
}

// What the server does with a ranged request decides how the download continues: a server that
// ignores Range (status 200) and a file that changed behind the same address (another ETag) both
// start the file over instead of appending to it; a connection that keeps dropping ends the item
// with its reason after three new tries.
TEST_P (InstallRoadTest, ServersThatCannotContinueStartOverAndEndlessCutsFail)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    const auto size = package.getSize();
    const auto newer = servePackage ("newer.pkg", "Ondine", "2.3.1");
    connectHelper();

    // The server ignores ranges.
    {
        SCOPED_TRACE ("no ranges");
        devservice::FailureSwitches switches;
        switches.pathFilter = "/files/";
        switches.cutOnceAfterBytes = size / 2;
        // With the range unsupported, the retry starts from zero and rewrites the file instead of
        // appending, so the installed bundle still matches.
        switches.ignoreRange = true;
        service.setFailures (switches);
        service.clearRequestLog();

        auto item = makeVerifiedItem (package);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
        service.setFailures ({});

        EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
        EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.0</string>"));
        const auto requests = service.getRequestLog();
        ASSERT_EQ (requests.size(), 2u);
        EXPECT_EQ (requests[1].range, ""); // no validator was offered, so no range is asked for
        expectIdleAndClean (*item);
    }

    // The file behind the address changes between the cut and the new try.
    {
        SCOPED_TRACE ("changed file");
        (void) downloader::InstallerCache::defaultFolder().deleteRecursively();
        notifier.boxes.clear();
        devservice::FailureSwitches switches;
        switches.pathFilter = "/files/";
        switches.cutOnceAfterBytes = size / 2;
        service.setFailures (switches);
        service.clearRequestLog();

        bool replaced = false;
        // At the first progress update the served file is replaced by the newer package, while the
        // first transfer is still streaming the old bytes.
        watcher.onChange = [&] (downloader::Item& changed)
        {
            if (!replaced && changed.bytesDownloaded > 0)
            {
                replaced = true;
                juce::Thread::sleep (20); // a modification time of its own, so another ETag
                EXPECT_TRUE (newer.copyFileTo (servedPackages.getChildFile ("OndineSynth-2.3.0.pkg")));
            }
        };

        // Slow pauses keep the new try waiting until the file has changed.
        downloader::BackgroundDownload::Timing slow;
        // A two-second pause before the retry gives the replacement time to land before the new
        // try asks with the old validator.
        slow.retryPausesMs = { 2000 };
        downloader::InstallJob::setTimingForNewJobs (slow);

        // The catalogue already describes the new file; the old one is being served when the cut comes.
        auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
        // Checksum and size of the newer package: the finished download must be the newer file
        // entirely, which only a fresh start gives.
        setChecksum (*item, downloader::InstallerChecksum::sha256OfFile (newer), newer.getSize());
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
        service.setFailures ({});

        EXPECT_TRUE (replaced);
        EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
        EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.1</string>"));
        const auto requests = service.getRequestLog();
        ASSERT_EQ (requests.size(), 2u);
        // The retry still asks for the rest; because the validator no longer matches, the whole
        // new file is sent and replaces the half already written.
        EXPECT_EQ (requests[1].range, "bytes=" + std::to_string (size / 2) + "-");
        expectIdleAndClean (*item);
        watcher.onChange = nullptr; // it reads this block's flag
        (void) package.deleteFile();
        ASSERT_TRUE (servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0").existsAsFile());
    }

    // Every try is cut at the same place: three new tries, then the item fails with its reason.
    {
        SCOPED_TRACE ("endless cuts");
        notifier.boxes.clear();
        // Quick pauses again, since the block before left two-second pauses for new jobs.
        downloader::BackgroundDownload::Timing quick;
        quick.retryPausesMs = { 1, 2, 3 };
        downloader::InstallJob::setTimingForNewJobs (quick);
        devservice::FailureSwitches switches;
        switches.pathFilter = "/files/";
        // Every response is cut after 1000 bytes, not just the first, so no try can finish.
        switches.cutAfterBytes = 1000;
        service.setFailures (switches);
        service.clearRequestLog();

        auto item = makeVerifiedItem (servedPackages.getChildFile ("OndineSynth-2.3.0.pkg"));
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
        service.setFailures ({});

        // Four requests: the first try and one retry for each of the three pauses.
        EXPECT_EQ (service.getRequestLog().size(), 4u);
        ASSERT_EQ (notifier.boxes.size(), 1u);
        EXPECT_EQ (notifier.boxes[0].message, "The download of Ondine Synth broke off before it was complete. Please "
                                              "check your connection and try again.");
        // The last retry logs try 3 of 3 before the item gives up.
        EXPECT_TRUE (logger.has (line ("Connection dropped while downloading Ondine Synth, resuming (try 3 of 3)")));
        expectIdleAndClean (*item);
    }
}

// Quitting midway keeps the partial download with its validator; the next install of the
// product, in a new run, asks only for the rest.
TEST_P (InstallRoadTest, APartialDownloadContinuesAfterARestart)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    const auto size = package.getSize();
    connectHelper();

    // The first run: the connection drops midway, and the application quits during the pause.
    downloader::BackgroundDownload::Timing slow;
    // A ten-minute pause keeps the first item waiting to resume, the state in which it is
    // destroyed.
    slow.retryPausesMs = { 600000 };
    downloader::InstallJob::setTimingForNewJobs (slow);
    devservice::FailureSwitches switches;
    switches.pathFilter = "/files/";
    switches.cutOnceAfterBytes = size / 2;
    service.setFailures (switches);

    auto first = makeVerifiedItem (package);
    bool rowSawResuming = false;
    // resuming is set while the item waits out the pause after the cut.
    watcher.onChange = [&] (downloader::Item& changed) { rowSawResuming = rowSawResuming || changed.resuming; };
    ASSERT_TRUE (first->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return rowSawResuming; }, 30000)) << logger.all();
    EXPECT_TRUE (first->downloading); // still downloading while it waits to resume
    // Destroying the item while it waits keeps its partial file and validator for the next run.
    first.reset();

    ASSERT_EQ (partialDownloads().size(), 2); // the bytes and their validator
    service.setFailures ({});
    service.clearRequestLog();

    // The next run.
    downloader::InstallJob::setTimingForNewJobs ({});
    // A new item with default timing, as a new run of the application would make.
    auto second = makeVerifiedItem (package);
    ASSERT_TRUE (second->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*second)) << logger.all();

    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    EXPECT_TRUE (logger.has (
        line ("Continuing the partial download of Ondine Synth from " + juce::String (size / 2) + " bytes")));
    EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.0</string>"));
    const auto requests = service.getRequestLog();
    ASSERT_EQ (requests.size(), 1u);
    // The only request asks for the second half, starting where the first run stopped.
    EXPECT_EQ (requests[0].range, "bytes=" + std::to_string (size / 2) + "-");
    expectIdleAndClean (*second);

    // Partial downloads that waited more than a week go with the next download; younger ones stay.
    const auto folder = downloader::InstallJob::partialDownloadsFolder();
    // Two unrelated partial files, aged eight and six days, to test the cleanup that the next
    // download runs.
    const auto old = folder.getChildFile ("0123456789abcdef0123456789abcdef.part");
    const auto young = folder.getChildFile ("fedcba9876543210fedcba9876543210.part");
    ASSERT_TRUE (old.replaceWithText ("old") && young.replaceWithText ("young"));
    ASSERT_TRUE (old.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (8)));
    ASSERT_TRUE (young.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::days (6)));
    // The third download triggers the cleanup: the eight-day file is removed, the six-day one
    // stays.
    auto third = makeVerifiedItem (package);
    ASSERT_TRUE (third->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*third)) << logger.all();
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (young.existsAsFile());
    (void) young.deleteFile();
}

// A reinstall of the same checksum comes from the cache, with the service gone; a cached file
// whose contents no longer match is never used (it is deleted and the installer downloaded).
TEST_P (InstallRoadTest, TheCacheAnswersAReinstallOnlyWhenItsChecksumMatches)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    const auto sha = downloader::InstallerChecksum::sha256OfFile (package);
    connectHelper();

    auto item = makeVerifiedItem (package);
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
    // The verified installer is cached under its SHA-256 with ".pkg" added.
    const auto cached = downloader::InstallerCache::defaultFolder().getChildFile (sha + ".pkg");
    ASSERT_TRUE (cached.existsAsFile());

    // Tampered with in the cache: not used, deleted, downloaded again.
    {
        // Overwrites one byte in the middle while keeping the size, so only the checksum can
        // reveal the change.
        juce::FileOutputStream out (cached);
        ASSERT_TRUE (out.setPosition (cached.getSize() / 2));
        out.writeByte ('!');
    }
    service.clearRequestLog();
    item = makeVerifiedItem (package);
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
    // One request: the tampered copy was refused and the installer fetched again, then kept in the
    // cache anew.
    EXPECT_EQ (service.getRequestLog().size(), 1u);
    EXPECT_TRUE (logger.has ("Cached installer does not match its checksum, deleting: " + cached.getFullPathName()));
    EXPECT_EQ (downloader::InstallerChecksum::sha256OfFile (cached), sha); // the good one kept again

    // The network is gone: the reinstall comes from the cache.
    (void) installedBundlePlist ("Ondine").getParentDirectory().getParentDirectory().deleteRecursively();
    const auto url = fileUrl ("private", "OndineSynth-2.3.0.pkg");
    // With the service stopped, only the cache can supply the installer.
    service.stop();
    item = makeItem (url);
    setChecksum (*item, sha, package.getSize());
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    EXPECT_TRUE (
        logger.has (line ("Using the verified installer of Ondine Synth from the cache: " + cached.getFullPathName())));
    EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.3.0</string>"));
    EXPECT_TRUE (cached.existsAsFile());
    expectIdleAndClean (*item);

    // Without "Keep downloaded installers" nothing is kept and nothing is used.
    downloader::InstallerCache::setPolicy ({ false, 1 << 30 });
    item = makeItem (url);
    setChecksum (*item, sha, package.getSize());
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
    ASSERT_EQ (notifier.boxes.size(), 1u); // the service is gone
    EXPECT_EQ (notifier.boxes[0].title, "Install failed");
}

// A transfer that stalls (slower than the time-out allows) counts as a drop: it is tried again,
// and when every try stalls the item ends with its reason and nothing left behind.
TEST_P (InstallRoadTest, AStallEndsTheItemWithItsReason)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    downloader::BackgroundDownload::Timing impatient;
    // A one-second time-out against 20 bytes a second: the package, padded past 160000 bytes,
    // cannot arrive in time, so every try stalls.
    impatient.connectionTimeoutMs = 1000;
    // One retry pause, so two requests and then the item fails.
    impatient.retryPausesMs = { 1 };
    downloader::InstallJob::setTimingForNewJobs (impatient);

    devservice::FailureSwitches trickle;
    trickle.pathFilter = "/files/";
    trickle.throttleBytesPerSecond = 20;
    service.setFailures (trickle);

    auto item = makeVerifiedItem (package);
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
    service.setFailures ({});

    EXPECT_EQ (service.getRequestLog().size(), 2u);
    ASSERT_EQ (notifier.boxes.size(), 1u);
    EXPECT_EQ (notifier.boxes[0].title, "Download failed");
    EXPECT_EQ (notifier.boxes[0].message, "The download of Ondine Synth broke off before it was complete. Please "
                                          "check your connection and try again.");
    // A stall is reported like a dropped connection, with the retry counted against the single
    // pause.
    EXPECT_TRUE (logger.has (line ("Connection dropped while downloading Ondine Synth, resuming (try 1 of 1)")));
    EXPECT_FALSE (logger.has ("Started installer for Ondine Synth"));
    expectIdleAndClean (*item);
}

// A disk that is full ends the item with its reason and removes what it wrote.
TEST_P (InstallRoadTest, AFullDiskEndsTheItemWithItsReason)
{
    const auto package = servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");

    // The partial download of an earlier run turns out to sit on a full device (/dev/full). Its
    // name comes from the address: an earlier run that quit midway leaves it.
    downloader::BackgroundDownload::Timing slow;
    // The first run: cut after 10 bytes and a ten-minute pause, so the item is destroyed while
    // waiting and its partial file stays behind.
    slow.retryPausesMs = { 600000 };
    downloader::InstallJob::setTimingForNewJobs (slow);
    devservice::FailureSwitches switches;
    switches.pathFilter = "/files/";
    switches.cutOnceAfterBytes = 10;
    service.setFailures (switches);
    auto item = makeVerifiedItem (package);
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return item->resuming.load(); }, 30000));
    item.reset();
    service.setFailures ({});
    const auto parts =
        downloader::InstallJob::partialDownloadsFolder().findChildFiles (juce::File::findFiles, false, "*.part");
    // Exactly one .part file, the bytes; the other partial file is its validator.
    ASSERT_EQ (parts.size(), 1);
    ASSERT_TRUE (parts[0].deleteFile());
    // The partial file becomes a link to /dev/full, where every write fails for lack of space; the
    // next run continues into it.
    ASSERT_TRUE (juce::File ("/dev/full").createSymbolicLink (parts[0], true));

    // Default timing again for the second run.
    downloader::InstallJob::setTimingForNewJobs ({});
    item = makeVerifiedItem (package);
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    ASSERT_EQ (notifier.boxes.size(), 1u);
    EXPECT_EQ (notifier.boxes[0].title, "Download failed");
    // The full disk gets its own box text, not the broke-off message.
    EXPECT_EQ (notifier.boxes[0].message, "The download of Ondine Synth could not be saved: the disk may be full. "
                                          "Please free some space and try again.");
    EXPECT_TRUE (logger.has (line ("Could not write the download of Ondine Synth to ")));
    EXPECT_FALSE (logger.has ("Started installer for Ondine Synth"));
    expectIdleAndClean (*item);
}

//==============================================================================
// What only one kind does: a public catalogue product is fetched without the account, and a
// beta build without an installer for this platform fails at once, without a download.
TEST_F (InstallFlowTest, EachKindKeepsItsOwnRules)
{
    serveBytes ("Tiny.pkg", bytes (51199, 0x01));

    // A public product: privateDownload is not set here, and the request must carry no query
    // fields.
    downloader::StandardItem product (email, cookie, "");
    product.name = "Ondine Synth";
    product.downloadUrl = juce::URL (fileUrl ("public", "Tiny.pkg"));
    product.installerName = "Tiny.pkg";
    downloader::InstallJob::attachTo (product, notifier);
    ASSERT_TRUE (product.install().wasOk());
    // Only active and the pending update are waited on; the tiny file's refusal is not what this
    // part checks.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !product.active && !product.isUpdatePending(); }, 30000));
    const auto requests = service.getRequestLog();
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_TRUE (requests[0].query.empty());
    EXPECT_EQ (product.uninstall().getErrorMessage(), "Not implemented");

    // A beta build without address or installer name: install() fails at once, with no request
    // sent and no download line logged.
    downloader::BetaItem beta ("Ondine Synth", email, cookie);
    downloader::InstallJob::attachTo (beta, notifier);
    EXPECT_EQ (beta.install().getErrorMessage(), "No installer available for this platform");
    EXPECT_FALSE (beta.active);
    // Still only the product's single request.
    EXPECT_EQ (service.getRequestLog().size(), 1u);
    EXPECT_FALSE (logger.has ("BetaItem: Downloading Ondine Synth from  to"));
    EXPECT_EQ (beta.uninstall().getErrorMessage(), "Uninstall not supported for beta items");

    // An item without an install road has nothing to run.
    downloader::StandardItem unattached (email, cookie, "");
    unattached.name = "Unattached";
    // An item never given an install road fails at once with its own name in the message.
    EXPECT_EQ (unattached.install().getErrorMessage(), "No install road for Unattached");
}

//==============================================================================
// A catalogue product's install names its product, so the helper keeps a receipt and the product
// can be removed by it; a beta build's install names none.
TEST_P (InstallRoadTest, ProductIsRemovedByTheReceiptOfItsInstall)
{
    servePackage ("OndineSynth-2.3.0.pkg", "Ondine", "2.3.0");
    connectHelper();
    auto item = makeItem (fileUrl ("private", "OndineSynth-2.3.0.pkg"));
    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();
    ASSERT_TRUE (installedBundlePlist ("Ondine").existsAsFile());

    // The shared TarvexInstaller that connectHelper made; receipt questions go through it to the
    // helper.
    auto& helper = **installer;
    // Both helpers wait up to 60 seconds for their callback; a default value stands in when no
    // answer arrives.
    const auto query = [&]
    {
        std::optional<ReceiptInfo> answer;
        helper.queryReceipt ("tvx-ondine", [&] (ReceiptInfo info) { answer = info; });
        EXPECT_TRUE (testutils::pumpUntil ([&] { return answer.has_value(); }, 60000));
        return answer.value_or (ReceiptInfo {});
    };
    const auto uninstall = [&]
    {
        std::optional<UninstallResult> answer;
        helper.uninstall ("tvx-ondine", [&] (UninstallResult result) { answer = result; });
        EXPECT_TRUE (testutils::pumpUntil ([&] { return answer.has_value(); }, 60000));
        return answer.value_or (UninstallResult {});
    };

    auto receipt = query();
    EXPECT_EQ (receipt.error, "");

    // A beta build's install names no product, so no receipt exists and an uninstall is refused
    // with code 2.
    if (kind().beta)
    {
        EXPECT_FALSE (receipt.exists);
        const auto refused = uninstall();
        EXPECT_FALSE (refused.ok);
        EXPECT_EQ (refused.error, "2; No receipt for this product");
        EXPECT_TRUE (installedBundlePlist ("Ondine").existsAsFile());
        return;
    }

    EXPECT_TRUE (receipt.exists);
    // Two files: Info.plist and the padding.
    EXPECT_EQ (receipt.files, 2);
    // The padding is 16 characters repeated 10000 times, 160000 bytes, added to the plist's size.
    EXPECT_EQ (receipt.bytes, installedBundlePlist ("Ondine").getSize() + 160000);
    // The receipt was written during this test, well within the hour.
    EXPECT_LT (std::abs ((juce::Time::getCurrentTime() - receipt.written).inHours()), 1.0);

    // A file the user changed stays, and the result says why.
    const auto padding = installedBundlePlist ("Ondine").getSiblingFile ("Resources/padding.txt");
    ASSERT_TRUE (padding.replaceWithText ("changed"));
    const auto system = platform::Paths::systemRoot().getFullPathName();
    // Paths are reported relative to the system root, so the root's prefix is cut off before
    // comparing.
    const auto shown = [&] (const juce::File& f) { return f.getFullPathName().substring (system.length()); };

    const auto result = uninstall();
    EXPECT_TRUE (result.ok) << result.error;
    EXPECT_EQ (result.error, "");
    EXPECT_TRUE (result.removed.contains (shown (installedBundlePlist ("Ondine"))))
        << result.removed.joinIntoString ("\n");
    // The changed padding stays, and so does each folder above it up to the bundle (Resources,
    // Contents and Ondine.vst3), each because it is not empty.
    EXPECT_EQ (result.kept,
               juce::StringArray (shown (padding) + ": changed since the install",
                                  shown (padding.getParentDirectory()) + ": not empty",
                                  shown (padding.getParentDirectory().getParentDirectory()) + ": not empty",
                                  shown (padding.getParentDirectory().getParentDirectory().getParentDirectory()) +
                                      ": not empty"));
    EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
    EXPECT_FALSE (item->isInstalled());
    EXPECT_TRUE (logger.has ("Uninstalled tvx-ondine: 1 removed, 4 kept")) << logger.all();

    // The receipt is removed with the uninstall, so a second uninstall is refused.
    EXPECT_FALSE (query().exists);
    const auto again = uninstall();
    EXPECT_FALSE (again.ok);
    EXPECT_EQ (again.error, "2; No receipt for this product");
}

// Without a helper both receipt questions are still answered, each with the not-connected error.
TEST_F (InstallFlowTest, ReceiptQuestionsWithoutAHelperEndWithAnError)
{
    useMissingHelper();
    std::optional<ReceiptInfo> receipt;
    std::optional<UninstallResult> result;
    (*installer)->queryReceipt ("tvx-ondine", [&] (ReceiptInfo info) { receipt = info; });
    (*installer)->uninstall ("tvx-ondine", [&] (UninstallResult r) { result = r; });
    ASSERT_TRUE (testutils::pumpUntil ([&] { return receipt.has_value() && result.has_value(); }, 60000));
    EXPECT_FALSE (receipt->exists);
    EXPECT_EQ (receipt->error, "The helper tool is not connected");
    EXPECT_FALSE (result->ok);
    EXPECT_EQ (result->error, "The helper tool is not connected");
}
