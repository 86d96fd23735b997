/*
 * Exercises the downloads list: the tree of section headings and product rows it builds, each
 * row's action button and the install queue behind it, the licence checks that gate installs, and
 * the rows' layout and painting. A demo rig supplies the services, catalogue, beta builds and a
 * logger whose lines the tests read back. A recording user interaction captures opened links and
 * message boxes and answers them without showing anything. Tests mostly set item flags or queue
 * fields directly and then build a row, or call notifyListeners to push a change to rows that
 * already exist.
 */
#include "RecordingUserInteraction.h"
#include "UiTestSupport.h"
#include "install/BetaItem.h"
#include "ui/BetaPlaceholder.h"
#include "ui/DefaultRemoteImage.h"
#include "ui/DownloaderLookAndFeel.h"
#include "ui/DownloadsList.h"

using downloader::DownloadsList;
using Row = downloader::DownloadsList::TreeItemComponent;
using Mode = Row::ActionButton::Mode;
using uitest::TestItem;

namespace
{
/** The labels of a menu's enabled entries, in order. */
juce::String enabledEntries (const juce::PopupMenu& menu)
{
    juce::StringArray labels;

    // Disabled entries are skipped, so a menu with nothing enabled gives an empty string.
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().isEnabled)
            labels.add (it.getItem().text);

    return labels.joinIntoString (", ");
}

/** What the tree shows, one entry per row: "# Section" for a heading, the item's name otherwise. */
juce::StringArray describeRows (DownloadsList& list)
{
    juce::StringArray rows;
    auto* root = list.getRootItem();

    // Only the root's direct children are read; with no root the result is empty.
    for (int i = 0; root != nullptr && i < root->getNumSubItems(); ++i)
    {
        auto* sub = root->getSubItem (i);

        // A child that is neither a heading nor a product row is left out of the description.
        if (auto* heading = dynamic_cast<DownloadsList::HeadingItem*> (sub))
            rows.add ("# " + heading->sectionName);
        else if (auto* product = dynamic_cast<DownloadsList::TreeItem*> (sub))
            rows.add (product->item.getName());
    }

    return rows;
}

struct WithDemoService : testing::Test
{
    void SetUp() override { ASSERT_TRUE (rig.started); }

    /** Puts test items into the catalogue, in this order. */
    TestItem& addItem (const juce::String& name, const juce::String& section = "Effects")
    {
        // The item goes to the catalogue by pointer; the reference returned lets a test change the
        // item's flags after the list is built.
        auto* item = new TestItem (name, section);
        rig.common->catalogue.addItem (item);
        return *item;
    }

    std::unique_ptr<DownloadsList> makeList()
    {
        // Each call builds a fresh list over the rig's services, so its rows reflect the catalogue
        // and beta builds as they are at that moment.
        return std::make_unique<DownloadsList> (rig.common->getListServices(), user);
    }

    void closeAlertBoxes()
    {
        // Dismisses modal components one at a time. The pump's condition is never true, so it just
        // runs the message loop for 50 ms and lets the dismissed box go before the next check.
        while (auto* modal = juce::Component::getCurrentlyModalComponent())
        {
            modal->exitModalState (0);
            testutils::pumpUntil ([] { return false; }, 50);
        }
    }

    // Its started flag is checked in SetUp, so every test stops at once if the demo service did
    // not come up.
    uitest::DemoRig rig;
    testutils::RecordingUserInteraction user;
    // Both references point into the recorder declared just above, which is initialised before
    // them; linksOpen decides whether an open reports success.
    juce::StringArray& openedLinks = user.opened;
    bool& linksOpen = user.openSucceeds;
};
} // namespace

TEST_F (WithDemoService, RowsOfTheDemoCatalogueComeAfterTheBetaBuildsWithAHeadingWhereTheSectionChanges)
{
    ASSERT_TRUE (rig.downloadCatalogue());
    ASSERT_TRUE (rig.fetchBetaBuilds());

    auto list = makeList();
    // Building the list creates its rows at once, and the rig's log records that.
    EXPECT_TRUE (rig.logger.contains ("Creating rows"));
    EXPECT_FALSE (list->isRootItemVisible());
    EXPECT_EQ (list->getIndentSize(), 0);
    EXPECT_EQ (list->findColour (juce::TreeView::backgroundColourId), juce::Colours::transparentBlack);

    // The demo data's rows, written out (they used to be built by the same heading rule as the
    // list's, which could not catch a fault in it): the tester's builds first, then the
    // catalogue in its order, a heading wherever the section changes.
    const juce::StringArray expected { "# Beta Builds",       "Ondine Synth",
                                       "Sorrel EQ",           "# Instruments",
                                       "Ondine Synth",        "Tessel Drums",
                                       "Kestrel Keys",        "Loam Bass",
                                       "# Effects",           "Brisk Limiter",
                                       "Corvid Compressor",   "Halden Reverb",
                                       "Petrel Phaser",       "Wren Chorus",
                                       "Corvid Compressor 2", "Mirefall Delay",
                                       "Sorrel EQ",           "# Utilities and Content",
                                       "Gauge Meter",         "Halden Impulse Library",
                                       "Vireo Scope" };
    const auto rows = describeRows (*list);
    EXPECT_EQ (rows, expected);
    ASSERT_GE (rows.size(), 4);
    EXPECT_EQ (rows[0], "# Beta Builds");
    EXPECT_GT (rows.indexOf ("# Instruments"), 1);

    // Rebuilding after the beta builds are gone leaves only the catalogue's rows.
    const auto betaRows = rig.common->betaServerClient.betaItems.size() + 1;
    // The beta builds go as their owner replaces them: the rows that show them go first.
    list->deleteRootItem();
    // The beta build count was taken before this clear, because it is needed afterwards to know
    // how many rows to drop.
    rig.common->betaServerClient.betaItems.clear();
    list->createRows();
    juce::StringArray catalogueRows (expected);
    // One heading plus one row per beta build: with the two builds listed above, 2 + 1 = 3 rows,
    // "# Beta Builds", "Ondine Synth" and "Sorrel EQ".
    catalogueRows.removeRange (0, betaRows);
    EXPECT_EQ (describeRows (*list), catalogueRows);
}

TEST_F (WithDemoService, HeadingsAppearOnlyWhereTheSectionChangesExactly)
{
    // Sections compare exactly. The empty section of "a" and "b" gets no heading, and "effects"
    // differs from "Effects" by case. "Effects" returning after "Instruments" gets a second
    // heading instead of joining the first group.
    for (auto [name, section] : { std::pair { "a", "" },
                                  { "b", "" },
                                  { "c", "Effects" },
                                  { "d", "Effects" },
                                  { "e", "effects" },
                                  { "f", "Instruments" },
                                  { "g", "Effects" } })
        addItem (name, section);

    auto list = makeList();
    EXPECT_EQ (describeRows (*list), (juce::StringArray { "a", "b", "# Effects", "c", "d", "# effects", "e",
                                                          "# Instruments", "f", "# Effects", "g" }));

    // Heights: products 160, headings 50.
    auto* root = list->getRootItem();
    // Sub-item 0 is product "a"; sub-item 2 is the "# Effects" heading.
    EXPECT_EQ (root->getSubItem (0)->getItemHeight(), 160);
    EXPECT_EQ (root->getSubItem (2)->getItemHeight(), 50);
}

