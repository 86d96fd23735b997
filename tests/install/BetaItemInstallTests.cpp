/*
 * Runs a beta item's install flow end to end against the fixture's local service and helper:
 * download, validation, installation, and the messages shown on failure. makeItem builds an item
 * with the fixture's account and attaches an ItemWatcher. runUntilIdle pumps the message loop
 * until none of the item's busy flags is set, and expectIdleAndClean checks the state every
 * finished flow must leave. The tests cover a successful install, installs that fail before they
 * start, each failure's box, analytics and log text, and a cancel partway through a download.
 */
#include "install/BetaItem.h"
#include "install/InstallFlowFixture.h"

using namespace installtest;
using downloader::BetaItem;

namespace
{
struct BetaItemInstallTest : InstallFlowTest
{
    // The fixture's cookie is used unless a session cookie is given, which lets one case send a
    // stale one. installerName is also the name looked up in the staging folder, and it defaults
    // to the served package's name.
    std::unique_ptr<BetaItem> makeItem (const juce::String& url,
                                        const juce::String& installerName = "OndineSynth-2.4.0-beta1.pkg",
                                        const juce::String& sessionCookie = {})
    {
        auto item =
            std::make_unique<BetaItem> ("Ondine Synth", email, sessionCookie.isNotEmpty() ? sessionCookie : cookie);
        item->version = "2.4.0";
        item->downloadUrl = url;
        item->installerName = installerName;
        item->addListener (&watcher);
        return item;
    }

    // Also waits out isUpdatePending(), so a flow counts as finished only once nothing is queued.
    // Returns false if that takes longer than timeoutMs.
    static bool runUntilIdle (BetaItem& item, int timeoutMs = 30000)
    {
        return testutils::pumpUntil (
            [&] { return !item.active && !item.downloading && !item.installing && !item.isUpdatePending(); },
            timeoutMs);
    }

    // The ending every flow must reach: all busy flags clear, the item-specific clearing line
    // logged, no download left over, and the watcher and notifier called on the message thread.
    void expectIdleAndClean (BetaItem& item)
    {
        EXPECT_FALSE (item.active);
        EXPECT_FALSE (item.downloading);
        EXPECT_FALSE (item.installing);
        EXPECT_TRUE (logger.has ("BetaItem: Clearing active flag for Ondine Synth")) << logger.all();
        EXPECT_FALSE (logger.has ("Clearing active flag for"));
        EXPECT_TRUE (leftoverDownloads().isEmpty());
        EXPECT_TRUE (watcher.onMessageThread);
        EXPECT_TRUE (notifier.onMessageThread);
    }

    ItemWatcher watcher;
};
} // namespace

TEST_F (BetaItemInstallTest, BetaBuildInstallsThroughTheHelper)
{
    // The served package carries the version that is later read back from the installed bundle's
    // plist.
    servePackage ("OndineSynth-2.4.0-beta1.pkg", "Ondine", "2.4.0");
    connectHelper();
    const auto url = fileUrl ("private", "OndineSynth-2.4.0-beta1.pkg");
    auto item = makeItem (url);

    ASSERT_TRUE (item->install().wasOk());
    ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

    EXPECT_TRUE (installedBundlePlist ("Ondine").loadFileAsString().contains ("<string>2.4.0</string>"));
    // isInstalled stays false even after a successful install.
    EXPECT_FALSE (item->isInstalled()); // a beta item never says so
    EXPECT_TRUE (watcher.sawDownloading);
    EXPECT_TRUE (watcher.sawInstalling);
    expectIdleAndClean (*item);
    EXPECT_TRUE (stagedFiles().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty());
    EXPECT_TRUE (analytics.named ("error").isEmpty()) << analytics.get().joinIntoString ("\n");
    // The logged lines name the URL, but the cookie must never appear in the log.
    EXPECT_TRUE (logger.has ("BetaItem: Downloading Ondine Synth from " + url + " to "));
    EXPECT_TRUE (logger.has ("BetaItem: Finished downloading " + url + " successfully status code 200"));
    EXPECT_TRUE (logger.has ("Started installer for Ondine Synth"));
    EXPECT_FALSE (logger.all().contains (cookie));

    // Exactly one service request, carrying the email first and then the cookie in its query. The
    // email's value is not checked.
    const auto requests = service.getRequestLog();
    ASSERT_EQ (requests.size(), 1u);
    ASSERT_EQ (requests[0].query.size(), 2u);
    EXPECT_EQ (requests[0].query[0].first, "email");
    EXPECT_EQ (requests[0].query[1], (devservice::Field { "cookie", cookie.toStdString() }));
}

