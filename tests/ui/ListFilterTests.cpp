// The search and the kinds above the list, and "Update all": what the filter lets through, how
// the list shows it without touching the queue, and which products an update run takes.
#include "RecordingUserInteraction.h"
#include "UiTestSupport.h"
#include "catalogue/ItemFilter.h"
#include "ui/DownloadsList.h"

using downloader::ItemFilter;
using Show = downloader::ItemFilter::Show;
using uitest::TestItem;

namespace
{
/** A test item that may replace others and may be refused as not installable. */
class FilterItem : public TestItem
{
public:
    FilterItem (juce::String itemName, juce::String itemSection) : TestItem (itemName, std::move (itemSection)) {}

    juce::StringArray getReplaces() override { return replaces; }

    juce::Result isInstallable() override
    {
        return installable ? juce::Result::ok() : juce::Result::fail ("No installer for this platform");
    }

    void setInstalled (int major, int minor, int patch)
    {
        installed = true;
        installedVersion = downloader::VersionNumber (major, minor, patch);
    }

    juce::StringArray replaces;
    bool installable = true;
};

juce::StringArray namesOf (const juce::Array<downloader::Item*>& items)
{
    juce::StringArray names;

    for (auto* item : items)
        names.add (item->getName());

    return names;
}

struct ListFilter : testing::Test
{
    void SetUp() override { ASSERT_TRUE (rig.started); }

    void TearDown() override
    {
        list.reset();
        juce::OwnedArray<downloader::Item> none;
        rig.common->catalogue.replaceItems (none);
    }

    FilterItem& addItem (const juce::String& name, const juce::String& section)
    {
        auto* item = new FilterItem (name, section);
        rig.common->catalogue.addItem (item);
        return *item;
    }

    downloader::DownloadsList& makeList()
    {
        list = std::make_unique<downloader::DownloadsList> (rig.common->getListServices(), user);
        list->setSize (1000, 900);
        return *list;
    }

    /** The rows as shown: "# Section" for a heading, the product's name for a product. */
    juce::StringArray rows() const
    {
        juce::StringArray shown;

        for (int row = 0; row < list->getNumRowsInTree(); ++row)
        {
            auto* item = list->getItemOnRow (row);

            if (auto* heading = dynamic_cast<downloader::DownloadsList::HeadingItem*> (item))
                shown.add ("# " + heading->sectionName);
            else if (auto* product = dynamic_cast<downloader::DownloadsList::TreeItem*> (item))
                shown.add (product->item.getName());
        }

        return shown;
    }

    uitest::DemoRig rig;
    testutils::RecordingUserInteraction user;
    std::unique_ptr<downloader::DownloadsList> list;
};
} // namespace