TEST_F (WithDemoService, TheActionButtonFollowsTheItemsState)
{
    using V = downloader::VersionNumber;
    const auto grey = juce::Colour (0xFF808080), green = juce::Colour (0xFF00FA00),
               shopBlue = juce::Colour (0xFF009EFA), accent = juce::Colour (0xFFFA5C00),
               light = juce::Colour (0xFFD3D3D3);
    const juce::String updateTip = "Update to the latest version. You have version 1.0.0 installed.";

    // Where the tested item sits in the queue: not at all, second behind another current item, or
    // current itself.
    enum Queue
    {
        none,
        waiting,
        current
    };

    struct Case
    {
        const char* what;
        bool installed, owned, demo;
        V installedVersion, latest;
        Queue queue;
        bool downloading;
        Mode mode;
        const char* label;
        const char* hoverLabel;
        juce::String tooltip;
        juce::Colour fill;
    };

    // Mode follows these cases. Queued items show cancel, or installing once the current item has
    // stopped downloading. Otherwise a product that is not installed gives install, install demo
    // or shop by ownership. An older installed version gives update, update demo, or shop when
    // neither owned nor demo. At or above the latest, unknown, or with a negative part, it gives
    // reinstall. Parts compare as numbers, so 1.9.0 is below 1.10.0.
    const Case cases[] = {
        { "owned, not installed",
          false,
          true,
          false,
          {},
          { 2, 0, 0 },
          none,
          false,
          Mode::install,
          "Install",
          "Install",
          "Install this plugin",
          green },
        { "demo, not installed",
          false,
          false,
          true,
          {},
          { 2, 0, 0 },
          none,
          false,
          Mode::installDemo,
          "Install demo",
          "Install demo",
          "Install this demo",
          green },
        { "neither owned nor demo",
          false,
          false,
          false,
          {},
          { 2, 0, 0 },
          none,
          false,
          Mode::shop,
          "Visit shop",
          "Visit shop",
          "Find our more, or buy this product in the shop",
          shopBlue },
        { "owned, older installed",
          true,
          true,
          false,
          { 1, 0, 0 },
          { 2, 0, 0 },
          none,
          false,
          Mode::update,
          "Update",
          "Update",
          updateTip,
          accent },
        { "demo, older installed",
          true,
          false,
          true,
          { 1, 0, 0 },
          { 2, 0, 0 },
          none,
          false,
          Mode::updateDemo,
          "Update demo",
          "Update demo",
          updateTip,
          accent },
        { "not owned, no demo, older installed",
          true,
          false,
          false,
          { 1, 0, 0 },
          { 2, 0, 0 },
          none,
          false,
          Mode::shop,
          "Visit shop",
          "Visit shop",
          "Find our more, or buy this product in the shop",
          shopBlue },
        { "latest installed",
          true,
          true,
          false,
          { 2, 0, 0 },
          { 2, 0, 0 },
          none,
          false,
          Mode::reinstall,
          "Installed",
          "Reinstall",
          "You already have the latest version installed.  Click to reinstall this plugin",
          light },
        { "newer installed",
          true,
          true,
          false,
          { 3, 0, 0 },
          { 2, 0, 0 },
          none,
          false,
          Mode::reinstall,
          "Installed",
          "Reinstall",
          "You already have the latest version installed.  Click to reinstall this plugin",
          light },
        { "installed, version unknown",
          true,
          true,
          false,
          {},
          { 2, 0, 0 },
          none,
          false,
          Mode::reinstall,
          "Installed",
          "Reinstall",
          "You already have the latest version installed.  Click to reinstall this plugin",
          light },
        { "installed, part negative",
          true,
          true,
          true,
          { 1, -1, 0 },
          { 2, 0, 0 },
          none,
          false,
          Mode::reinstall,
          "Installed",
          "Reinstall",
          "You already have the latest version installed.  Click to reinstall this plugin",
          light },
        { "minor compared as a number",
          true,
          true,
          false,
          { 1, 9, 0 },
          { 1, 10, 0 },
          none,
          false,
          Mode::update,
          "Update",
          "Update",
          "Update to the latest version. You have version 1.9.0 installed.",
          accent },
        { "queued, waiting",
          false,
          true,
          false,
          {},
          { 2, 0, 0 },
          waiting,
          false,
          Mode::cancel,
          "Cancel",
          "Cancel",
          "This will cancel the download or installation of this plugin",
          grey },
        { "current, downloading",
          false,
          true,
          false,
          {},
          { 2, 0, 0 },
          current,
          true,
          Mode::cancel,
          "Cancel",
          "Cancel",
          "This will cancel the download or installation of this plugin",
          grey },
        { "current, downloaded",
          true,
          true,
          false,
          { 1, 0, 0 },
          { 2, 0, 0 },
          current,
          false,
          Mode::installing,
          "Installing",
          "Installing",
          "Installing... This can't be stopped now.",
          grey },
    };

    // A second product that stands as the current item when the tested one waits behind it.
    auto& other = addItem ("other");
    auto list = makeList();
    auto& queue = list->getInstallQueue();

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // A fresh item per case; the row is built after its flags are set, so its mode is read
        // from them.
        TestItem item ("x", "Effects");
        item.installed = c.installed;
        item.owned = c.owned;
        item.demo = c.demo;
        item.installedVersion = c.installedVersion;
        item.latest = c.latest;
        item.downloading = c.downloading;

        // Emptied each time because the queue may still point at the previous case's item, which
        // has gone out of scope.
        queue.queuedItems.clear();
        queue.currentItem = nullptr;

        if (c.queue == waiting)
        {
            // Waiting: the tested item is second, behind "other" as the current item.
            queue.queuedItems.addArray (juce::Array<downloader::Item*> { &other, &item });
            queue.currentItem = &other;
        }
        else if (c.queue == current)
        {
            queue.queuedItems.add (&item);
            queue.currentItem = &item;
        }

        Row row (*list, item);
        EXPECT_TRUE (row.actionButton.isVisible());
        EXPECT_EQ (row.actionButton.mode, c.mode);
        EXPECT_EQ (row.actionButton.getLabel (false), c.label);
        EXPECT_EQ (row.actionButton.getLabel (true), c.hoverLabel);
        EXPECT_EQ (row.actionButton.getTooltip(), c.tooltip);
        EXPECT_EQ (row.actionButton.getFillColour(), c.fill);

        // A press does what the mode says (the licence is not accepted, so nothing installs).
        const auto logBefore = rig.logger.get().size();
        const auto opened = user.opened.size();
        const auto boxes = user.boxes.size();
        ASSERT_TRUE (row.actionButton.onClick != nullptr);
        row.actionButton.onClick();
        auto log = rig.logger.get();
        // Only lines logged since the press are kept, so earlier cases cannot satisfy the checks.
        log.removeRange (0, logBefore);
        const auto logged = log.joinIntoString ("\n");
        // An install request is detected by its log line, since no install call follows it in this
        // test.
        const bool askedInstall = logged.contains ("info: install - name = x");

        switch (c.mode)
        {
            // A queued item's press cancels whether it waits or is current, and the cancel is
            // logged in both modes.
            case Mode::cancel:
            case Mode::installing:
                EXPECT_TRUE (logged.contains ("event: cancel - x")) << logged;
                EXPECT_FALSE (askedInstall);
                break;
            case Mode::shop:
                EXPECT_EQ (user.opened.size(), opened + 1);
                // The shop link is the rig's shop address with the item's name as the product
                // parameter.
                EXPECT_EQ (user.opened[user.opened.size() - 1], "http://127.0.0.1:9/shop/?product=x");
                EXPECT_FALSE (askedInstall);
                break;
            case Mode::reinstall:
                ASSERT_EQ (user.boxes.size(), boxes + 1); // asked first, then installs
                EXPECT_EQ (user.boxes.back().title, "Reinstall x?");
                EXPECT_TRUE (askedInstall) << logged;
                break;
            case Mode::install:
            case Mode::installDemo:
            case Mode::update:
            case Mode::updateDemo:
                // These modes install without asking, so no new box appears.
                EXPECT_EQ (user.boxes.size(), boxes);
                EXPECT_TRUE (askedInstall) << logged;
                break;
            case Mode::removing:
                // No case in the table reaches removing; the block after the loop covers it.
                ADD_FAILURE() << "no case removes";
                break;
        }

        // An item that was not queued before the press must not be queued after it, whatever the
        // mode.
        EXPECT_FALSE (list->getInstallQueue().isQueued (&item) && c.queue == none);
    }

    // While its files are removed an installed product's button says so and does nothing.
    {
        TestItem item ("x", "Effects");
        item.installed = item.owned = true;
        // Installed at the latest version, so without the removing flag the mode would be
        // reinstall.
        item.installedVersion = item.latest;
        item.removing = true;
        Row row (*list, item);
        EXPECT_EQ (row.actionButton.mode, Mode::removing);
        EXPECT_EQ (row.actionButton.getLabel (true), "Removing");
        // While removing, the button has no click handler at all.
        EXPECT_EQ (row.actionButton.onClick, nullptr);
        EXPECT_EQ (enabledEntries (row.createMenu()), "Show in folder");
        item.removing = false;
        // The menu enables entries by state: only "Show in folder" while removing, all three once
        // installed and idle, none when not installed.
        EXPECT_EQ (enabledEntries (row.createMenu()), "Uninstall, Reinstall, Show in folder");
        item.installed = false;
        EXPECT_EQ (enabledEntries (row.createMenu()), "");
    }

    // The items the queue may point to were locals of the loop and block above; clearing keeps
    // those pointers out of it.
    queue.queuedItems.clear();
    queue.currentItem = nullptr;
}