TEST_F (BetaItemInstallTest, InstallsThatCannotStartFailAtOnce)
{
    // Both cases must fail inside install() itself, before any download starts or any busy flag is
    // set.
    const struct
    {
        const char* name;
        juce::String url;
        juce::String message;
    } cases[] = {
        { "no Mac installer", "", "No installer available for this platform" },
        { "nowhere to download to", fileUrl ("private", "x.pkg"),
          "Failed to start download from '" + fileUrl ("private", "x.pkg") + "' for Ondine Synth" },
    };

    // The cache folder's place is taken by a file, so no temporary download can be written.
    const auto blocked = system.home.folder.getChildFile ("blocked-cache");
    // A plain file sits at the path used as cache folder, so creating the download there fails.
    // The first case never gets that far, because it has an empty URL.
    ASSERT_TRUE (blocked.replaceWithText ("not a folder"));
    ::setenv ("XDG_CACHE_HOME", blocked.getFullPathName().toRawUTF8(), 1);

    // Neither case may leave the item active or downloading, or leave any partial download behind.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto item = makeItem (c.url);
        EXPECT_EQ (item->install().getErrorMessage(), c.message);
        EXPECT_FALSE (item->active);
        EXPECT_FALSE (item->downloading);
        EXPECT_TRUE (leftoverDownloads().isEmpty());
    }

    ::unsetenv ("XDG_CACHE_HOME");
    // Neither case reached the service, and the empty URL was never logged as a download source.
    EXPECT_TRUE (service.getRequestLog().empty());
    EXPECT_FALSE (logger.has ("BetaItem: Downloading Ondine Synth from  to"));
    // Uninstall is refused for any beta item, whatever its URL.
    EXPECT_EQ (makeItem ("")->uninstall().getErrorMessage(), "Uninstall not supported for beta items");
}

