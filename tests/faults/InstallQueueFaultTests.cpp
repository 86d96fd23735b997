// Installs that meet a fault on their way through the install queue: the download breaks off,
// stalls or brings garbage; the helper is killed while it holds the request; the staging
// folder's disk is full; fifty other clients crowd the helper. The faulty install ends with its
// own message, the queue goes on to the next product, which installs, the user's files are as
// they were, no temporary file is left and the helper still answers.

#include "FaultSupport.h"
#include "app/CommonObjects.h"
#include "catalogue/InstallerChecksum.h"
#include "catalogue/PluginInstallCheck.h"
#include "catalogue/StandardItem.h"
#include "install/HelperController.h"
#include "install/InstallFlowFixture.h"
#include "ui/DownloadsList.h"

#include <httplib.h>

#include <condition_variable>

using namespace installtest;
using downloader::StandardItem;

namespace
{
/** Serves one file and holds the rest of every reply after its first kilobyte until `open()`,
    so a test decides when a download may go on. The start goes out at once: JUCE's downloads on
    Linux wait for the first bytes of the body on the thread that starts them, the message thread.
*/
class GatedFileServer
{
public:
    explicit GatedFileServer (juce::File fileToServe) : file (std::move (fileToServe))
    {
        server.Get (".*",
                    [this] (const httplib::Request&, httplib::Response& response)
                    {
                        auto data = std::make_shared<juce::MemoryBlock>();
                        (void) file.loadFileAsData (*data);

                        {
                            const std::lock_guard<std::mutex> guard (lock);
                            ++held;
                        }

                        response.set_content_provider (
                            data->getSize(), "application/octet-stream",
                            [this, data] (size_t offset, size_t length, httplib::DataSink& sink)
                            {
                                constexpr size_t start = 1024;

                                if (offset >= start)
                                {
                                    std::unique_lock<std::mutex> guard (lock);
                                    gate.wait (guard, [this] { return isOpen; });
                                }

                                const auto end = offset < start ? start : data->getSize();
                                return sink.write (static_cast<const char*> (data->getData()) + offset,
                                                   std::min (length, end - offset));
                            });
                    });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
    }

    ~GatedFileServer()
    {
        open();
        server.stop();
        thread.join();
    }

    void open()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            isOpen = true;
        }
        gate.notify_all();
    }

    int requestsHeld()
    {
        const std::lock_guard<std::mutex> guard (lock);
        return held;
    }

    juce::String url() const { return "http://127.0.0.1:" + juce::String (port) + "/" + file.getFileName(); }

private:
    const juce::File file;
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::condition_variable gate;
    bool isOpen = false;
    int held = 0;
};