// Every word typed must be in the name, in any case and order; each kind reads the state the
// products had when they were set or last refreshed; a beta build is never an update.
TEST_F (ListFilter, WordsAndKindsPickTheProductsInListOrder)
{
    FilterItem synth ("Ondine Synth", "Instruments"), bass ("Loam Bass", "Instruments"),
        delay ("Mirefall Delay", "Effects"), betaBass ("Loam Bass", "Beta Builds");
    synth.setInstalled (2, 0, 0);
    bass.setInstalled (1, 0, 0);
    betaBass.setInstalled (1, 0, 0);

    ItemFilter filter;
    filter.setItems ({ &betaBass, &synth, &bass, &delay }, [&] (downloader::Item* item) { return item != &betaBass; });

    struct Case
    {
        const char* text;
        Show show;
        std::vector<const char*> expected;
    };

    const Case cases[] = {
        { "", Show::all, { "Loam Bass", "Ondine Synth", "Loam Bass", "Mirefall Delay" } },
        { "  ", Show::all, { "Loam Bass", "Ondine Synth", "Loam Bass", "Mirefall Delay" } },
        { "loam", Show::all, { "Loam Bass", "Loam Bass" } },
        { "BASS lo", Show::all, { "Loam Bass", "Loam Bass" } },
        { "a", Show::all, { "Loam Bass", "Loam Bass", "Mirefall Delay" } },
        { "synth delay", Show::all, {} },
        { "", Show::installed, { "Loam Bass", "Ondine Synth", "Loam Bass" } },
        { "", Show::updates, { "Loam Bass" } },
        { "", Show::notInstalled, { "Mirefall Delay" } },
        { "ondine", Show::notInstalled, {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String ("\"") + c.text + "\", " + ItemFilter::labelOf (c.show));
        filter.setText (c.text);
        filter.setShow (c.show);
        EXPECT_EQ (filter.isActive(), juce::String (c.text).trim().isNotEmpty() || c.show != Show::all);
        juce::StringArray expected;

        for (auto* name : c.expected)
            expected.add (name);

        EXPECT_EQ (namesOf (filter.apply()), expected);
    }

    // The update of the release row counts; installing it is seen once the row is refreshed.
    EXPECT_EQ (filter.withUpdates(), (juce::Array<downloader::Item*> { &bass }));
    bass.setInstalled (2, 0, 0);
    EXPECT_EQ (filter.withUpdates(), (juce::Array<downloader::Item*> { &bass })) << "nothing is read while typing";
    EXPECT_TRUE (filter.refresh (&bass));
    EXPECT_FALSE (filter.refresh (&bass));
    EXPECT_TRUE (filter.withUpdates().isEmpty());
    EXPECT_FALSE (filter.refresh (nullptr));
}

// The list shows the matching products under their headings, in order; the queue and what a
// section's "Install all" acts on stay whole, and its plan says how many are hidden; nothing
// matching says so, with a way back.
TEST_F (ListFilter, TheListShowsWhatMatchesAndLeavesTheQueueAndTheSectionsWhole)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& synth = addItem ("Ondine Synth", "Instruments");
    synth.owned = true;
    auto& keys = addItem ("Kestrel Keys", "Instruments");
    keys.owned = true;
    auto& delay = addItem ("Mirefall Delay", "Effects");
    delay.owned = true;
    delay.setInstalled (2, 0, 0);
    auto& reverb = addItem ("Halden Reverb", "Effects");
    reverb.owned = true;

    auto& l = makeList();
    int changes = 0, clears = 0;
    l.onProductsChanged = [&] { ++changes; };
    l.onClearFilterRequested = [&] { ++clears; };
    EXPECT_EQ (rows(), (juce::StringArray { "# Instruments", "Ondine Synth", "Kestrel Keys", "# Effects",
                                            "Mirefall Delay", "Halden Reverb" }));

    // A queued product filtered out stays queued.
    l.getInstallQueue().enqueue (&keys);
    l.setFilter ("e", Show::notInstalled);
    EXPECT_EQ (rows(),
               (juce::StringArray { "# Instruments", "Ondine Synth", "Kestrel Keys", "# Effects", "Halden Reverb" }));
    l.setFilter ("ondine", Show::all);
    EXPECT_EQ (rows(), (juce::StringArray { "# Instruments", "Ondine Synth" }));
    EXPECT_EQ (l.getNumShownProducts(), 1);
    EXPECT_EQ (l.getInstallQueue().queuedItems, (juce::Array<downloader::Item*> { &keys }));
    EXPECT_TRUE (l.isListed (&keys));

    const auto plan = l.planSection ("Instruments");
    EXPECT_EQ (plan.entries.size(), 2u);
    EXPECT_EQ (plan.hiddenByFilter, 1);

    // Nothing matches: the note says what was looked for and clears on request.
    l.setFilter ("zither", Show::installed);
    EXPECT_TRUE (rows().isEmpty());
    juce::TextButton* clear = nullptr;

    for (auto* child : l.getChildren())
        for (auto* grandChild : child->getChildren())
            if (auto* button = dynamic_cast<juce::TextButton*> (grandChild); button != nullptr && child->isVisible())
                clear = button;

    ASSERT_NE (clear, nullptr);
    EXPECT_EQ (clear->getButtonText(), "Clear search");
    EXPECT_TRUE (clear->getParentComponent()->getBounds().intersects (l.getLocalBounds()));
    clear->triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return clears == 1; }));

    l.setFilter ({}, Show::all);
    EXPECT_EQ (rows().size(), 6);
    EXPECT_FALSE (clear->getParentComponent()->isVisible());

    // An install that ends changes what the kinds see.
    reverb.setInstalled (2, 0, 0);
    const auto before = changes;
    l.itemStatusChanged (&reverb);
    EXPECT_EQ (changes, before + 1);
    l.setFilter ({}, Show::notInstalled);
    EXPECT_EQ (rows(), (juce::StringArray { "# Instruments", "Ondine Synth", "Kestrel Keys" }));
    l.getInstallQueue().cancel (&keys);
}

