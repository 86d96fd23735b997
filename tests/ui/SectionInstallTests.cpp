/*
 * Checks how DownloadsList installs a whole section. It covers which products get queued, how the
 * install queue walks them one at a time, how a run is summarised and retried, how licence
 * agreements hold an install back, and which rows redraw when an install finishes. A DemoRig
 * supplies the services and a logger. LinkedItem test items are added to its catalogue with chosen
 * ownership, versions, replaces lists and installability. Most checks compare a slice of the log,
 * cut out by traceFrom, to an expected list of lines. The tests end each item by hand: they clear
 * its active flag and call processQueue. Table-driven tests call TearDown between cases so each
 * case starts from an empty catalogue and no list.
 */
#include "RecordingUserInteraction.h"
#include "UiTestSupport.h"
#include "install/BetaItem.h"
#include "ui/DownloadsList.h"

using downloader::DownloadsList;
using uitest::TestItem;

namespace
{
/** A test item with a replaces list, a chosen id and a chosen install check. */
class LinkedItem : public TestItem
{
public:
    // The id is "id-" plus the name, e.g. "Alpha" gives "id-Alpha". The replaces lists and
    // expected traces use ids in that form.
    LinkedItem (juce::String itemName, juce::String itemSection)
        : TestItem (itemName, std::move (itemSection)), id ("id-" + itemName)
    {
    }

    juce::String getId() override { return id; }
    juce::StringArray getReplaces() override { return replaces; }

    juce::Result isInstallable() override
    {
        // Only the pass or fail matters here: the section install logs it as installable=YES or
        // NO, not the message.
        return installable ? juce::Result::ok() : juce::Result::fail ("No installer for this platform");
    }

    juce::String id;
    juce::StringArray replaces;
    bool installable = true;
};

/** Counts the status changes an item reports. */
struct CountingListener : downloader::Item::Listener
{
    // The listener registers itself on construction and unregisters in its destructor, so it must
    // be destroyed before the item it watches. Declaring it after the item ensures that.
    explicit CountingListener (downloader::Item& itemToWatch) : item (itemToWatch) { item.addListener (this); }
    ~CountingListener() override { item.removeListener (this); }

    // Every status change counts, whichever item reports it, since each listener watches a single
    // item.
    void itemStatusChanged (downloader::Item*) override { ++changes; }

    downloader::Item& item;
    int changes = 0;
};

struct SectionInstall : testing::Test
{
    void SetUp() override { ASSERT_TRUE (rig.started); }

    void TearDown() override
    {
        // The list is destroyed before the catalogue is emptied, so no list outlives the items it
        // was made from. Called mid-test, this resets everything for the next case.
        list.reset();
        juce::OwnedArray<downloader::Item> none;
        rig.common->catalogue.replaceItems (none);
    }

    LinkedItem& addItem (const juce::String& name, const juce::String& section = "Effects")
    {
        // The catalogue is handed the raw pointer. The returned reference stays usable until the
        // catalogue's items are replaced.
        auto* item = new LinkedItem (name, section);
        rig.common->catalogue.addItem (item);
        return *item;
    }

    DownloadsList& makeList()
    {
        // Assigning a new list destroys any earlier one first.
        list = std::make_unique<DownloadsList> (rig.common->getListServices(), user);
        return *list;
    }