/** A signed-in user's install queue against the simulator and the real helper in a system root. */
struct InstallQueueFaultTest : InstallFlowTest
{
    void SetUp() override
    {
        InstallFlowTest::SetUp();
        faulttest::writeUserFiles (email, cookie);
        userFilesBefore = faulttest::userFiles().getDescription();
        commandLine = std::make_unique<testutils::ScopedCommandLine> (
            std::vector<std::string> { "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin() });
        common = std::make_unique<downloader::CommonObjects> (platform::Paths::settingsFile());
        list = std::make_unique<downloader::DownloadsList> (common->getListServices(), notifier);
    }

    void TearDown() override
    {
        list.reset();

        for (auto& item : items)
            item->removeListener (&watcher);

        items.clear();
        common.reset();
        commandLine.reset();
        InstallFlowTest::TearDown();
    }

    /** A product whose plug-in bundle is `bundle` (version 2.x), fetched from `url`. */
    StandardItem& addItem (const juce::String& bundle, const juce::String& url, const juce::String& installerName)
    {
        auto item = std::make_unique<StandardItem> (email, cookie, "");
        item->id = "tvx-" + bundle.toLowerCase();
        item->name = bundle;
        item->downloadUrl = juce::URL (url);
        item->installerName = installerName;
        item->privateDownload = url.contains ("/files/private/");
        item->owned = true;
        item->installChecker = std::make_unique<downloader::InstallChecker>();
        item->installChecker->add (std::make_unique<downloader::PluginInstallCheck> (
            bundle, "", downloader::VersionNumber ("2.0.0"), downloader::VersionNumber ("3.0.0")));
        items.push_back (std::move (item));
        return *items.back();
    }

    downloader::InstallQueue& queue() { return list->getInstallQueue(); }

    /** Queues every item, in order, as the rows' buttons would. */
    void enqueueAll()
    {
        for (auto& item : items)
            queue().enqueue (item.get());
    }

    /** Pumps until the queue is empty and every item has ended its work and delivered its last update. */
    bool runQueue()
    {
        return testutils::pumpUntil (
            [this]
            {
                for (auto& item : items)
                    if (item->active || item->downloading || item->installing || item->isUpdatePending())
                        return false;

                return queue().queuedItems.isEmpty() && queue().currentItem == nullptr;
            },
            60000);
    }

    /** The queue handed `second` to the helper only after it had retired `first`. */
    void expectQueueMovedOn (const juce::String& first, const juce::String& second)
    {
        const auto lines = logger.get();
        const auto finished = lines.indexOf ("Install finished: " + first + " (id: 'tvx-" + first.toLowerCase() + "')");
        const auto installed = lines.indexOf ("Started installer for " + second);
        EXPECT_GE (finished, 0) << logger.all();
        EXPECT_GT (installed, finished) << logger.all();
        EXPECT_FALSE (queue().isTimerRunning());
    }

    /** Never two items with the helper at once, at any step of any item. */
    void watchForTwoInstalls()
    {
        watcher.onChange = [this] (downloader::Item&)
        {
            int installing = 0;

            for (auto& each : items)
                installing += each->installing ? 1 : 0;

            mostInstallingAtOnce = std::max (mostInstallingAtOnce, installing);
        };

        for (auto& item : items)
            item->addListener (&watcher);
    }

    void expectNothingLost (const juce::StringArray& keptInStaging = {})
    {
        EXPECT_EQ (faulttest::userFiles().getDescription(), userFilesBefore);
        EXPECT_TRUE (leftoverDownloads().isEmpty()) << leftoverDownloads()[0].getFullPathName();

        juce::StringArray staged;

        for (auto& file : stagedFiles())
            staged.add (file.getFileName());

        EXPECT_EQ (staged, keptInStaging);
        EXPECT_TRUE (faulttest::helperAnswers());
    }

    static void uninstall (const juce::String& bundle)
    {
        (void) platform::Paths::systemRoot()
            .getChildFile ("usr/local/lib/vst3/" + bundle + ".vst3")
            .deleteRecursively();
    }

    juce::String userFilesBefore;
    std::unique_ptr<testutils::ScopedCommandLine> commandLine;
    std::unique_ptr<downloader::CommonObjects> common;
    std::unique_ptr<downloader::DownloadsList> list;
    std::vector<std::unique_ptr<StandardItem>> items;
    ItemWatcher watcher;
    int mostInstallingAtOnce = 0;
};
} // namespace

//==============================================================================
// The first product's download breaks off halfway, brings a short garbage reply, or stalls; the
// queue then installs the second product in every case.
TEST_F (InstallQueueFaultTest, DownloadFaultsEndTheItemAndTheQueueInstallsTheNext)
{
    const auto first = servePackage ("First.pkg", "First", "2.1.0");
    servePackage ("Second.pkg", "Second", "2.2.0");
    connectHelper();

    devservice::FailureSwitches cut, garbage, stall;
    cut.cutAfterBytes = first.getSize() / 2;
    garbage.page = devservice::FailureSwitches::Page::garbage;
    stall.delayMs = 1500;

    struct Case
    {
        const char* name;
        devservice::FailureSwitches failures;
        bool firstInstalled;
        const char* boxTitle; // empty: no box
        const char* boxText;
    };

    const Case cases[] = {
        { "cut off halfway", cut, false, "Download failed",
          "The download of First broke off before it was complete. Please check your connection and try again." },
        { "garbage instead of the package", garbage, false, "Download Error",
          "The downloaded file is too small to be a valid installer (0 KB). Please try again." },
        { "stalled, then sent", stall, true, "", "" },
    };

    for (auto c : cases)
    {
        SCOPED_TRACE (c.name);
        c.failures.pathFilter = "First.pkg";
        service.setFailures (c.failures);
        notifier.boxes.clear();
        items.clear();
        uninstall ("First");
        uninstall ("Second");

        auto& firstItem = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");
        auto& secondItem = addItem ("Second", fileUrl ("private", "Second.pkg"), "Second.pkg");
        enqueueAll();
        ASSERT_TRUE (runQueue()) << logger.all();

        EXPECT_EQ (firstItem.isInstalled(), c.firstInstalled);
        EXPECT_TRUE (secondItem.isInstalled()) << logger.all();
        EXPECT_EQ (secondItem.getInstalledVersion().toString(), "2.2.0");

        if (juce::String (c.boxTitle).isEmpty())
        {
            EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
        }
        else
        {
            ASSERT_EQ (notifier.boxes.size(), 1u);
            EXPECT_EQ (notifier.boxes[0].baseTitle(), c.boxTitle);
            EXPECT_EQ (notifier.boxes[0].message, c.boxText);
        }

        expectQueueMovedOn ("First", "Second");
        expectNothingLost();
    }
}

//==============================================================================
// The helper is killed while it holds the first product's request. That install fails with the
// lost-reply text and keeps its staged package for another try; the queue goes on at once, and
// the second product installs once the connection is back.
TEST_F (InstallQueueFaultTest, HelperKilledMidInstallFailsThatItemAndTheNextInstallsAfterReconnection)
{
    servePackage ("First.pkg", "First", "2.1.0");
    GatedFileServer secondServer (servePackage ("Second.pkg", "Second", "2.2.0"));
    connectHelper();

    auto& firstItem = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");
    auto& secondItem = addItem ("Second", secondServer.url(), "Second.pkg");

    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    enqueueAll();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return firstItem.installing.load(); }, 30000)) << logger.all();
    RecordingListener connection;
    (*installer)->addListener (&connection);
    ::kill (helper, SIGKILL);

    // The second downloads while the first installs, and becomes current once the first has
    // failed, while the connection is still being re-established.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return secondServer.requestsHeld() > 0 && !firstItem.active; }, 30000))
        << logger.all();
    EXPECT_TRUE (logger.has ("  -> downloading while First installs")) << logger.all();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return queue().currentItem == &secondItem; }, 5000)) << logger.all();
    EXPECT_EQ (firstItem.lastOutcome.kind, downloader::Item::Outcome::Kind::failed);
    EXPECT_EQ (firstItem.lastOutcome.reason, notifier.boxes[0].message);
    ASSERT_EQ (notifier.boxes.size(), 1u);
    EXPECT_EQ (notifier.boxes[0].baseTitle(), "Installation Error");
    EXPECT_TRUE (
        notifier.boxes[0].message.endsWith ("Details: " + HelperController::lostReplyText (connectionInterrupted)))
        << notifier.boxes[0].message;

    ASSERT_TRUE (testutils::pumpUntil ([&] { return connection.made > 0; }, 30000)) << logger.all();
    (*installer)->removeListener (&connection);
    EXPECT_EQ (connection.lost, std::vector<HelperConnectionError> { connectionInterrupted });
    EXPECT_NE (HelperSystemRoot::helperProcess(), helper);
    secondServer.open();
    ASSERT_TRUE (runQueue()) << logger.all();

    EXPECT_FALSE (firstItem.isInstalled());
    EXPECT_TRUE (secondItem.isInstalled()) << logger.all();
    EXPECT_EQ (notifier.boxes.size(), 1u) << notifier.boxes.back().message;
    expectQueueMovedOn ("First", "Second");
    expectNothingLost ({ "First.pkg" });
}