// "Update all" takes every product behind the catalogue that may be installed, whatever the list
// shows, as one run; the others are left, each with its reason.
TEST_F (ListFilter, UpdateAllTakesEveryProductBehindTheCatalogueThatMayBeInstalled)
{
    ASSERT_TRUE (rig.acceptLicence());
    auto& owned = addItem ("Owned Behind", "Instruments");
    owned.owned = true;
    owned.setInstalled (1, 0, 0);
    auto& current = addItem ("Owned Current", "Instruments");
    current.owned = true;
    current.setInstalled (2, 0, 0);
    auto& demo = addItem ("Demo Behind", "Effects");
    demo.demo = true;
    demo.setInstalled (1, 5, 0);
    auto& replacing = addItem ("Replacing Demo", "Effects");
    replacing.demo = true;
    replacing.replaces.add ("id-Owned Behind");
    replacing.setInstalled (1, 0, 0);
    auto& refused = addItem ("Refused", "Effects");
    refused.owned = true;
    refused.installable = false;
    refused.setInstalled (1, 0, 0);
    addItem ("Not Installed", "Effects").owned = true;

    auto& l = makeList();
    l.setFilter ("current", Show::all); // the filter does not limit an update run
    EXPECT_EQ (namesOf (l.getFilter().withUpdates()),
               (juce::StringArray { "Owned Behind", "Demo Behind", "Replacing Demo", "Refused" }));

    const auto plan = l.planUpdates();
    EXPECT_TRUE (plan.updates);
    ASSERT_EQ (plan.entries.size(), 2u);
    EXPECT_EQ (plan.entries[0].item, &owned);
    EXPECT_EQ (plan.entries[0].rule, "owned, update (1.0.0 to 2.0.0)");
    EXPECT_EQ (plan.entries[1].item, &demo);
    EXPECT_EQ (plan.entries[1].rule, "demo, update (1.5.0 to 2.0.0)");
    ASSERT_EQ (plan.skipped.size(), 2u);
    EXPECT_EQ (plan.skipped[0].why, "not owned, and it replaces a product you own");
    EXPECT_EQ (plan.skipped[1].why, "not installable: No installer for this platform");

    std::vector<downloader::RunSummary> summaries;
    l.getInstallQueue().onRunFinished = [&] (const downloader::RunSummary& s) { summaries.push_back (s); };
    l.startUpdateAll();
    auto& queue = l.getInstallQueue();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return queue.queuedItems.size() == 2; }));
    EXPECT_EQ (queue.queuedItems, (juce::Array<downloader::Item*> { &owned, &demo }));
    EXPECT_EQ (owned.installCalls, 1);

    // The test items end at once when told: the run ends with the updated and the left.
    using Kind = downloader::Item::Outcome::Kind;
    owned.lastOutcome = { Kind::installed, {} };
    owned.active = false;
    queue.processQueue();
    demo.lastOutcome = { Kind::installed, {} };
    demo.active = false;
    queue.processQueue();
    ASSERT_EQ (summaries.size(), 1u);
    EXPECT_EQ (summaries[0].title, downloader::InstallQueue::updateAllTitle);
    EXPECT_EQ (summaries[0].installed.size(), 2u);
    EXPECT_EQ (summaries[0].skipped.size(), 2u);
}