    /** The log from the last occurrence of `firstLine` on, one line each, without the catalogue's
        look-up lines and the beta builds' download lines; empty when `firstLine` was never logged.
    */
    juce::String traceFrom (const juce::String& firstLine, const juce::String& lastLine = {})
    {
        const auto lines = rig.logger.get();
        // Searches backwards so a later run of the same section wins over an earlier one. start
        // ends at -1 when the line is absent.
        int start = lines.size() - 1;

        while (start >= 0 && lines[start] != firstLine)
            --start;

        juce::StringArray trace;

        // The start >= 0 test in the condition makes the loop run zero times when firstLine was
        // never logged, giving the empty string.
        for (int i = start; start >= 0 && i < lines.size(); ++i)
        {
            // The first product's download runs meanwhile: its own lines (a failed download's
            // "error:" among them) may come in between, depending on how fast it fails.
            if (!lines[i].startsWith ("getItemById:") && !lines[i].startsWith ("BetaItem:") &&
                !lines[i].startsWith ("error: "))
                trace.add (lines[i]);

            // The last line is kept before stopping. When lastLine never appears, the trace runs
            // to the end of the log.
            if (lines[i] == lastLine)
                break;
        }

        return trace.joinIntoString ("\n");
    }

    juce::String sectionTrace (const juce::String& section)
    {
        return traceFrom ("=== installSection: '" + section + "' ===", "=== installSection complete ===");
    }

    /** Clicks the "Install all" button of `section`'s heading, as the list would make it. */
    void clickInstallAll (const juce::String& section)
    {
        // Builds the heading just as the list would for that section. clicked() runs the button's
        // action at once, with no message-loop pass.
        DownloadsList::HeadingItem::HeadingComponent heading (*list, section);
        heading.installAllButton.clicked();
    }

    void closeAlertBoxes()
    {
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            // Dismisses the top modal box, then pumps briefly so it is gone before the loop looks
            // for the next one.
            modal->exitModalState (0);
            testutils::pumpUntil ([] { return false; }, 50);
        }
    }

    uitest::DemoRig rig;
    testutils::RecordingUserInteraction user;
    std::unique_ptr<DownloadsList> list;
};

//==============================================================================
/** How one product of the section is set up, and what the section install makes of it. */
struct ChoiceCase
{
    const char* description;
    bool owned, installed, installable;
    // A -1 marks an unknown part, so (-1, -1, -1) is an installed product whose version is not
    // known.
    int installedMajor, installedMinor, installedPatch; // the latest version is 2.0.0
    const char* replaces; // an id, or empty: "id-Owned" (owned), "id-Demo" (not owned), "id-Gone" (missing)
    // Whether P ends up as the queue's only item, started once.
    bool queued;
    std::vector<const char*> trace; // the lines after "Considering: ..."
};