TEST_F (WithDemoService, TheGreenIsTheAccentWithTheHueOfGreen)
{
    TestItem item ("x", "Effects");
    auto list = makeList();
    Row row (*list, item);
    // The expected green keeps the accent's strongest channel value, 0xFA, but in the green
    // channel with the other two at zero.
    EXPECT_EQ (row.actionButton.accentColour, juce::Colour (0xFFFA5C00));
    EXPECT_EQ (row.actionButton.getInstallColour(), juce::Colour (0xFF00FA00));
}

TEST_F (WithDemoService, InstallsPassTheLicenceThenRunOneAtATimeAndCanBeCancelled)
{
    // The licence is accepted up front, so a press goes straight into the queue.
    ASSERT_TRUE (rig.acceptLicence());
    auto& a = addItem ("Alpha");
    auto& b = addItem ("Bravo");
    a.owned = b.owned = true;

    auto list = makeList();
    // Two rows for Alpha check that a state change reaches every row showing the same item, not
    // only the one pressed.
    Row rowA (*list, a), rowB (*list, b), secondRowA (*list, a);
    auto& queue = list->getInstallQueue();

    rowA.actionButton.onClick();
    // "Unknown version" because Alpha was never installed; 2.0.0 is the test item's latest
    // version.
    EXPECT_TRUE (
        rig.logger.contains ("info: install - name = Alpha, installed_version = Unknown version, new_version = 2.0.0"));
    EXPECT_EQ (a.installCalls, 1);
    EXPECT_EQ (queue.currentItem, &a);
    EXPECT_EQ (rowA.actionButton.mode, Mode::installing);
    EXPECT_EQ (secondRowA.actionButton.mode, Mode::installing) << "every row of the item follows";
    EXPECT_TRUE (rig.logger.contains ("Install started: Alpha"));

    rowB.actionButton.onClick();
    // Bravo joins the queue behind the current Alpha and shows cancel, but is not started.
    EXPECT_EQ (b.installCalls, 0) << "one at a time";
    EXPECT_EQ (rowB.actionButton.mode, Mode::cancel);

    rowA.installClicked(); // pressing Install on a queued product does nothing
    EXPECT_EQ (queue.queuedItems, (juce::Array<downloader::Item*> { &a, &b }));
    EXPECT_EQ (a.installCalls, 1);

    // Once the helper installs Alpha, Bravo downloads ahead with its install held: one download
    // and one install at a time (the test item used to never reach the helper, so this branch
    // never ran).
    a.installing = true;
    // processQueue is called by hand so the step runs at once instead of waiting for the queue's
    // timer.
    queue.processQueue();
    EXPECT_EQ (b.installCalls, 1);
    EXPECT_EQ (queue.currentItem, &a);
    // Alpha stays current while it installs; Bravo is held as the next item while it downloads.
    EXPECT_EQ (queue.nextItem, &b);
    EXPECT_TRUE (rig.logger.contains ("  -> downloading while Alpha installs"));
    EXPECT_EQ (rowB.actionButton.mode, Mode::cancel);

    // Alpha ends: the timer retires it and lets Bravo's install go on, without a second start.
    a.installing = false;
    a.active = false;
    // The queue's timer takes this step, so the message loop is pumped until Bravo becomes
    // current, for up to five seconds.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return queue.currentItem == &b; }, 5000));
    EXPECT_EQ (b.installCalls, 1);
    EXPECT_TRUE (rig.logger.contains ("Install continues: Bravo"));
    EXPECT_TRUE (rig.logger.contains ("Install finished: Alpha (id: 'id-Alpha')"));
    // Alpha's rows go back to install since it is no longer queued.
    EXPECT_EQ (rowA.actionButton.mode, Mode::install);
    EXPECT_EQ (rowB.actionButton.mode, Mode::installing);

    // Bravo is past its download: its install cannot be stopped, so a cancel leaves it current.
    rowB.actionButton.onClick();
    // cancelCalls stays 0 because the refusal happens in the queue, before the item is asked to
    // cancel.
    EXPECT_EQ (b.cancelCalls, 0);
    EXPECT_EQ (queue.currentItem, &b);
    EXPECT_EQ (rowB.actionButton.mode, Mode::installing);
    EXPECT_TRUE (rig.logger.contains ("Cannot cancel Bravo: its installation has started"));

    // While the current item downloads, cancelling empties the queue and gives the row its
    // install button back.
    b.downloading = true;
    // With downloading set, the same press now cancels.
    rowB.actionButton.onClick();
    EXPECT_EQ (b.cancelCalls, 1);
    EXPECT_TRUE (queue.queuedItems.isEmpty());
    EXPECT_EQ (queue.currentItem, nullptr);
    EXPECT_EQ (rowB.actionButton.mode, Mode::install);
    EXPECT_TRUE (rig.logger.contains ("event: cancel - Bravo"));
    // The queue's timer stops once there is nothing left to run.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return !queue.isTimerRunning(); }, 2000));
}

TEST_F (WithDemoService, TheSecondPressOfADoubleClickIsNotASecondAction)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& a = addItem ("Alpha");
    a.owned = true;

    auto list = makeList();
    Row row (*list, a);

    // The first press installs and turns the button into Cancel; the second, straight after,
    // used to cancel what had just started.
    row.actionButton.triggerClick();
    // The click's effect is waited for on the message loop rather than assumed to happen inside
    // triggerClick.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return a.installCalls == 1; }));
    a.downloading = true;
    // Downloading is set by hand and announced, so the row switches to cancel as a real download
    // would make it.
    a.notifyListeners();
    ASSERT_EQ (row.actionButton.mode, Mode::cancel);
    // This press falls within the double-click time of the first, so it must be ignored; the 100
    // ms pump gives it time to act if it were not.
    row.actionButton.triggerClick();
    (void) testutils::pumpUntil ([] { return false; }, 100);
    EXPECT_TRUE (list->getInstallQueue().isQueued (&a));
    EXPECT_EQ (a.cancelCalls, 0);
    EXPECT_FALSE (rig.logger.contains ("event: cancel - Alpha"));

    // A press after the double-click time is taken.
    juce::Thread::sleep (juce::MouseEvent::getDoubleClickTimeout() + 50);
    // Now past the timeout, the press cancels.
    row.actionButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return a.cancelCalls == 1; }));
    EXPECT_FALSE (list->getInstallQueue().isQueued (&a));
}