//==============================================================================
// While the helper installs the first product the second downloads, then waits for it; the user
// cancels the first meanwhile, which cannot stop an install that has begun: the first stays the
// queue's current item, the second goes to the helper only after the first's result has arrived,
// and each result reaches its own item.
TEST_F (InstallQueueFaultTest, TheNextDownloadsWhileTheHelperInstallsAndWaitsItsTurn)
{
    servePackage ("First.pkg", "First", "2.1.0");
    servePackage ("Second.pkg", "Second", "2.2.0");
    connectHelper();

    auto& firstItem = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");
    auto& secondItem = addItem ("Second", fileUrl ("private", "Second.pkg"), "Second.pkg");
    watchForTwoInstalls();

    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    enqueueAll();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return firstItem.installing.load(); }, 30000)) << logger.all();

    // The second has come over the network and waits, its download kept.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return secondItem.waitingToInstall.load(); }, 30000)) << logger.all();
    EXPECT_EQ (queue().nextItem, &secondItem);
    EXPECT_TRUE (secondItem.active);
    EXPECT_FALSE (secondItem.downloading);
    EXPECT_FALSE (secondItem.installing);
    EXPECT_TRUE (logger.has ("Waiting to install Second")) << logger.all();
    EXPECT_EQ (partialDownloads().size(), 2) << "the waiting download and its validator";

    EXPECT_TRUE (queue().cannotBeStopped (&firstItem));
    EXPECT_FALSE (queue().cannotBeStopped (&secondItem));
    queue().cancel (&firstItem);

    // Several polls of the queue later both are where they were.
    testutils::pumpUntil ([] { return false; }, 4 * downloader::InstallQueue::pollPeriodMs);
    EXPECT_EQ (queue().currentItem, &firstItem);
    EXPECT_EQ (queue().queuedItems, (juce::Array<downloader::Item*> { &firstItem, &secondItem }));
    EXPECT_TRUE (firstItem.installing);
    EXPECT_TRUE (secondItem.waitingToInstall);
    EXPECT_FALSE (logger.has ("Started installer for Second"));

    ::kill (helper, SIGCONT);
    ASSERT_TRUE (runQueue()) << logger.all();

    EXPECT_TRUE (firstItem.isInstalled()) << logger.all();
    EXPECT_TRUE (secondItem.isInstalled()) << logger.all();
    EXPECT_EQ (firstItem.getInstalledVersion().toString(), "2.1.0");
    EXPECT_EQ (secondItem.getInstalledVersion().toString(), "2.2.0");
    EXPECT_EQ (secondItem.lastOutcome.kind, downloader::Item::Outcome::Kind::installed);
    EXPECT_FALSE (secondItem.waitingToInstall);
    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    EXPECT_EQ (logger.count ("Installation result: 0; success"), 2);
    EXPECT_EQ (mostInstallingAtOnce, 1);
    expectQueueMovedOn ("First", "Second");
    expectNothingLost();
    EXPECT_TRUE (partialDownloads().isEmpty());
}