// Only products that are not owned print the replacesOwnedProduct lines: an owned product goes
// straight to the version and installer checks. A newer version wins over a missing installer:
// 1.9.9 is below 2.0.0, so that case is queued. An unknown installed version counts as not
// upgradable.
const ChoiceCase choiceCases[] = {
    { "owned, not installed, installable",
      true,
      false,
      true,
      -1,
      -1,
      -1,
      "",
      true,
      { "  -> ENQUEUEING for install", "Install started: P" } },
    { "owned, installed and out of date",
      true,
      true,
      true,
      1,
      0,
      0,
      "",
      true,
      { "  -> ENQUEUEING for install", "Install started: P" } },
    { "owned, out of date, no installer: upgradable wins",
      true,
      true,
      false,
      1,
      9,
      9,
      "",
      true,
      { "  -> ENQUEUEING for install", "Install started: P" } },
    { "owned, up to date",
      true,
      true,
      true,
      2,
      0,
      0,
      "",
      false,
      { "  -> NOT enqueueing: upgradable=NO installed=YES installable=YES" } },
    { "owned, newer than the latest",
      true,
      true,
      true,
      3,
      0,
      0,
      "",
      false,
      { "  -> NOT enqueueing: upgradable=NO installed=YES installable=YES" } },
    { "owned, not installed, no installer",
      true,
      false,
      false,
      -1,
      -1,
      -1,
      "",
      false,
      { "  -> NOT enqueueing: upgradable=NO installed=NO installable=NO" } },
    { "owned, installed with an unknown version",
      true,
      true,
      true,
      -1,
      -1,
      -1,
      "",
      false,
      { "  -> NOT enqueueing: upgradable=NO installed=YES installable=YES" } },
    { "owned, not installed, version partly unknown, installable",
      true,
      false,
      true,
      1,
      -1,
      0,
      "",
      true,
      { "  -> ENQUEUEING for install", "Install started: P" } },
    { "owned and replacing an owned product: no replaces check",
      true,
      false,
      true,
      -1,
      -1,
      -1,
      "id-Owned",
      true,
      { "  -> ENQUEUEING for install", "Install started: P" } },
    { "demo replacing an owned product is skipped although not installed",
      false,
      false,
      true,
      -1,
      -1,
      -1,
      "id-Owned",
      false,
      { "replacesOwnedProduct: checking 'P' (id: 'id-P')", "  -> replaces list has 1 entries",
        "  -> checking if replaced id 'id-Owned' is owned...", "     found item: 'Owned', owned=YES",
        "  -> YES: replaces owned product 'Owned'", "  -> SKIPPING: not owned but replaces an owned product" } },
    { "demo replacing a product not owned",
      false,
      false,
      true,
      -1,
      -1,
      -1,
      "id-Demo",
      true,
      { "replacesOwnedProduct: checking 'P' (id: 'id-P')", "  -> replaces list has 1 entries",
        "  -> checking if replaced id 'id-Demo' is owned...", "     found item: 'Demo', owned=NO",
        "  -> NO: does not replace any owned product", "  -> ENQUEUEING for install", "Install started: P" } },
    { "demo replacing an id missing from the catalogue",
      false,
      false,
      true,
      -1,
      -1,
      -1,
      "id-Gone",
      true,
      { "replacesOwnedProduct: checking 'P' (id: 'id-P')", "  -> replaces list has 1 entries",
        "  -> checking if replaced id 'id-Gone' is owned...", "     could not find item with id 'id-Gone' in catalogue",
        "  -> NO: does not replace any owned product", "  -> ENQUEUEING for install", "Install started: P" } },
    { "demo replacing nothing, up to date",
      false,
      true,
      true,
      2,
      0,
      0,
      "",
      false,
      { "replacesOwnedProduct: checking 'P' (id: 'id-P')", "  -> replaces list has 0 entries",
        "  -> NO: does not replace any owned product",
        "  -> NOT enqueueing: upgradable=NO installed=YES installable=YES" } },
};

TEST_F (SectionInstall, EachProductIsChosenByOwnershipReplacesVersionAndInstallability)
{
    // The licence is accepted once. Every case below runs with it already in place.
    ASSERT_TRUE (rig.acceptLicence());

    for (const auto& c : choiceCases)
    {
        SCOPED_TRACE (c.description);
        // Empties the catalogue and drops the list left by the previous case.
        TearDown();

        // Owned and Demo sit in another section, so they are never considered. They exist only as
        // targets for P's replaces id.
        auto& owned = addItem ("Owned", "Legacy");
        owned.owned = owned.installed = true;
        owned.installedVersion = owned.latest;
        addItem ("Demo", "Legacy").demo = true;

        auto& p = addItem ("P");
        p.owned = c.owned;
        // P is a demo exactly when it is not owned, matching the owned=YES or NO in the trace.
        p.demo = !c.owned;
        p.installed = c.installed;
        p.installable = c.installable;
        p.installedVersion = downloader::VersionNumber (c.installedMajor, c.installedMinor, c.installedPatch);

        if (juce::String (c.replaces).isNotEmpty())
            p.replaces.add (c.replaces);

        auto& l = makeList();
        // Calls the install directly rather than through the heading button, so no licence prompt
        // can come in between.
        l.installSection ("Effects");

        juce::StringArray expected { "=== installSection: 'Effects' ===",
                                     juce::String ("Considering: 'P' owned=") + (c.owned ? "YES" : "NO") };

        for (auto* line : c.trace)
            expected.add (line);

        expected.add ("=== installSection complete ===");
        EXPECT_EQ (sectionTrace ("Effects"), expected.joinIntoString ("\n"));

        EXPECT_EQ (l.getInstallQueue().queuedItems,
                   c.queued ? juce::Array<downloader::Item*> { &p } : juce::Array<downloader::Item*>());
        EXPECT_EQ (p.installCalls, c.queued ? 1 : 0);
        // Owned is installed at the latest version in the Legacy section, and an Effects install
        // must not touch it.
        EXPECT_EQ (owned.installCalls, 0) << "other sections are left alone";
    }
}