TEST_F (WithDemoService, TheQueueSaysWhatRunsForAQuestionBeforeLeavingAndASignOutStopsIt)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& a = addItem ("Alpha");
    auto& b = addItem ("Bravo");
    a.owned = b.owned = true;

    auto list = makeList();
    auto& queue = list->getInstallQueue();
    // An empty queue describes no work.
    EXPECT_EQ (queue.describeWork(), "");

    queue.enqueue (&a);
    queue.enqueue (&b);
    a.downloading = true;
    a.totalBytes = 200;
    a.bytesDownloaded = 90;
    // 90 of 200 bytes is 45 %; "1 more" counts Bravo, the queued item behind the current one.
    EXPECT_EQ (queue.describeWork(), "Alpha is downloading (45 %). 1 more is waiting.");

    a.downloading = false;
    a.installing = true;
    // Once the item is installing, the text drops the percentage.
    EXPECT_EQ (queue.describeWork(), "Alpha is being installed. 1 more is waiting.");

    // Signing out stops every download of the queue; nothing waits afterwards.
    a.installing = false;
    a.downloading = true;
    // Alpha is downloading again so stopAll has something to cancel, which cancelCalls counts.
    queue.stopAll();
    EXPECT_TRUE (queue.queuedItems.isEmpty());
    EXPECT_EQ (a.cancelCalls, 1);
    EXPECT_EQ (queue.describeWork(), "");
}

TEST_F (WithDemoService, RowsSayWhatIsOnDiskAndInstalledAsksBeforeReinstalling)
{
    auto& owned = addItem ("Owned");
    auto& demo = addItem ("Kestrel");
    auto& old = addItem ("Older");
    auto& release = addItem ("Ondine");
    owned.owned = old.owned = release.owned = true;
    demo.demo = true;

    struct Case
    {
        TestItem& item;
        bool installed;
        downloader::VersionNumber onDisk;
        juce::String expected;
        bool forUserAlone = false;
    };

    auto list = makeList();
    // The row's text is empty when nothing is installed, and "Installed" with the version when it
    // is known. An older version on disk gives an update or demo text showing both versions,
    // ending at the latest 2.0.0. An install for the current user alone adds a suffix.
    const Case cases[] = {
        { owned, false, {}, "" },
        { owned, true, { 2, 0, 0 }, "Installed 2.0.0" },
        { owned, true, {}, "Installed" },
        { old, true, { 1, 2, 0 }, juce::String::fromUTF8 ("Update 1.2.0 \xe2\x86\x92 2.0.0") },
        { demo, true, { 2, 0, 0 }, "Demo installed 2.0.0" },
        { demo, true, { 1, 0, 0 }, juce::String::fromUTF8 ("Demo 1.0.0 \xe2\x86\x92 2.0.0") },
        // An install for the current user alone says so.
        { owned, true, { 2, 0, 0 }, "Installed 2.0.0 (only for you)", true },
        { old, true, { 1, 2, 0 }, juce::String::fromUTF8 ("Update 1.2.0 \xe2\x86\x92 2.0.0 (only for you)"), true },
    };

    // The same items serve several cases; each case rewrites installed, the version on disk and
    // forUserAlone, so none of these carries over.
    for (auto& c : cases)
    {
        c.item.installed = c.installed;
        c.item.installedVersion = c.onDisk;
        c.item.forUserAlone = c.forUserAlone;
        Row row (*list, c.item);
        EXPECT_EQ (row.describeOnDisk(), c.expected) << c.item.name;
    }

    // A tester's beta build 2.4.0 on disk: the release row shows the version on disk as a beta,
    // the beta row says it is installed; what the buttons do is unchanged.
    auto* beta = new downloader::BetaItem ("Ondine", "e", "c");
    beta->version = "2.4.0";
    rig.common->betaServerClient.betaItems.add (beta);
    // The build is added to the rig's beta list and the rows are rebuilt so the list includes it.
    list->createRows();
    release.installed = true;
    // The release's version on disk equals the beta's 2.4.0.
    release.installedVersion = { 2, 4, 0 };
    {
        Row releaseRow (*list, release), betaRow (*list, *beta);
        EXPECT_EQ (releaseRow.describeOnDisk(), "Beta installed 2.4.0");
        EXPECT_EQ (releaseRow.actionButton.mode, Mode::reinstall);
        EXPECT_EQ (betaRow.describeOnDisk(), "Beta 2.4.0 installed");
        EXPECT_EQ (betaRow.actionButton.mode, Mode::install);
    }

    // The beta builds go as their owner replaces them: the rows that show them go first.
    list->deleteRootItem();
    rig.common->betaServerClient.betaItems.clear();
    list->createRows();

    // "Installed" asks first; "Cancel" leaves it be, "Reinstall" goes on to the licence.
    ASSERT_TRUE (rig.acceptLicence());
    Row ownedRow (*list, owned);
    ASSERT_EQ (ownedRow.actionButton.mode, Mode::reinstall);
    // The recorder answers the box with its second button, Cancel, so nothing is queued.
    user.pressSecondButton = true;
    ownedRow.actionButton.onClick();
    ASSERT_FALSE (user.boxes.empty());
    EXPECT_EQ (user.boxes.back().title, "Reinstall Owned?");
    EXPECT_EQ (user.boxes.back().buttons, (juce::StringArray { "Reinstall", "Cancel" }));
    EXPECT_FALSE (list->getInstallQueue().isQueued (&owned));

    user.pressSecondButton = false;
    // With the first button, Reinstall, and the licence already accepted, the item is queued.
    ownedRow.actionButton.onClick();
    EXPECT_TRUE (list->getInstallQueue().isQueued (&owned));
}

TEST_F (WithDemoService, CancellingAWaitingItemTakesItOutOfTheQueue)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& a = addItem ("Alpha");
    auto& b = addItem ("Bravo");
    a.owned = b.owned = true;

    auto list = makeList();
    Row rowA (*list, a), rowB (*list, b);
    // Alpha becomes current and Bravo waits behind it.
    rowA.actionButton.onClick();
    rowB.actionButton.onClick();
    ASSERT_EQ (rowB.actionButton.mode, Mode::cancel);

    // Cancelling a waiting item removes only that item; the current Alpha keeps running.
    rowB.actionButton.onClick();
    EXPECT_EQ (list->getInstallQueue().queuedItems, (juce::Array<downloader::Item*> { &a }));
    EXPECT_EQ (list->getInstallQueue().currentItem, &a);
    EXPECT_EQ (rowB.actionButton.mode, Mode::install);

    // Bravo never starts.
    a.active = false;
    // Alpha is marked inactive so the timer retires it; with the queue then empty the timer stops,
    // and Bravo never gets an install call.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return !list->getInstallQueue().isTimerRunning(); }, 5000));
    EXPECT_EQ (b.installCalls, 0);
}

TEST_F (WithDemoService, NothingIsQueuedUntilTheLicenceIsAccepted)
{
    int dialogRequests = 0;
    // Counts requests to show the licence dialog instead of showing it.
    rig.common->eulaManager->onShowRequired = [&] { ++dialogRequests; };
    ASSERT_TRUE (rig.acceptLicence());
    // An older accepted version makes the stored acceptance out of date, so the next install has
    // to ask again.
    rig.common->settings.tree.setProperty ("accepted_eula_version", 1, nullptr); // out of date

    auto& a = addItem ("Alpha");
    a.owned = true;
    auto list = makeList();
    Row row (*list, a);

    row.actionButton.onClick();
    // The press asks for the dialog once and leaves the queue and the button as they were.
    EXPECT_EQ (dialogRequests, 1);
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());
    EXPECT_EQ (row.actionButton.mode, Mode::install);

    // Accepting carries out the pending install at once, with no second press.
    rig.common->eulaManager->acceptAgreement (rig.common->eulaManager->getLatestInfo().version);
    EXPECT_EQ (a.installCalls, 1);
    EXPECT_EQ (row.actionButton.mode, Mode::installing);
}