//==============================================================================
// A cancel in each state while the helper installs the first product of a run: a product only
// queued, one downloading ahead and one that waits with its download all leave the queue with
// nothing kept, and the run's summary calls them cancelled; the first installs.
TEST_F (InstallQueueFaultTest, CancelInEachStateStopsWhatWaitsOrDownloadsAndTheRunSaysSo)
{
    servePackage ("First.pkg", "First", "2.1.0");
    GatedFileServer secondServer (servePackage ("Second.pkg", "Second", "2.2.0"));
    servePackage ("Third.pkg", "Third", "2.3.0");
    servePackage ("Fourth.pkg", "Fourth", "2.4.0");
    connectHelper();

    auto& firstItem = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");
    auto& secondItem = addItem ("Second", secondServer.url(), "Second.pkg");
    auto& thirdItem = addItem ("Third", fileUrl ("private", "Third.pkg"), "Third.pkg");
    auto& fourthItem = addItem ("Fourth", fileUrl ("private", "Fourth.pkg"), "Fourth.pkg");

    std::vector<downloader::RunSummary> summaries;
    queue().onRunFinished = [&] (const downloader::RunSummary& summary) { summaries.push_back (summary); };

    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    queue().startRun ("Effects", { &firstItem, &secondItem, &thirdItem, &fourthItem },
                      { { "tvx-old", "Old", "up to date" } });
    ASSERT_TRUE (testutils::pumpUntil ([&] { return firstItem.installing.load(); }, 30000)) << logger.all();

    // Queued only.
    ASSERT_FALSE (thirdItem.active);
    queue().cancel (&thirdItem);
    EXPECT_EQ (thirdItem.lastOutcome.kind, downloader::Item::Outcome::Kind::cancelled);

    // Downloading ahead.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return secondServer.requestsHeld() > 0; }, 30000)) << logger.all();
    EXPECT_EQ (queue().nextItem, &secondItem);
    queue().cancel (&secondItem);
    EXPECT_FALSE (secondItem.active);
    EXPECT_EQ (queue().nextItem, nullptr);

    // Waiting: the fourth downloads ahead in its place, then waits.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return fourthItem.waitingToInstall.load(); }, 30000)) << logger.all();
    queue().cancel (&fourthItem);
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !fourthItem.active && !fourthItem.isUpdatePending(); }, 5000));
    EXPECT_FALSE (fourthItem.waitingToInstall);
    EXPECT_TRUE (logger.has ("Cancelled the install of Fourth while it waited")) << logger.all();
    EXPECT_TRUE (partialDownloads().isEmpty());
    EXPECT_EQ (queue().queuedItems, (juce::Array<downloader::Item*> { &firstItem }));
    EXPECT_TRUE (summaries.empty());

    secondServer.open();
    ::kill (helper, SIGCONT);
    ASSERT_TRUE (runQueue()) << logger.all();

    EXPECT_TRUE (firstItem.isInstalled()) << logger.all();
    EXPECT_FALSE (secondItem.isInstalled());
    EXPECT_FALSE (thirdItem.isInstalled());
    EXPECT_FALSE (fourthItem.isInstalled());
    EXPECT_EQ (logger.count ("Started installer for"), 1);

    ASSERT_EQ (summaries.size(), 1u);
    const auto& summary = summaries[0];
    EXPECT_EQ (summary.title, "Effects");
    EXPECT_EQ (summary.describe(), "1 installed, 0 failed, 4 skipped.\n"
                                   "\nInstalled:\n    First\n"
                                   "\nSkipped:\n    Old: up to date\n    Third: cancelled\n    Second: cancelled\n"
                                   "    Fourth: cancelled");
    EXPECT_TRUE (logger.has ("Install all finished for 'Effects': 1 installed, 0 failed, 4 skipped"));
    EXPECT_TRUE (logger.has ("  skipped: Fourth: cancelled"));
    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    expectNothingLost();
}