TEST_F (SectionInstall, ASectionIsWalkedInCatalogueOrderAndQueuedOneAtATime)
{
    ASSERT_TRUE (rig.acceptLicence());
    // Other lies in a different section, so it must never appear in the trace or the queue.
    auto& other = addItem ("Other", "Instruments");
    other.owned = true;
    auto& a = addItem ("Alpha");
    a.owned = true;
    auto& b = addItem ("Bravo");
    b.owned = b.installed = true;
    // Bravo's 1.5.0 is older than the latest, so being installed does not stop it being queued.
    b.installedVersion = downloader::VersionNumber (1, 5, 0);
    auto& c = addItem ("Charlie");
    c.demo = true;
    c.replaces.add ("id-Alpha");
    auto& d = addItem ("Delta");
    d.owned = true;
    d.installable = false;
    auto& e = addItem ("Echo");
    e.demo = true;

    makeList();
    clickInstallAll ("Effects");

    // Only Alpha logs "Install started": the queue starts its first item and holds the rest.
    // Charlie is skipped because Alpha, which it replaces, is owned. Delta has neither an
    // installer nor an installed copy, so it is not queued.
    EXPECT_EQ (sectionTrace ("Effects"),
               (juce::StringArray { "=== installSection: 'Effects' ===",
                                    "Considering: 'Alpha' owned=YES",
                                    "  -> ENQUEUEING for install",
                                    "Install started: Alpha",
                                    "Considering: 'Bravo' owned=YES",
                                    "  -> ENQUEUEING for install",
                                    "Considering: 'Charlie' owned=NO",
                                    "replacesOwnedProduct: checking 'Charlie' (id: 'id-Charlie')",
                                    "  -> replaces list has 1 entries",
                                    "  -> checking if replaced id 'id-Alpha' is owned...",
                                    "     found item: 'Alpha', owned=YES",
                                    "  -> YES: replaces owned product 'Alpha'",
                                    "  -> SKIPPING: not owned but replaces an owned product",
                                    "Considering: 'Delta' owned=YES",
                                    "  -> NOT enqueueing: upgradable=NO installed=NO installable=NO",
                                    "Considering: 'Echo' owned=NO",
                                    "replacesOwnedProduct: checking 'Echo' (id: 'id-Echo')",
                                    "  -> replaces list has 0 entries",
                                    "  -> NO: does not replace any owned product",
                                    "  -> ENQUEUEING for install",
                                    "=== installSection complete ===" })
                   .joinIntoString ("\n"));

    auto& queue = list->getInstallQueue();
    EXPECT_EQ (queue.queuedItems, (juce::Array<downloader::Item*> { &a, &b, &e }));
    EXPECT_EQ (queue.currentItem, &a);
    EXPECT_EQ (b.installCalls + e.installCalls + other.installCalls, 0);

    // Pressing it again queues nothing twice.
    clickInstallAll ("Effects");
    EXPECT_EQ (queue.queuedItems, (juce::Array<downloader::Item*> { &a, &b, &e }));
    EXPECT_EQ (a.installCalls, 1);

    // The queue goes on in order once each current item is idle.
    a.active = false;
    // processQueue moves on only once the current item is no longer active. After Echo the queue
    // is empty and its timer has stopped.
    queue.processQueue();
    EXPECT_EQ (queue.currentItem, &b);
    b.active = false;
    queue.processQueue();
    EXPECT_EQ (queue.currentItem, &e);
    e.active = false;
    queue.processQueue();
    EXPECT_TRUE (queue.queuedItems.isEmpty());
    EXPECT_FALSE (queue.isTimerRunning());
}

