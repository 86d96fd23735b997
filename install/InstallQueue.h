#pragma once

#include "catalogue/Catalogue.h"
#include "core/UserInteraction.h"
#include "install/RunSummary.h"
#include "install/SectionPlan.h"

#include <juce_events/juce_events.h>

#include <optional>

namespace downloader
{
/** Runs installs one at a time, in the order they were asked for, downloading the next product
    while the helper installs the current one, and decides which products of a section deserve an
    install.

    The current item is given its install job (InstallJob) and started with `install()`. Once the
    helper installs it, the next queued item starts too, with its install held: it downloads and
    then waits ("Waiting to install") until the current item has ended. So there is never more
    than one download and one install at a time, and installs keep the queue's order. The queue
    looks again whenever a job takes a step, and every 250 ms: an item whose `active` flag has
    cleared is removed, the catalogue products linked to it through "replaces" (in either
    direction) are told to redraw, and the next goes on. An item that the user cancels after its
    download, while it is staged or the helper installs it, cannot be stopped: it stays current
    until its result has arrived, so two installs never overlap and each result reaches its own
    item. The item downloading ahead, or waiting, can be cancelled.

    "Install all" is a run: once every product it queued has ended, `onRunFinished` receives what
    was installed, what failed and why, and what was left, which the log records too.

    The items belong to the catalogue or the beta client; the queue holds plain pointers, which
    their owner's replacement must withdraw first (`keepOnly`). Message thread only.
*/
class InstallQueue : public juce::Timer, private juce::AsyncUpdater
{
public:
    /** Reads the products of `catalogue`; install failures are shown through `user`. */
    InstallQueue (Catalogue& catalogue, UserInteraction& user);
    ~InstallQueue() override;

    /** Appends `item` unless it is queued already, tells its rows, and processes the queue. */
    void enqueue (Item* item);

    /** The user's cancel: stops the item's download and takes it out of the queue, unless it is
        past its download, in which case it stays current until its result arrives. The item's
        rows are told either way.
    */
    void cancel (Item* item);

    /** True when `item` is queued or current. */
    bool isQueued (const Item* item) const { return queuedItems.contains (const_cast<Item*> (item)); }

    /** True when `item` is current and past its download: staging, or being installed by the
        helper. Such an install cannot be stopped.
    */
    bool cannotBeStopped (const Item* item) const;

    /** Retires a finished current item and starts the next when none is current. */
    void processQueue();

    /** Drops every entry whose item is not in `items` (their owner is about to delete them). */
    void keepOnly (const juce::Array<Item*>& items);

    /** Queues every product of `section` that deserves an install, logging the reasoning: owned
        products, and products not owned that replace no owned product, when they are out of
        date, or not installed and installable. `firstItems` (the listed beta builds) are
        considered before the catalogue's products.
    */
    void installSection (const juce::String& section, const juce::Array<Item*>& firstItems);

    /** Queues `items` as one run, whose summary lists `skipped` as left alone and the items as
        installed, failed or skipped once each has ended. A run started while another goes on
        joins it.
    */
    void startRun (const juce::String& title, const juce::Array<Item*>& items, std::vector<RunSummary::Line> skipped);

    /** What runs now, said for a person deciding whether to leave: "Ondine Synth is downloading
        (45 %)." or "... is being installed.", and how many more wait. Empty when nothing runs.
    */
    juce::String describeWork() const;

    /** The catalogue ids of every product waiting or in progress, in order: what a quit now
        would interrupt.
    */
    juce::StringArray idsOfWork() const;

    /** Stops the whole queue, as a sign-out does: every download stops and nothing waits. An
        install the helper has already begun cannot be stopped; it ends on its own.
    */
    void stopAll();

    /** True while a run has products that have not ended. */
    bool isRunning() const { return run.has_value(); }

    /** Told when a run has ended, with its summary; may be empty. */
    std::function<void (const RunSummary&)> onRunFinished;

    /** Told when an install outside any run has ended, with its item (`lastOutcome` says how);
        may be empty.
    */
    std::function<void (Item&)> onInstallFinished;