//==============================================================================
// The product ahead is cancelled in the moment between the end of its download (on the download's
// own thread) and its job's update on the message thread: it leaves the queue with nothing kept,
// instead of waiting for ever for a turn that never comes; the first installs.
TEST_F (InstallQueueFaultTest, CancelRightAfterTheDownloadAheadEndsLeavesNothingWaiting)
{
    servePackage ("First.pkg", "First", "2.1.0");
    GatedFileServer secondServer (servePackage ("Second.pkg", "Second", "2.2.0"));
    connectHelper();

    auto& firstItem = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");
    auto& secondItem = addItem ("Second", secondServer.url(), "Second.pkg");

    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    enqueueAll();
    ASSERT_TRUE (
        testutils::pumpUntil ([&] { return firstItem.installing.load() && secondServer.requestsHeld() > 0; }, 30000))
        << logger.all();

    // No message is handled while the download finishes: its update stays pending.
    secondServer.open();
    const auto deadline = juce::Time::getMillisecondCounter() + 30000;

    while (secondItem.downloading && juce::Time::getMillisecondCounter() < deadline)
        juce::Thread::sleep (5);

    ASSERT_FALSE (secondItem.downloading);
    ASSERT_TRUE (secondItem.isUpdatePending());
    queue().cancel (&secondItem);

    ASSERT_TRUE (testutils::pumpUntil ([&] { return !secondItem.active && !secondItem.isUpdatePending(); }, 5000))
        << logger.all();
    EXPECT_FALSE (secondItem.waitingToInstall);
    EXPECT_EQ (secondItem.lastOutcome.kind, downloader::Item::Outcome::Kind::cancelled);
    EXPECT_TRUE (logger.has ("Cancelled the install of Second before it went on")) << logger.all();
    EXPECT_TRUE (partialDownloads().isEmpty());
    EXPECT_EQ (queue().queuedItems, (juce::Array<downloader::Item*> { &firstItem }));

    ::kill (helper, SIGCONT);
    ASSERT_TRUE (runQueue()) << logger.all();
    EXPECT_TRUE (firstItem.isInstalled()) << logger.all();
    EXPECT_FALSE (secondItem.isInstalled());
    EXPECT_EQ (logger.count ("Started installer for"), 1);
    expectNothingLost();
}