TEST_F (SectionInstall, TheRunEndsWithItsSummaryAndRetryFailedRunsOnlyTheFailedOnesAgain)
{
    using Kind = downloader::Item::Outcome::Kind;
    ASSERT_TRUE (rig.acceptLicence());
    auto& a = addItem ("Alpha");
    a.owned = true;
    auto& b = addItem ("Bravo");
    b.owned = true;
    auto& c = addItem ("Charlie");
    c.owned = c.installed = true;
    c.installedVersion = c.latest;
    auto& d = addItem ("Delta");
    // Delta is owned and not installed, so it is queued. Its download is made to fail when it
    // starts.
    d.owned = d.failToStart = true;

    makeList();
    auto& queue = list->getInstallQueue();
    std::vector<downloader::RunSummary> summaries;
    queue.onRunFinished = [&] (const downloader::RunSummary& summary) { summaries.push_back (summary); };
    clickInstallAll ("Effects");
    ASSERT_EQ (queue.queuedItems, (juce::Array<downloader::Item*> { &a, &b, &d }));

    // Alpha installs, Bravo fails with the reason its box gave, Delta's download cannot start.
    a.lastOutcome = { Kind::installed, {} };
    a.active = false;
    // Ending Alpha makes processQueue start Bravo. Ending Bravo starts Delta, whose start fails at
    // once.
    queue.processQueue();
    b.lastOutcome = { Kind::failed, "The download of Bravo broke off before it was complete." };
    b.active = false;
    queue.processQueue();
    EXPECT_TRUE (summaries.empty()) << "Delta has not ended";
    // The run finishes only on this third call, when the queue sees Delta has ended.
    queue.processQueue();

    ASSERT_EQ (summaries.size(), 1u);
    EXPECT_EQ (summaries[0].title, "Effects");
    // The counts are 1 installed (Alpha), 2 failed (Bravo, Delta) and 1 skipped (Charlie, already
    // at the latest version). Failed items come with their reasons and skipped ones with why.
    EXPECT_EQ (summaries[0].describe(), "1 installed, 2 failed, 1 skipped.\n"
                                        "\nFailed:\n"
                                        "    Bravo: The download of Bravo broke off before it was complete.\n"
                                        "    Delta: Failed to start download from 'nowhere'\n"
                                        "\nInstalled:\n    Alpha\n"
                                        "\nSkipped:\n    Charlie: up to date");
    EXPECT_TRUE (rig.logger.contains ("Install all finished for 'Effects': 1 installed, 2 failed, 1 skipped"));
    EXPECT_TRUE (rig.logger.contains ("  failed: Delta: Failed to start download from 'nowhere'"));

    // "Retry failed" runs Bravo and Delta alone, as a run with a summary of its own.
    d.failToStart = false;
    // Only the failed items of the summary are queued, in their original order. Alpha's install
    // count stays at 1.
    list->retryFailed (summaries[0]);
    EXPECT_TRUE (rig.logger.contains ("Retrying the failed installs of 'Effects': Bravo, Delta"));
    EXPECT_EQ (queue.queuedItems, (juce::Array<downloader::Item*> { &b, &d }));
    EXPECT_EQ (queue.currentItem, &b);
    EXPECT_EQ (a.installCalls, 1);

    for (auto* item : { &b, &d })
    {
        item->lastOutcome = { Kind::installed, {} };
        item->active = false;
        queue.processQueue();
    }

    ASSERT_EQ (summaries.size(), 2u);
    // The retry produces a summary of its own, counting only Bravo and Delta.
    EXPECT_EQ (summaries[1].headline(), "2 installed, 0 failed, 0 skipped");
    EXPECT_FALSE (queue.isRunning());
}