// The beta flow's own boxes, analytics errors and log lines.
TEST_F (BetaItemInstallTest, FailuresUseTheBetaTexts)
{
    // 200000 random bytes seeded with 3, so the file is the same on every run. The
    // refused-by-the-helper case downloads it.
    juce::MemoryBlock junk (200000);
    juce::Random (3).fillBitsRandomly (junk.getData(), junk.getSize());
    serveBytes ("Unsigned.pkg", junk);
    servePackage ("OndineSynth-2.4.0-beta1.pkg", "Ondine", "2.4.0");
    connectHelper();

    // Each row gives the URL, staged name and cookie for one failure. It also gives the exact box
    // title, text and analytics error that failure must produce, and whether the downloaded file
    // stays in the staging folder.
    const struct
    {
        const char* name;
        juce::String url, installerName, sessionCookie;
        juce::String boxTitle, boxText, analyticsError;
        bool keepsStagedFile;
    } cases[] = {
        { "missing file",
          fileUrl ("private", "Missing.pkg"),
          "Missing.pkg",
          {},
          "Download failed",
          "The download failed. Please try again later or contact support. Error code: 404",
          "error: Beta download failed - Error code: 404",
          false },
        { "expired session", fileUrl ("private", "OndineSynth-2.4.0-beta1.pkg"), "OndineSynth-2.4.0-beta1.pkg", "stale",
          "Download Error",
          "The server returned an error page instead of the installer. Your session may have expired - please try "
          "logging in again.",
          "error: Download returned HTML instead of installer - Ondine Synth", false },
        { "no installer name",
          fileUrl ("private", "OndineSynth-2.4.0-beta1.pkg"),
          "",
          {},
          "Tarvex Software Manager",
          "Unexpected error downloading Ondine Synth",
          "error: Unexpected error downloading beta - Ondine Synth",
          false },
        { "refused by the helper",
          fileUrl ("private", "Unsigned.pkg"),
          "Unsigned.pkg",
          {},
          "Installation Error",
          "Helper app reports code signing, download or installer error. Please contact support@tarvexsoftware.com if "
          "this "
          "doesn't resolve on a second attempt.\n\nDetails: ",
          "error: Beta Installation Error from Helper - ",
          true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Boxes and the watcher are reset for each case. Analytics errors are counted instead of
        // cleared, so each case inspects only the errors it added.
        notifier.boxes.clear();
        watcher = {};
        const auto errorsBefore = analytics.named ("error").size();

        auto item = makeItem (c.url, c.installerName, c.sessionCookie);
        ASSERT_TRUE (item->install().wasOk());
        ASSERT_TRUE (runUntilIdle (*item)) << logger.all();

        ASSERT_EQ (notifier.boxes.size(), 1u) << logger.all();
        EXPECT_EQ (notifier.boxes[0].title, c.boxTitle);
        EXPECT_TRUE (notifier.boxes[0].buttons.isEmpty());
        auto errors = analytics.named ("error");
        // Drops errors from earlier cases: with one error before, index 0 is removed and the new
        // error is left at index 0.
        errors.removeRange (0, errorsBefore);
        ASSERT_EQ (errors.size(), 1) << errors.joinIntoString ("\n");

        // Only the helper refusal keeps its staged file. Its text ends with details from the
        // helper, so the box and analytics texts are compared as a fixed prefix plus those same
        // details.
        if (c.keepsStagedFile)
        {
            const auto details = notifier.boxes[0].message.fromFirstOccurrenceOf ("Details: ", false, false);
            // The details must start with "1; " and are copied unchanged into both the box and the
            // analytics error.
            EXPECT_TRUE (details.startsWith ("1; ")) << details;
            EXPECT_EQ (notifier.boxes[0].message, c.boxText + details);
            EXPECT_EQ (errors[0], c.analyticsError + details + " when installing Ondine Synth");
            EXPECT_TRUE (platform::Paths::stagingFolder().getChildFile (c.installerName).existsAsFile());
        }
        else
        {
            EXPECT_EQ (notifier.boxes[0].message, c.boxText);
            EXPECT_EQ (errors[0], c.analyticsError);
            EXPECT_TRUE (stagedFiles().isEmpty());
        }

        expectIdleAndClean (*item);
    }

    // The 404 case still logs that its download finished, and none of the cases installs anything.
    EXPECT_TRUE (logger.has ("BetaItem: Finished downloading " + fileUrl ("private", "Missing.pkg")));
    EXPECT_FALSE (installedBundlePlist ("Ondine").exists());
}

TEST_F (BetaItemInstallTest, CancelMidwayLeavesNothingBehind)
{
    // 96 MiB of seeded random data, so that progress reports arrive before the download can end.
    juce::MemoryBlock big (96 * 1024 * 1024);
    juce::Random (9).fillBitsRandomly (big.getData(), big.getSize());
    serveBytes ("Big.pkg", big);
    auto item = makeItem (fileUrl ("private", "Big.pkg"), "Big.pkg");

    bool cancelled = false;
    juce::int64 bytesAtCancel = 0, totalAtCancel = 0;
    // Cancels on the first change that reports downloaded bytes. cancelled stops later
    // notifications from cancelling again or overwriting the recorded counts.
    watcher.onChange = [&] (downloader::Item& changed)
    {
        if (!cancelled && changed.downloading && changed.bytesDownloaded > 0)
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

    // Fewer bytes than the total proves that the cancel came before the download completed.
    EXPECT_LT (bytesAtCancel, totalAtCancel);
    expectIdleAndClean (*item);
    EXPECT_TRUE (stagedFiles().isEmpty());
    EXPECT_TRUE (notifier.boxes.empty());
    // No validation line means the cancelled file never reached validation.
    EXPECT_FALSE (logger.has ("Validating downloaded file: "));
}