// The same moment for an installer taken from the cache of verified installers, which ends its
// "download" before the job's first update: cancelled there, it waits for nothing and the cache
// keeps its installer.
TEST_F (InstallQueueFaultTest, CancelBeforeTheUpdateOfAnInstallerFromTheCacheLeavesNothingWaiting)
{
    const auto served = servePackage ("Second.pkg", "Second", "2.2.0");
    downloader::InstallerCache::setPolicy ({ true, 1 << 30 });
    const auto sha = downloader::InstallerChecksum::sha256OfFile (served);
    const auto incoming = served.getSiblingFile ("incoming.pkg");
    ASSERT_TRUE (served.copyFileTo (incoming));
    ASSERT_TRUE (downloader::InstallerCache().keep (incoming, sha));

    auto& item = addItem ("Second", fileUrl ("private", "Second.pkg"), "Second.pkg");
    item.installerSha256 = sha;
    downloader::InstallJob::attachTo (item, notifier);
    item.work->holdInstall (true);
    ASSERT_TRUE (item.install().wasOk());
    ASSERT_TRUE (item.isUpdatePending());
    ASSERT_FALSE (item.downloading);
    item.cancelDownload();

    ASSERT_TRUE (testutils::pumpUntil ([&] { return !item.active && !item.isUpdatePending(); }, 5000)) << logger.all();
    EXPECT_FALSE (item.waitingToInstall);
    EXPECT_EQ (item.lastOutcome.kind, downloader::Item::Outcome::Kind::cancelled);
    EXPECT_FALSE (logger.has ("Waiting to install Second")) << logger.all();
    EXPECT_EQ (cachedInstallers().size(), 1);
    EXPECT_TRUE (leftoverDownloads().isEmpty());
}

//==============================================================================
// A run where one product cannot be downloaded: the others install, the summary gives the failed
// one with the reason its box gave, and the log says the same; "Retry failed" runs only that one
// again, as a run of its own, and now it installs.
TEST_F (InstallQueueFaultTest, TheSummaryGivesEachFailureItsReasonAndRetryRunsOnlyThose)
{
    servePackage ("First.pkg", "First", "2.1.0");
    servePackage ("Third.pkg", "Third", "2.3.0");
    connectHelper();

    auto& firstItem = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");
    auto& secondItem = addItem ("Second", fileUrl ("private", "Second.pkg"), "Second.pkg");
    auto& thirdItem = addItem ("Third", fileUrl ("private", "Third.pkg"), "Third.pkg");
    watchForTwoInstalls();

    std::vector<downloader::RunSummary> summaries;
    queue().onRunFinished = [&] (const downloader::RunSummary& summary) { summaries.push_back (summary); };
    queue().startRun ("Effects", { &firstItem, &secondItem, &thirdItem }, {});
    ASSERT_TRUE (runQueue()) << logger.all();

    ASSERT_EQ (summaries.size(), 1u) << logger.all();
    ASSERT_EQ (notifier.boxes.size(), 1u);
    const auto& summary = summaries[0];
    ASSERT_EQ (summary.failed.size(), 1u);
    EXPECT_EQ (summary.failed[0].name, "Second");
    EXPECT_EQ (summary.failed[0].reason, notifier.boxes[0].message);
    EXPECT_TRUE (notifier.boxes[0].message.contains ("404")) << notifier.boxes[0].message;
    ASSERT_EQ (summary.installed.size(), 2u);
    EXPECT_EQ (summary.installed[0].name, "First");
    EXPECT_EQ (summary.installed[1].name, "Third");
    EXPECT_TRUE (logger.has ("Install all finished for 'Effects': 2 installed, 1 failed, 0 skipped"));
    EXPECT_TRUE (logger.has ("  failed: Second: " + notifier.boxes[0].message));
    EXPECT_EQ (mostInstallingAtOnce, 1);

    // The server has it now; the run of the failed one alone installs it and touches no other.
    servePackage ("Second.pkg", "Second", "2.2.0");
    queue().startRun (summary.title, { &secondItem }, {});
    ASSERT_TRUE (runQueue()) << logger.all();
    ASSERT_EQ (summaries.size(), 2u);
    EXPECT_EQ (summaries[1].headline(), "1 installed, 0 failed, 0 skipped");
    EXPECT_TRUE (secondItem.isInstalled()) << logger.all();
    EXPECT_EQ (logger.count ("Install started: First"), 1);
    expectNothingLost();
}