TEST_F (SectionInstall, NothingIsConsideredUntilTheLicenceIsAccepted)
{
    int dialogRequests = 0;
    rig.common->eulaManager->onShowRequired = [&] { ++dialogRequests; };
    ASSERT_TRUE (rig.acceptLicence());
    rig.common->settings.tree.setProperty ("accepted_eula_version", 1, nullptr); // out of date

    auto& a = addItem ("Alpha");
    a.owned = true;
    makeList();

    clickInstallAll ("Effects");
    // The click asks for the agreement dialog once and considers nothing: no trace, no queue, no
    // install call.
    EXPECT_EQ (dialogRequests, 1);
    EXPECT_TRUE (sectionTrace ("Effects").isEmpty());
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());
    EXPECT_EQ (a.installCalls, 0);

    // Accepting the latest version carries on with the held-back section install, which starts
    // Alpha.
    rig.common->eulaManager->acceptAgreement (rig.common->eulaManager->getLatestInfo().version);
    EXPECT_TRUE (rig.logger.contains ("=== installSection complete ==="));
    EXPECT_EQ (list->getInstallQueue().currentItem, &a);
    EXPECT_EQ (a.installCalls, 1);
}

TEST_F (SectionInstall, TheAgreementContinuationDoesNothingOnceTheListIsGone)
{
    int dialogRequests = 0;
    rig.common->eulaManager->onShowRequired = [&] { ++dialogRequests; };
    ASSERT_TRUE (rig.acceptLicence());
    rig.common->settings.tree.setProperty ("accepted_eula_version", 1, nullptr);

    auto& a = addItem ("Alpha");
    a.owned = true;
    makeList();
    clickInstallAll ("Effects");
    ASSERT_EQ (dialogRequests, 1);

    // The list is destroyed between the request and the acceptance. The acceptance must then log
    // no section header and start nothing.
    list.reset();
    rig.common->eulaManager->acceptAgreement (rig.common->eulaManager->getLatestInfo().version);
    EXPECT_FALSE (rig.logger.contains ("=== installSection: 'Effects' ==="));
    EXPECT_EQ (a.installCalls, 0);
}

TEST_F (SectionInstall, BetaBuildsAskForBothAgreementsAndInstallTheTestersBuilds)
{
    ASSERT_TRUE (rig.acceptLicence());
    ASSERT_TRUE (rig.fetchBetaBuilds());
    auto& nda = *rig.common->ndaManager;
    int ndaRequests = 0;
    nda.onShowRequired = [&] { ++ndaRequests; };
    // The agreement's latest version is fetched from the service. The test pumps until it is
    // known, so acceptAgreement below has a real version to accept.
    nda.fetchEulaInfo();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return nda.getLatestInfo().version > 0; }, 10000));

    addItem ("Alpha").owned = true; // another section: not considered

    makeList();
    clickInstallAll ("Beta Builds");
    // Beta Builds also needs this second agreement. Until it is accepted nothing is considered,
    // even though the licence is already in place.
    EXPECT_EQ (ndaRequests, 1);
    EXPECT_TRUE (sectionTrace ("Beta Builds").isEmpty());
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());

    nda.acceptAgreement (nda.getLatestInfo().version);

    juce::StringArray expected { "=== installSection: 'Beta Builds' ===" };
    juce::Array<downloader::Item*> expectedQueue;

    // The expected trace is built from the real beta builds. Each is considered as owned.
    // Installable ones are queued, and only the first also starts.
    for (auto* beta : rig.common->betaServerClient.betaItems)
    {
        expected.add ("Considering: '" + beta->getName() + "' owned=YES");

        if (beta->isInstallable().wasOk())
        {
            expected.add ("  -> ENQUEUEING for install");

            if (expectedQueue.isEmpty())
                expected.add ("Install started: " + beta->getName());

            expectedQueue.add (beta);
        }
        else
        {
            expected.add ("  -> NOT enqueueing: upgradable=NO installed=NO installable=NO");
        }
    }

    expected.add ("=== installSection complete ===");
    ASSERT_FALSE (expectedQueue.isEmpty()) << "the tester's data offers an installable build";

    auto& queue = list->getInstallQueue();
    EXPECT_EQ (sectionTrace ("Beta Builds"), expected.joinIntoString ("\n"));
    EXPECT_EQ (queue.queuedItems, expectedQueue);
    EXPECT_EQ (queue.currentItem, expectedQueue.getFirst());

    // Stop the real download and forget the rest.
    queue.currentItem->cancelDownload();
    queue.queuedItems.clear();
    queue.currentItem = nullptr;
    closeAlertBoxes();
}