TEST_F (WithDemoService, ABetaBuildAsksForBothAgreements)
{
    ASSERT_TRUE (rig.acceptLicence());
    ASSERT_TRUE (rig.fetchBetaBuilds());
    auto& nda = *rig.common->ndaManager;
    int ndaRequests = 0;
    nda.onShowRequired = [&] { ++ndaRequests; };
    nda.fetchEulaInfo();
    // The beta agreement's details come from the demo service; the wait ends when a version above
    // zero has arrived, or after ten seconds.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return nda.getLatestInfo().version > 0; }, 10000));

    auto list = makeList();
    auto* beta = rig.common->betaServerClient.betaItems.getFirst();
    Row row (*list, *beta);
    EXPECT_EQ (row.actionButton.mode, Mode::install);

    row.actionButton.onClick();
    // The general licence is already accepted, so only the beta agreement is asked for.
    EXPECT_EQ (ndaRequests, 1);
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());

    nda.acceptAgreement (nda.getLatestInfo().version);
    EXPECT_TRUE (rig.logger.contains ("Install started: " + beta->getName()));
    EXPECT_EQ (list->getInstallQueue().currentItem, beta);

    // Cancelling stops it again.
    row.actionButton.onClick();
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());
    EXPECT_EQ (list->getInstallQueue().currentItem, nullptr);
    // Closes any modal box still open so it does not carry over into later tests.
    closeAlertBoxes();
}

TEST_F (WithDemoService, AnInstallThatCannotStartIsReportedAndLeavesTheQueue)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& item = addItem ("Broken");
    // failToStart makes the test item's start fail with the message checked below.
    item.owned = item.failToStart = true;
    auto list = makeList();
    Row row (*list, item);

    row.actionButton.onClick();
    EXPECT_EQ (item.installCalls, 1);
    EXPECT_TRUE (rig.logger.contains ("error: Install failed - Failed to start download from 'nowhere'"));
    ASSERT_EQ (user.boxes.size(), 1u);
    EXPECT_EQ (user.boxes[0].title, "Install failed");
    EXPECT_EQ (user.boxes[0].message, "Failed to start download from 'nowhere'");

    // The failed item leaves the queue later, on the message loop, so the test waits for it.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return list->getInstallQueue().queuedItems.isEmpty(); }, 5000));
    EXPECT_EQ (row.actionButton.mode, Mode::install);
}

TEST_F (WithDemoService, ShopAndLearnMoreOpenTheShopPage)
{
    auto& item = addItem ("Gamma");
    auto list = makeList();
    Row row (*list, item);
    ASSERT_EQ (row.actionButton.mode, Mode::shop);

    // Both the action button and the learn-more link open the item's shop page.
    row.actionButton.onClick();
    row.learnMoreButton.triggerClick();
    // The wait's result is not checked here; the list comparison below covers it.
    testutils::pumpUntil ([&] { return openedLinks.size() == 2; }, 2000);

    EXPECT_EQ (openedLinks, (juce::StringArray { "http://127.0.0.1:9/shop/?product=Gamma",
                                                 "http://127.0.0.1:9/shop/?product=Gamma" }));
    EXPECT_TRUE (rig.logger.contains ("event: shop - Gamma"));
    // The first and last positions of "event: shop" coincide only when the log holds it once.
    EXPECT_EQ (rig.logger.get().joinIntoString ("\n").indexOf ("event: shop"),
               rig.logger.get().joinIntoString ("\n").lastIndexOf ("event: shop"))
        << "the learn-more link reports nothing";

    // A click on the picture is a click on the link.
    row.imageButton->triggerClick();
    // The picture's click arrives through the message loop and opens a third link.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return openedLinks.size() == 3; }, 2000));
}

TEST_F (WithDemoService, BadgesLinksAndInfoBoxSayWhatTheItemIs)
{
    ASSERT_TRUE (rig.fetchBetaBuilds());
    auto& owned = addItem ("Owned");
    owned.owned = true;
    // Sizes are given as byte counts in strings; "lots" does not parse as a number.
    owned.uiData.set ("size", "12897485");
    auto& notOwned = addItem ("NotOwned");
    notOwned.uiData.set ("size", "lots");

    auto list = makeList();
    Row ownedRow (*list, owned), notOwnedRow (*list, notOwned),
        betaRow (*list, *rig.common->betaServerClient.betaItems.getFirst());

    EXPECT_EQ (ownedRow.ownedIcon.getTooltip(), "You own this plugin");
    EXPECT_EQ (notOwnedRow.ownedIcon.getTooltip(), "");
    EXPECT_EQ (betaRow.ownedIcon.getTooltip(), "You've been given this beta build to test");

    EXPECT_EQ (ownedRow.learnMoreButton.getName(), "Learn More | Shop");
    EXPECT_EQ (ownedRow.learnMoreButton.getTitle(), "View in shop");
    EXPECT_EQ (ownedRow.learnMoreButton.getTooltip(), "Visit the shop to learn more");
    EXPECT_EQ (betaRow.learnMoreButton.getTitle(), "Send feedback");
    EXPECT_EQ (betaRow.learnMoreButton.getTooltip(), "Tell us how this beta build is working for you");

    // Sizes read as the plan, the summary and the settings write them (the row used to say
    // "1.2MB" where the plan said "1.3 MB").
    EXPECT_EQ (ownedRow.infoBox.sizeText, "12.9 MB");
    // 12897485 bytes shows as 12.9 MB: sizes use powers of ten, and 12 897 485 / 1 000 000 =
    // 12.897 rounds to 12.9.
    EXPECT_EQ (ownedRow.infoBox.versionText, "v2.0.0");
    EXPECT_EQ (ownedRow.infoBox.getHelpText(), "Size 12.9 MB Version v2.0.0");
    // notOwned's "lots" gives 0 KB.
    EXPECT_EQ (notOwnedRow.infoBox.sizeText, "0 KB");

    // 1572864 gives 1.6 MB and 5368709120 gives 5.4 GB; empty, zero and negative sizes give 0 KB.
    for (auto [size, text] : { std::pair { "", "0 KB" },
                               { "0", "0 KB" },
                               { "1572864", "1.6 MB" },
                               { "1048576", "1.0 MB" },
                               { "-1048576", "0 KB" },
                               { "5368709120", "5.4 GB" } })
    {
        EXPECT_EQ (Row::InfoBox::formatSize (size), text) << size;
        // formatSize must agree with the plan's formatBytes for the same byte count, with
        // negatives clamped to zero first.
        EXPECT_EQ (Row::InfoBox::formatSize (size), downloader::SectionPlan::formatBytes (juce::jmax (
                                                        (juce::int64) 0, juce::String (size).getLargeIntValue())));
    }

    // Without a picture address the row gets the placeholder; the frame is named for the link.
    EXPECT_EQ (ownedRow.imageButton->getName(), "Learn more");
    // With no picture address the frame holds the placeholder, and the placeholder lets clicks
    // pass through to the frame.
    EXPECT_NE (dynamic_cast<downloader::BetaPlaceholder*> (ownedRow.imageButton->getContent()), nullptr);
    EXPECT_FALSE (uitest::interceptsClicks (*ownedRow.imageButton->getContent()).first);
}