//==============================================================================
// The disk that holds the staging folder is full: the large installer cannot be staged, no part
// of it stays behind, and the next, smaller one installs.
TEST_F (InstallQueueFaultTest, FullStagingDiskLeavesNoPartialInstallerAndTheNextInstalls)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system over the staging folder needs root";

    juce::MemoryBlock big (2 * 1024 * 1024);
    juce::Random (11).fillBitsRandomly (big.getData(), big.getSize());
    serveBytes ("Big.pkg", big);
    const auto second = servePackage ("Second.pkg", "Second", "2.2.0");
    ASSERT_LT (second.getSize(), 400 * 1024);

    faulttest::ScopedTmpfs fullDisk (platform::Paths::stagingFolder(), "512k");

    if (!fullDisk.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs over the staging folder: " << fullDisk.error;

    connectHelper();
    auto& bigItem = addItem ("Big", fileUrl ("private", "Big.pkg"), "Big.pkg");
    auto& secondItem = addItem ("Second", fileUrl ("private", "Second.pkg"), "Second.pkg");
    enqueueAll();
    ASSERT_TRUE (runQueue()) << logger.all();

    const auto cache = platform::Paths::cacheFolder().getFullPathName();
    const auto target = platform::Paths::stagingFolder().getChildFile ("Big.pkg").getFullPathName();
    ASSERT_EQ (notifier.boxes.size(), 1u) << logger.all();
    EXPECT_EQ (notifier.boxes[0].title, "Tarvex Software Manager");
    EXPECT_TRUE (notifier.boxes[0].message.startsWith ("Failed to copy " + cache)) << notifier.boxes[0].message;
    EXPECT_TRUE (notifier.boxes[0].message.endsWith (" to " + target)) << notifier.boxes[0].message;
    EXPECT_TRUE (analytics.named ("error: Error staging installer - Failed to copy ").size() == 1)
        << analytics.get().joinIntoString ("\n");
    EXPECT_FALSE (bigItem.installing.load());

    EXPECT_TRUE (secondItem.isInstalled()) << logger.all();
    expectQueueMovedOn ("Big", "Second");
    expectNothingLost();
}

//==============================================================================
// Fifty clients connect to the helper at the same moment as it takes an install request: every
// one is answered, and the install succeeds.
TEST_F (InstallQueueFaultTest, FiftyClientsAtOnceWhileAnInstallRunsAreAllAnswered)
{
    servePackage ("First.pkg", "First", "2.1.0");
    connectHelper();
    auto& item = addItem ("First", fileUrl ("private", "First.pkg"), "First.pkg");

    // Everything arrives while the helper is stopped, so it meets the install and the fifty
    // connections at once when it resumes.
    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    enqueueAll();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return item.installing.load(); }, 30000)) << logger.all();

    std::vector<std::unique_ptr<faulttest::HelperClient>> clients;

    for (int i = 0; i < 50; ++i)
    {
        clients.push_back (std::make_unique<faulttest::HelperClient>());
        ASSERT_TRUE (clients.back()->send ("{\"id\":" + std::to_string (100 + i) + ",\"method\":\"ping\"}")) << i;
    }

    ::kill (helper, SIGCONT);

    for (int i = 0; i < 50; ++i)
        EXPECT_EQ (clients[(size_t) i]->readLine(), "{\"id\":" + std::to_string (100 + i) + "}") << i;

    ASSERT_TRUE (runQueue()) << logger.all();
    EXPECT_TRUE (item.isInstalled()) << logger.all();
    EXPECT_TRUE (notifier.boxes.empty()) << notifier.boxes[0].message;
    EXPECT_TRUE ((*installer)->isConnected());
    EXPECT_EQ (HelperSystemRoot::helperProcess(), helper);

    clients.clear();
    expectNothingLost();
}