//==============================================================================
/** Which item finishes, and what the refresh logs for the three other products B, C and D of the
    catalogue [A, B, C, D], where B replaces A and A replaces C.
*/
struct RefreshCase
{
    const char* description;
    const char* finishedId; // the finished item's id
    // When false, the finished item is a LinkedItem made on the stack, outside the catalogue, with
    // the given id.
    bool finishedIsInCatalogue;
    std::vector<const char*> trace; // after "Checking for related items to refresh..."
    // How many status changes the listeners of B, C and D should count after the refresh.
    int bChanges, cChanges, dChanges;
};

// In the first case A itself finishes, so only B, C and D are checked: B lists id-A, A lists id-C,
// and D has no link. With an empty id every product is checked and none matches. With id-X only C
// links, through its own list, and the others cannot find id-X in the catalogue.
const RefreshCase refreshCases[] = {
    { "a catalogue product linked both ways",
      "id-A",
      true,
      { "isLinkedTo: checking if 'B' (id: 'id-B') is linked to id: 'id-A'", "  -> YES: we replace 'id-A'",
        "  -> Refreshing related item: B", "isLinkedTo: checking if 'C' (id: 'id-C') is linked to id: 'id-A'",
        "  -> YES: 'id-A' replaces us", "  -> Refreshing related item: C",
        "isLinkedTo: checking if 'D' (id: 'id-D') is linked to id: 'id-A'", "  -> NO link found" },
      1,
      1,
      0 },
    { "an item without an id",
      "",
      false,
      { "isLinkedTo: checking if 'A' (id: 'id-A') is linked to id: ''", "  -> otherItemId is empty, returning false",
        "  -> NO link found", "isLinkedTo: checking if 'B' (id: 'id-B') is linked to id: ''",
        "  -> otherItemId is empty, returning false", "  -> NO link found",
        "isLinkedTo: checking if 'C' (id: 'id-C') is linked to id: ''", "  -> otherItemId is empty, returning false",
        "  -> NO link found", "isLinkedTo: checking if 'D' (id: 'id-D') is linked to id: ''",
        "  -> otherItemId is empty, returning false", "  -> NO link found" },
      0,
      0,
      0 },
    { "an item missing from the catalogue that C replaces",
      "id-X",
      false,
      { "isLinkedTo: checking if 'A' (id: 'id-A') is linked to id: 'id-X'",
        "  -> could not find item with id 'id-X' in catalogue", "  -> NO link found",
        "isLinkedTo: checking if 'B' (id: 'id-B') is linked to id: 'id-X'",
        "  -> could not find item with id 'id-X' in catalogue", "  -> NO link found",
        "isLinkedTo: checking if 'C' (id: 'id-C') is linked to id: 'id-X'", "  -> YES: we replace 'id-X'",
        "  -> Refreshing related item: C", "isLinkedTo: checking if 'D' (id: 'id-D') is linked to id: 'id-X'",
        "  -> could not find item with id 'id-X' in catalogue", "  -> NO link found" },
      0,
      1,
      0 },
};