TEST_F (WithDemoService, TheBetaFeedbackMenuMailsOrExplains)
{
    ASSERT_TRUE (rig.fetchBetaBuilds());
    auto list = makeList();
    auto* beta = rig.common->betaServerClient.betaItems.getFirst();
    Row row (*list, *beta);

    auto menu = row.learnMoreButton.createFeedbackMenu();
    std::vector<juce::PopupMenu::Item> items;

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        items.push_back (it.getItem());

    // Exactly two entries: mail and the testers' chat.
    ASSERT_EQ (items.size(), 2u);
    EXPECT_EQ (items[0].text, "Email support@tarvexsoftware.com");
    EXPECT_EQ (items[1].text, "Join the testers on Discord");

    const auto label = beta->getName() + " " + beta->getLatestVersion().toString();
    items[0].action();
    ASSERT_EQ (openedLinks.size(), 1);
    // The subject is "Beta feedback: " followed by the build's name and latest version, with
    // spaces encoded as %20 and colons as %3A.
    EXPECT_EQ (openedLinks[0], "mailto:support@tarvexsoftware.com?subject=" +
                                   juce::String ("Beta feedback: " + label).replace (" ", "%20").replace (":", "%3A"));
    EXPECT_TRUE (rig.logger.contains ("event: beta_feedback - email"));
    EXPECT_TRUE (user.boxes.empty());

    // Makes the next open report failure, so the row falls back to an information box that gives
    // the address.
    linksOpen = false;
    items[1].action();
    EXPECT_EQ (openedLinks[1], "https://discord.gg/tarvex-testers");
    EXPECT_TRUE (rig.logger.contains ("event: beta_feedback - discord"));
    ASSERT_EQ (user.boxes.size(), 1u);
    EXPECT_EQ (user.boxes[0].title, "Send feedback");
    EXPECT_EQ (user.boxes[0].message, "Our Discord server is at https://discord.gg/tarvex-testers");
    EXPECT_EQ (user.boxes[0].icon, downloader::UserInteraction::Icon::info);

    // A menu action that outlives its row does nothing.
    std::function<void()> lateAction;
    {
        Row shortLived (*list, *beta);
        auto lateMenu = shortLived.learnMoreButton.createFeedbackMenu();
        juce::PopupMenu::MenuItemIterator it (lateMenu);
        ASSERT_TRUE (it.next());
        // The action is copied out of a menu whose row is destroyed when the block ends.
        lateAction = it.getItem().action;
    }
    const auto before = openedLinks.size();
    // Called after its row is gone, the action opens nothing.
    lateAction();
    EXPECT_EQ (openedLinks.size(), before);
}

TEST_F (WithDemoService, RowLayoutTakesItsStripsAndShrinksWithoutGoingNegative)
{
    ASSERT_TRUE (rig.fetchBetaBuilds());
    auto& item = addItem ("Layout");
    auto list = makeList();
    Row row (*list, item);

    // At 1000 by 160, with 20-pixel margins, the right side is laid out from the edge inward. The
    // more button spans 950 to 980, with the action button 8 pixels left of it at 812. The owned
    // icon sits 30 further left at 736, and the info box 30 left of that at 566. The picture takes
    // 20 to 220. The text runs from 230 to 10 pixels short of the info box, 326 wide, with the
    // learn-more link in the 20 pixels below it.
    row.setSize (1000, 160);
    EXPECT_EQ (row.actionButton.getBounds(), juce::Rectangle<int> (812, 65, 130, 30));
    EXPECT_EQ (row.moreButton.getBounds(), juce::Rectangle<int> (950, 65, 30, 30));
    EXPECT_EQ (row.ownedIcon.getBounds(), juce::Rectangle<int> (736, 20, 46, 120));
    EXPECT_EQ (row.infoBox.getBounds(), juce::Rectangle<int> (566, 70, 140, 20));
    EXPECT_EQ (row.imageArea, juce::Rectangle<int> (20, 20, 200, 120));
    EXPECT_EQ (row.imageButton->getBounds(), row.imageArea);
    EXPECT_EQ (row.learnMoreButton.getBounds(), juce::Rectangle<int> (230, 120, 100, 20));
    EXPECT_EQ (row.textArea, juce::Rectangle<int> (230, 20, 326, 100));

    Row betaRow (*list, *rig.common->betaServerClient.betaItems.getFirst());
    betaRow.setSize (1000, 160);
    // A beta row's link, which reads "Send feedback", is 140 wide instead of 100.
    EXPECT_EQ (betaRow.learnMoreButton.getWidth(), 140);

    // Widths run from zero up past the point where the text area runs out.
    for (int width : { 0, 1, 40, 200, 400, 694, 740 })
    {
        SCOPED_TRACE (width);
        row.setSize (width, 160);
        for (auto* child : row.getChildren())
        {
            EXPECT_GE (child->getWidth(), 0);
            EXPECT_GE (child->getHeight(), 0);
        }
        EXPECT_GE (row.textArea.getWidth(), 0);
        EXPECT_GE (row.imageArea.getWidth(), 0);
        // The action button keeps its 130 pixels however narrow the row gets.
        EXPECT_EQ (row.actionButton.getWidth(), 130);

        // The image is at least one pixel wide even when the row is zero wide.
        juce::Image image (juce::Image::ARGB, juce::jmax (1, width), 160, true);
        juce::Graphics g (image);
        row.paintEntireComponent (g, true); // draws without trouble
    }

    // A row narrower than its fixed parts has nothing left for the texts.
    row.setSize (694, 160);
    // The fixed parts take 674 pixels, so the text gets the width less 674: 694 − 674 = 20, and
    // 638 − 674 is floored at 0 (and 1000 − 674 = 326 as above).
    EXPECT_EQ (row.textArea.getWidth(), 20);
    row.setSize (638, 160);
    EXPECT_EQ (row.textArea.getWidth(), 0);
}

// A name of one line keeps its 24 pixels; one that wraps takes its lines, and the description
// starts below them instead of being drawn over the second.
TEST_F (WithDemoService, ALongNameWrapsAndTheDescriptionStartsBelowIt)
{
    auto list = makeList();
    auto& shortName = addItem ("Ondine Synth");
    auto& longName = addItem ("Ondine Synth Expanded Wavetable Collection, Deluxe Edition");
    Row shortRow (*list, shortName), longRow (*list, longName);
    shortRow.setSize (1000, 160);
    longRow.setSize (1000, 160);

    // A name that fits on one line gets a 24-pixel strip at the top of the text area.
    EXPECT_EQ (shortRow.getNameArea(), shortRow.textArea.withHeight (24));
    const auto nameArea = longRow.getNameArea();
    EXPECT_EQ (nameArea.getTopLeft(), longRow.textArea.getTopLeft());
    EXPECT_GE (nameArea.getHeight(), 48); // two lines of 20-point type at least
    EXPECT_LE (nameArea.getBottom(), longRow.textArea.getBottom());

    // Painted, the white description lies below the name, not over its second line.
    longName.uiData.set ("description", "A wavetable synthesizer with four morphing oscillators and a matrix.");
    juce::Image image (juce::Image::ARGB, 1000, 160, true);
    {
        juce::Graphics g (image);
        longRow.paintEntireComponent (g, true);
    }
    // Near-white pixels above the name's bottom would be description drawn over the name; those
    // below show the description was drawn.
    int whiteInTheName = 0, whiteBelow = 0;

    for (int y = longRow.textArea.getY(); y < longRow.textArea.getBottom(); ++y)
        for (int x = longRow.textArea.getX(); x < longRow.textArea.getRight(); ++x)
            if (const auto pixel = image.getPixelAt (x, y);
                pixel.getRed() > 230 && pixel.getGreen() > 230 && pixel.getBlue() > 230)
                ++(y < nameArea.getBottom() ? whiteInTheName : whiteBelow);

    EXPECT_EQ (whiteInTheName, 0);
    EXPECT_GT (whiteBelow, 0);

    // A row too low for the name gives it what there is.
    longRow.setSize (1000, 70);
    // At 70 high the text area is shorter than the wrapped name, so the name gets all of it.
    EXPECT_EQ (longRow.getNameArea(), longRow.textArea);
}