    /** What installSection would queue now and what it would leave, with the rule for each, and
        without logging anything; the space is not measured yet.
    */
    SectionPlan planSection (const juce::String& section, const juce::Array<Item*>& firstItems);

    /** The title of "Update all" runs, which their summaries carry. */
    static constexpr const char* updateAllTitle = "Update all";

    /** Queues, as one run titled updateAllTitle, each of `candidates` that is still installed at a
        version older than the catalogue's and may be installed: owned, or a demo of a product
        that replaces no owned product. The others are left, with the reason, in its summary.
    */
    void updateAll (const juce::Array<Item*>& candidates);

    /** What updateAll would queue now and what it would leave, without logging. */
    SectionPlan planUpdates (const juce::Array<Item*>& candidates);

    /** True when `item` lists an id that belongs to an owned product of the catalogue; an id
        missing from the catalogue counts as not owned. Logs each step.
    */
    bool replacesOwnedProduct (Item& item);

    /** True when `item` replaces the product `otherItemId`, or that product replaces `item`.
        Logs each step.
    */
    bool isLinkedTo (Item& item, const juce::String& otherItemId);

    void timerCallback() override;

    /** Items waiting or in progress, in arrival order, each once; the current one first. */
    juce::Array<Item*> queuedItems;

    /** The item whose install goes on first, whose end has not been seen; may be null. */
    Item* currentItem = nullptr;

    /** The item after the current one, downloading ahead with its install held, or waiting; may
        be null. Only while the current item is being installed by the helper or has ended.
    */
    Item* nextItem = nullptr;

    static constexpr int pollPeriodMs = 250;

private:
    /** Where the section rules write their reasoning and look products up: the log and the
        catalogue's own (logging) lookup, or nowhere and a silent lookup.
    */
    struct Trace
    {
        std::function<void (const juce::String&)> log;
        std::function<Item*(const juce::String& id)> find;

        static Trace logged (Catalogue&);
        static Trace quiet (Catalogue&);
    };

    struct Decision
    {
        bool wanted;
        juce::String reason;
    };

    /** The section rules over `firstItems`, then the catalogue's products of `section`. */
    void considerSection (const juce::String& section, const juce::Array<Item*>& firstItems, const Trace& trace,
                          const std::function<void (Item&, Decision)>& decided);

    bool replacesOwnedProduct (Item& item, const Trace& trace);

    /** The update rules over `candidates`. */
    void considerUpdates (const juce::Array<Item*>& candidates, const Trace& trace,
                          const std::function<void (Item&, Decision)>& decided);

    /** The plan's line for a product the rules picked. */
    static SectionPlan::Entry planEntry (Item& item, const juce::String& rule);

    /** Puts each decision of the rules into `plan`: an entry when wanted, else a skipped line. */
    static std::function<void (Item&, Decision)> addTo (SectionPlan& plan);

    /** Tells every other catalogue product linked to `finished` to redraw. */
    void refreshItemsRelatedTo (Item& finished);

    /** Starts `item`'s install job; with `held`, the download waits once complete. */
    void start (Item& item, bool held);

    /** Takes an ended item out of the queue: its rows and linked products redraw, and its run
        hears how it ended.
    */
    void retire (Item& item);

    /** Records how `item` ended in the run, if it belongs to it, and ends the run after its last;
        with null, only the latter.
    */
    void settle (Item* item);

    /** Starts a run, or adds `title` to the one going on. */
    void beginRun (const juce::String& title);

    /** Makes `item` part of the run and queues it. */
    void joinRun (Item& item);

    void endRunIfEmpty();

    void handleAsyncUpdate() override;

    struct Run
    {
        RunSummary summary;

        /** The sections of the run, in the order they joined. */
        juce::StringArray titles;

        struct Pending
        {
            Item* item;
            juce::String id, name;
        };

        /** The run's products that have not ended; names kept in case their item goes first. */
        std::vector<Pending> pending;
    };

    std::optional<Run> run;
    bool buildingRun = false;

    Catalogue& catalogue;
    UserInteraction& user;

    JUCE_DECLARE_WEAK_REFERENCEABLE (InstallQueue)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallQueue)
};
} // namespace downloader