TEST_F (SectionInstall, AFinishedInstallRedrawsTheProductsLinkedToItThroughReplaces)
{
    for (const auto& c : refreshCases)
    {
        SCOPED_TRACE (c.description);
        TearDown();

        auto& a = addItem ("A");
        a.replaces.add ("id-C");
        auto& b = addItem ("B");
        b.replaces.add ("id-A");
        auto& cItem = addItem ("C");
        cItem.replaces.add ("id-X");
        auto& d = addItem ("D");
        // D lists an id absent from the catalogue, so it never links to anything here.
        d.replaces.add ("id-Y");

        LinkedItem outsider ("Outsider", "Effects");
        auto* finished = c.finishedIsInCatalogue ? &a : &outsider;
        finished->id = c.finishedId;

        auto& l = makeList();
        CountingListener finishedRows (*finished), bRows (b), cRows (cItem), dRows (d);

        l.getInstallQueue().enqueue (finished);
        ASSERT_EQ (l.getInstallQueue().currentItem, finished);
        // The counts are reset after enqueue so that the start's own status change is not counted.
        finishedRows.changes = bRows.changes = cRows.changes = dRows.changes = 0;

        finished->active = false;
        // Ending the finished item triggers the related-item check logged below. The finished row
        // itself reports exactly one change.
        l.getInstallQueue().processQueue();

        juce::StringArray expected { "Install finished: " + finished->getName() + " (id: '" + c.finishedId + "')",
                                     "Checking for related items to refresh..." };

        for (auto* line : c.trace)
            expected.add (line);

        EXPECT_EQ (traceFrom (expected[0]), expected.joinIntoString ("\n"));
        EXPECT_EQ (finishedRows.changes, 1);
        EXPECT_EQ (bRows.changes, c.bChanges);
        EXPECT_EQ (cRows.changes, c.cChanges);
        EXPECT_EQ (dRows.changes, c.dChanges);
        EXPECT_TRUE (l.getInstallQueue().queuedItems.isEmpty());
        EXPECT_EQ (l.getInstallQueue().currentItem, nullptr);
        EXPECT_FALSE (l.getInstallQueue().isTimerRunning());
        // The list is dropped here, before the stack outsider it may have queued goes out of scope
        // at the end of the loop.
        list.reset();
    }
}

TEST_F (SectionInstall, TheTimerRefreshesTheRelatedRowsAndStartsTheNext)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& a = addItem ("A");
    a.owned = true;
    auto& b = addItem ("B");
    b.owned = true;
    b.replaces.add ("id-A");

    auto& l = makeList();
    // A row for B, built as the list builds it, whose action button shows the queue's view of B.
    DownloadsList::TreeItemComponent rowB (l, b);
    CountingListener bRows (b);

    l.getInstallQueue().enqueue (&a);
    l.getInstallQueue().enqueue (&b);
    // While B only waits in the queue, its row already offers to cancel.
    ASSERT_EQ (rowB.actionButton.mode, DownloadsList::TreeItemComponent::ActionButton::cancel);
    bRows.changes = 0;

    a.active = false;
    // No processQueue call here: the queue's own timer notices A is idle, refreshes B as related
    // to A and starts B.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return b.installCalls == 1; }, 5000));
    EXPECT_TRUE (rig.logger.contains ("  -> Refreshing related item: B"));
    EXPECT_LT (rig.logger.indexOf ("  -> Refreshing related item: B"), rig.logger.indexOf ("Install started: B"));
    // B reports twice, once as A's related item and once when it starts, in that order as the log
    // shows.
    EXPECT_EQ (bRows.changes, 2) << "once as a related item, once when it starts";
    EXPECT_EQ (rowB.actionButton.mode, DownloadsList::TreeItemComponent::ActionButton::installing);

    // Leaves the queue empty with no current item before TearDown destroys the list.
    l.getInstallQueue().queuedItems.clear();
    l.getInstallQueue().currentItem = nullptr;
}
} // namespace