TEST_F (WithDemoService, TheProgressBarFollowsTheBytesDownloaded)
{
    auto& item = addItem ("Progress");
    item.owned = true;
    auto list = makeList();
    Row row (*list, item);
    row.setSize (1000, 160);

    // The bar is expected to be as wide as the button, 4 pixels high and 5 below it.
    const auto bar = row.actionButton.getBounds().withY (row.actionButton.getBottom() + 5).withHeight (4);

    auto render = [&]
    {
        juce::Image image (juce::Image::ARGB, 1000, 160, true);
        juce::Graphics g (image);
        row.paint (g);
        return image;
    };

    auto whitePixels = [&] (const juce::Image& image)
    {
        int count = 0;
        for (int x = bar.getX(); x < bar.getRight(); ++x)
            count += image.getPixelAt (x, bar.getCentreY()) == juce::Colours::white ? 1 : 0;
        return count;
    };

    // An idle row draws no bar, so the bar's centre stays transparent.
    EXPECT_EQ (render().getPixelAt (bar.getCentreX(), bar.getCentreY()).getAlpha(), 0) << "no bar while idle";

    item.downloading = true;
    item.totalBytes = 1000;
    item.bytesDownloaded = 0;
    auto image = render();
    EXPECT_EQ (whitePixels (image), 0);
    // With nothing downloaded the track is drawn at alpha 0x33, and the pixel just above the bar
    // stays clear.
    EXPECT_EQ (image.getPixelAt (bar.getCentreX(), bar.getCentreY()).getAlpha(), 0x33);
    EXPECT_EQ (image.getPixelAt (bar.getCentreX(), bar.getY() - 1).getAlpha(), 0);

    item.bytesDownloaded = 500;
    // Half of 1000 bytes fills half the 130-pixel width: 65 white pixels along the bar's middle
    // row.
    EXPECT_EQ (whitePixels (render()), 65);

    item.bytesDownloaded = 1000;
    EXPECT_EQ (whitePixels (render()), 130);

    item.totalBytes = 0; // no report yet
    // A total of zero gives no fill.
    EXPECT_EQ (whitePixels (render()), 0);
}

TEST_F (WithDemoService, HeadingLaysOutItsInstallAllButton)
{
    auto list = makeList();
    DownloadsList::HeadingItem::HeadingComponent heading (*list, "Effects");
    EXPECT_EQ (heading.installAllButton.getName(), "Install All");
    EXPECT_EQ (heading.installAllButton.getTooltip(), "Install or upgrade all the plugins in this section");
    EXPECT_EQ (heading.installAllButton.sectionName, "Effects");

    // The button is 100 by 20, kept 20 pixels from the right edge and centred in the 50-pixel
    // height (y 15): 1000 − 20 − 100 = 880. At 120 wide it reaches 0, and at 60 it goes to −30,
    // since its position is not clamped.
    for (auto [width, expected] : { std::pair { 1000, juce::Rectangle<int> (880, 15, 100, 20) },
                                    { 120, juce::Rectangle<int> (0, 15, 100, 20) },
                                    { 60, juce::Rectangle<int> (-30, 15, 100, 20) } })
    {
        heading.setSize (width, 50);
        EXPECT_EQ (heading.installAllButton.getBounds(), expected) << width;
    }
}

TEST_F (WithDemoService, RowsForgetQueuedItemsThatAreNoLongerListed)
{
    ASSERT_TRUE (rig.fetchBetaBuilds());
    auto list = makeList();
    auto* beta = rig.common->betaServerClient.betaItems.getFirst();
    // The queue is filled by hand with a beta build, which is then removed from the listing.
    list->getInstallQueue().queuedItems.add (beta);
    list->getInstallQueue().currentItem = beta;

    // The beta builds go as their owner replaces them: the rows that show them go first.
    list->deleteRootItem();
    rig.common->betaServerClient.betaItems.clear();
    list->createRows();
    // Rebuilding the rows drops queue entries for items no longer listed and clears the current
    // one.
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());
    EXPECT_EQ (list->getInstallQueue().currentItem, nullptr);
}

TEST_F (WithDemoService, SnapshotOfTheDemoCatalogue)
{
    ASSERT_TRUE (rig.downloadCatalogue());
    ASSERT_TRUE (rig.fetchBetaBuilds());
    // Pictures are loaded by the remote image class on the rig's pool, so the snapshot shows them.
    rig.common->remoteImageFactory = [&pool = rig.common->pool] (const juce::String& url)
    { return downloader::DefaultRemoteImage::create (pool, url); };

    auto list = makeList();
    list->setSize (1000, 900);

    // Counts the product pictures in rows that have components, and how many of them have loaded.
    auto pictures = [&]
    {
        int loaded = 0, total = 0;
        for (int i = 0; i < list->getNumRowsInTree(); ++i)
            if (auto* wrapper = list->getItemComponent (list->getItemOnRow (i)))
                for (auto* child : wrapper->getChildren())
                    if (auto* product = dynamic_cast<Row*> (child))
                        if (auto* picture =
                                dynamic_cast<downloader::DefaultRemoteImage*> (product->imageButton->getContent()))
                        {
                            ++total;
                            loaded += picture->hasImage() ? 1 : 0;
                        }
        return std::pair { loaded, total };
    };

    // Waits up to 15 seconds for at least one picture, with all of them loaded.
    EXPECT_TRUE (testutils::pumpUntil (
        [&]
        {
            auto [loaded, total] = pictures();
            return total > 0 && loaded == total;
        },
        15000));

    DownloaderLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    // Declared after the look and feel, so it is destroyed first and the desktop stops pointing at
    // it before the look and feel goes.
    const juce::ScopeGuard resetLook { [] { juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr); } };
    // Rows already built pick up the new look and feel.
    list->sendLookAndFeelChange();
    juce::Image image (juce::Image::RGB, 1000, 900, true);
    {
        juce::Graphics g (image);
        // The background is painted first so the checks below can tell picture pixels from
        // untouched ones.
        g.fillAll (juce::Colour (0xFF1A1A1A));
        list->paintEntireComponent (g, true);
    }

    // Writes the picture for a person to look at; the checks below read the image in memory, not
    // the file.
    const auto file = juce::File (TARVEX_BINARY_DIR).getChildFile ("snapshots/downloads-list.png");
    (void) file.getParentDirectory().createDirectory();
    (void) file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // The pixels that matter: every picture in view is painted, not left as background.
    int picturesSeen = 0;

    for (int i = 0; i < list->getNumRowsInTree(); ++i)
        if (auto* wrapper = list->getItemComponent (list->getItemOnRow (i)))
            for (auto* child : wrapper->getChildren())
                if (auto* row = dynamic_cast<Row*> (child))
                {
                    const auto area = list->getLocalArea (row->imageButton->getContent(),
                                                          row->imageButton->getContent()->getLocalBounds());
                    // Pictures lying partly or wholly outside the 900-pixel height are skipped.
                    if (!image.getBounds().contains (area))
                        continue;

                    int painted = 0;
                    // Every second pixel in each direction is sampled, a quarter of the area. More
                    // than area / 16 painted therefore means over a quarter of the samples differ
                    // from the background.
                    for (int y = area.getY(); y < area.getBottom(); y += 2)
                        for (int x = area.getX(); x < area.getRight(); x += 2)
                            painted += image.getPixelAt (x, y) != juce::Colour (0xFF1A1A1A) ? 1 : 0;

                    EXPECT_GT (painted, area.getWidth() * area.getHeight() / 16) << row->item.getName();
                    ++picturesSeen;
                }

    EXPECT_GE (picturesSeen, 3);
}

TEST_F (WithDemoService, SnapshotOfEveryRowState)
{
    using V = downloader::VersionNumber;
    auto& installed = addItem ("Installed and up to date");
    installed.installed = installed.owned = true;
    installed.installedVersion = V (2, 0, 0);
    auto& older = addItem ("Older version installed");
    older.installed = older.owned = true;
    older.installedVersion = V (1, 2, 0);
    auto& demo = addItem ("Demo, older version installed", "Demos");
    demo.installed = demo.demo = true;
    demo.installedVersion = V (1, 0, 0);
    auto& shop = addItem ("Neither owned nor a demo", "Demos");
    auto& downloading = addItem ("Downloading", "Queue");
    downloading.owned = true;
    auto& waiting = addItem ("Downloaded ahead, waiting to install", "Queue");
    waiting.owned = true;
    auto& longName = addItem (juce::String::repeatedString ("Very long name ", 12), "Queue");
    longName.uiData.set ("description", juce::String::repeatedString ("A very long description. ", 60));
    longName.uiData.set ("notes", "Notes that should not fit.");
    longName.uiData.set ("size", "not a number");
    // shop is not touched after creation; its defaults leave it neither owned nor a demo.
    juce::ignoreUnused (shop);

    auto list = makeList();
    list->setSize (1000, 1500);
    // The queue is set up by hand. Downloading is current at 40 of 100 bytes, and the waiting item
    // is next with all its bytes and its install held. notifyListeners makes existing rows take
    // the new state.
    list->getInstallQueue().queuedItems.add (&downloading);
    list->getInstallQueue().currentItem = &downloading;
    downloading.downloading = downloading.active = true;
    downloading.totalBytes = 100;
    downloading.bytesDownloaded = 40;
    downloading.bytesPerSecond = 20.0;
    downloading.notifyListeners();
    list->getInstallQueue().queuedItems.add (&waiting);
    list->getInstallQueue().nextItem = &waiting;
    waiting.active = waiting.waitingToInstall = true;
    waiting.totalBytes = waiting.bytesDownloaded = 100;
    waiting.notifyListeners();

    DownloaderLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    const juce::ScopeGuard resetLook { [] { juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr); } };
    list->sendLookAndFeelChange();
    // Waits until the tree has made a component for its first row before painting.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return list->getItemComponent (list->getItemOnRow (0)) != nullptr; }));

    juce::Image image (juce::Image::RGB, 1000, 1500, true);
    {
        juce::Graphics g (image);
        g.fillAll (juce::Colour (0xFF1A1A1A));
        list->paintEntireComponent (g, true);
    }

    const auto file = juce::File (TARVEX_BINARY_DIR).getChildFile ("snapshots/downloads-list-states.png");
    (void) file.getParentDirectory().createDirectory();
    (void) file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // The pixels that matter: each row's button is painted in its state's colour (sampled just
    // inside its right edge, clear of the icon and the label).
    const std::map<juce::String, juce::uint32> buttonColours {
        { "Installed and up to date", 0xFFD3D3D3 },
        { "Older version installed", 0xFFFA5C00 },
        { "Demo, older version installed", 0xFFFA5C00 },
        { "Neither owned nor a demo", 0xFF009EFA }, // the shop's own colour
        { longName.getName(), 0xFF009EFA },
    };
    int sampled = 0;

    for (int i = 0; i < list->getNumRowsInTree(); ++i)
        if (auto* wrapper = list->getItemComponent (list->getItemOnRow (i)))
            for (auto* child : wrapper->getChildren())
                if (auto* row = dynamic_cast<Row*> (child))
                    if (const auto expected = buttonColours.find (row->item.getName()); expected != buttonColours.end())
                    {
                        const auto area = list->getLocalArea (&row->actionButton, row->actionButton.getLocalBounds());
                        if (!image.getBounds().contains (area))
                            continue; // scrolled out of the picture

                        // The look and feel shades a button's fill by a step or two.
                        const auto pixel = image.getPixelAt (area.getRight() - 4, area.getCentreY());
                        const juce::Colour wanted (expected->second);
                        // The bytes promote to int before the subtraction, so the difference can
                        // go negative and abs gives the distance; up to 3 per channel passes.
                        const auto near = [] (juce::uint8 a, juce::uint8 b) { return std::abs (a - b) <= 3; };
                        EXPECT_TRUE (near (pixel.getRed(), wanted.getRed()) &&
                                     near (pixel.getGreen(), wanted.getGreen()) &&
                                     near (pixel.getBlue(), wanted.getBlue()))
                            << row->item.getName() << ": " << pixel.toDisplayString (false) << " instead of "
                            << wanted.toDisplayString (false);
                        ++sampled;
                    }

    // At least four of the five named rows must have been in view and checked.
    EXPECT_GE (sampled, 4);

    // Under the buttons: the progress bar of the rows at work (40 % white while downloading, full
    // while waiting to install) with their status line, and what is on disk for the idle rows.
    const auto rowNamed = [&] (const juce::String& name) -> Row*
    {
        for (int i = 0; i < list->getNumRowsInTree(); ++i)
            if (auto* wrapper = list->getItemComponent (list->getItemOnRow (i)))
                for (auto* child : wrapper->getChildren())
                    if (auto* row = dynamic_cast<Row*> (child); row != nullptr && row->item.getName() == name)
                        return row;
        return nullptr;
    };
    const auto isWhite = [] (juce::Colour c) { return c.getRed() > 0xF0 && c.getGreen() > 0xF0 && c.getBlue() > 0xF0; };
    const auto lightPixels = [&] (juce::Rectangle<int> area)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += image.getPixelAt (x, y).getBrightness() > 0.3f ? 1 : 0;
        return n;
    };

    for (auto [name, filled, status] : { std::tuple { "Downloading", 0.4, true },
                                         { "Downloaded ahead, waiting to install", 1.0, true },
                                         { "Installed and up to date", 0.0, true },
                                         { "Neither owned nor a demo", 0.0, false } })
    {
        SCOPED_TRACE (name);
        auto* row = rowNamed (name);
        ASSERT_NE (row, nullptr);
        const auto button = list->getLocalArea (&row->actionButton, row->actionButton.getLocalBounds());
        // Six below the button lies within the 4-pixel bar that starts 5 below it.
        const int barY = button.getBottom() + 6;
        // The fill's edge: at 0.4 of a 130-pixel button it is x + 52. Pixels 3 to its left must be
        // white, and for a partial fill those 3 to its right must not be.
        const int edge = button.getX() + juce::roundToInt (filled * button.getWidth());

        if (filled > 0.0)
        {
            EXPECT_TRUE (isWhite (image.getPixelAt (edge - 3, barY)));
            if (filled < 1.0)
            {
                EXPECT_FALSE (isWhite (image.getPixelAt (edge + 3, barY)));
            }
        }

        // The status line is looked for below the bar, 14 high and 10 pixels wider on each side
        // than the button; more than 20 pixels brighter than 0.3 count as text, and the shop row
        // has none.
        const auto statusLine =
            juce::Rectangle<int> (button.getX() - 10, button.getBottom() + 9, button.getWidth() + 20, 14);
        EXPECT_EQ (lightPixels (statusLine) > 20, status) << lightPixels (statusLine);
    }

    // The queue points at items the test set up by hand, so it is emptied before the list is
    // destroyed.
    list->getInstallQueue().queuedItems.clear();
    list->getInstallQueue().currentItem = nullptr;
    list->getInstallQueue().nextItem = nullptr;
}
