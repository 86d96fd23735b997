/*
 * Runs installs one at a time from a queue of catalogue items and groups them into runs whose
 * results are summed up at the end. processQueue drives everything and is called on enqueue, from
 * each job step through the async update, and from a polling timer. It retires an item whose
 * `active` flag has dropped and makes the first queued item current. Once that item is installing,
 * it starts the item after it held, so that item downloads meanwhile. A run keeps its pending
 * items by pointer, with their id and name; settle files each one by its `lastOutcome` and ends
 * the run, calling onRunFinished, once nothing is pending or being added. considerSection and
 * considerUpdates make the install decisions, and their callers either act on them or turn them
 * into a SectionPlan.
 */
#include "install/InstallQueue.h"

#include "core/DownloaderAnalytics.h"
#include "install/InstallJob.h"
#include "install/InstallerCache.h"

#include <algorithm>

namespace downloader
{
namespace
{
    juce::String yesNo (bool b)
    {
        return b ? "YES" : "NO";
    }

    void log (const juce::String& line)
    {
        juce::Logger::writeToLog (line);
    }
} // namespace

InstallQueue::InstallQueue (Catalogue& catalogueToUse, UserInteraction& userToTell)
    : catalogue (catalogueToUse), user (userToTell)
{
}

InstallQueue::~InstallQueue()
{
    // Stopping the timer and any pending update keeps processQueue from running on a queue that is
    // being destroyed.
    stopTimer();
    cancelPendingUpdate();
}

void InstallQueue::enqueue (Item* item)
{
    // A null item is ignored, and an item already queued is not added again, so each item appears
    // in the queue at most once.
    if (item == nullptr || queuedItems.contains (item))
        return;

    queuedItems.add (item);
    // Listeners hear of the item before processQueue may start it, so its rows take the queued
    // look at once.
    item->notifyListeners();
    processQueue();
}

bool InstallQueue::cannotBeStopped (const Item* item) const
{
    // True for the current item while it is active but no longer downloading, that is, staging or
    // with the helper; the job itself cannot stop in that state either.
    return item != nullptr && item == currentItem && item->active && !item->downloading;
}

void InstallQueue::cancel (Item* item)
{
    if (item == nullptr)
        return;

    if (cannotBeStopped (item))
    {
        log ("Cannot cancel " + item->getName() + ": its installation has started");
    }
    else if (queuedItems.contains (item))
    {
        // The outcome is set to cancelled before settle, so the item's run files it as skipped
        // with the reason "cancelled" rather than as failed.
        item->cancelDownload();
        queuedItems.removeAllInstancesOf (item);
        item->lastOutcome = { Item::Outcome::Kind::cancelled, {} };

        // The pointers are cleared here because processQueue would otherwise retire the item a
        // second time, settling it again and calling onInstallFinished.
        if (currentItem == item)
            currentItem = nullptr;

        if (nextItem == item)
            nextItem = nullptr;

        settle (item);
        // The async update lets processQueue start the next queued item once this call has
        // returned.
        triggerAsyncUpdate();
    }

    // An item that was only waiting changes no flag when cancelled: its rows must still leave
    // the queued look.
    item->notifyListeners();
}

juce::String InstallQueue::describeWork() const
{
    if (queuedItems.isEmpty())
        return {};

    // Between retiring one item and starting the next there is no current item, so the first
    // queued item is described instead.
    auto* first = currentItem != nullptr ? currentItem : queuedItems.getFirst();
    juce::String text = first->getName();

    if (first->downloading)
    {
        // The total is read once so that the zero test and the division use the same value. For
        // example, 25 of 100 bytes with two others queued gives "X is downloading (25 %). 2 more
        // are waiting.", while a total of zero or less leaves the percentage out.
        const auto total = first->totalBytes.load();
        text << " is downloading";

        if (total > 0)
            text << " (" << juce::roundToInt (100.0 * (double) first->bytesDownloaded.load() / (double) total) << " %)";

        text << ".";
    }
    else if (first->installing || cannotBeStopped (first))
    {
        text << " is being installed.";
    }
    else
    {
        text << " is waiting to install.";
    }

    if (const auto others = queuedItems.size() - 1; others > 0)
        text << " " << others << (others == 1 ? " more is waiting." : " more are waiting.");

    return text;
}

juce::StringArray InstallQueue::idsOfWork() const
{
    // Gives the non-empty ids of the queued items in queue order, each one only once.
    juce::StringArray ids;

    for (auto* item : queuedItems)
        if (const auto id = item->getId(); id.isNotEmpty())
            ids.addIfNotAlreadyThere (id);

    return ids;
}

void InstallQueue::stopAll()
{
    if (queuedItems.isEmpty())
        return;

    log ("Stopping every install of the queue");

    // Iterates over a copy, since cancel removes items from queuedItems; items that cannot be
    // stopped stay queued.
    for (auto* item : juce::Array<Item*> (queuedItems))
        cancel (item);
}

void InstallQueue::retire (Item& finished)
{
    // Removes the item, refreshes its rows and the rows of linked items, then files its outcome in
    // any run it belongs to.
    log ("Install finished: " + finished.getName() + " (id: '" + finished.getId() + "')");
    queuedItems.removeFirstMatchingValue (&finished);
    finished.notifyListeners();
    refreshItemsRelatedTo (finished);

    // Membership has to be checked before settle, which erases the pending entry. An item that
    // belongs to a run is reported through onRunFinished rather than onInstallFinished.
    const bool partOfRun =
        run.has_value() && std::any_of (run->pending.begin(), run->pending.end(),
                                        [&finished] (const Run::Pending& p) { return p.item == &finished; });
    settle (&finished);

    if (!partOfRun && onInstallFinished != nullptr)
        onInstallFinished (finished);
}

void InstallQueue::start (Item& item, bool held)
{
    log ("Install started: " + item.getName());

    if (held && currentItem != nullptr)
        log ("  -> downloading while " + currentItem->getName() + " installs");

    // The weak reference makes a step arriving after the queue is gone do nothing; each step only
    // schedules processQueue.
    InstallJob::attachTo (item, user,
                          [queue = juce::WeakReference<InstallQueue> (this)]
                          {
                              if (queue != nullptr)
                                  queue->triggerAsyncUpdate();
                          });

    // The hold is set before install, so a download that finishes quickly already waits instead of
    // going to the helper beside the current item.
    item.work->holdInstall (held);

    const auto started = item.install();

    // A job that could not start sets no flag, so `active` stays false and the next processQueue
    // retires the item, filing this failure in its run.
    if (started.failed())
    {
        DownloaderAnalytics::logError ("Install failed", started.getErrorMessage());
        user.showWarning ("Install failed", started.getErrorMessage());
        item.lastOutcome = { Item::Outcome::Kind::failed, started.getErrorMessage() };
    }

    item.notifyListeners();
}

void InstallQueue::processQueue()
{
    // std::exchange clears the pointer before retire runs, so a call back into the queue from
    // retire's callbacks cannot retire the same item again.
    if (currentItem != nullptr && !currentItem->active)
        retire (*std::exchange (currentItem, nullptr));

    // The item ahead ends early when its download fails or cannot start.
    if (nextItem != nullptr && !nextItem->active)
        retire (*std::exchange (nextItem, nullptr));

    if (queuedItems.isEmpty())
    {
        // With nothing queued, the polling stops; enqueue starts it again through processQueue.
        stopTimer();
        return;
    }

    if (currentItem == nullptr)
    {
        if (nextItem != nullptr)
        {
            // The item ahead becomes current: a download that waits goes to the helper now.
            currentItem = std::exchange (nextItem, nullptr);
            log ("Install continues: " + currentItem->getName());

            // Letting go of the hold sends a download that already waits to the helper; one still
            // downloading installs as soon as it ends.
            currentItem->work->holdInstall (false);

            currentItem->notifyListeners();
        }
        else
        {
            currentItem = queuedItems.getFirst();
            start (*currentItem, false);
        }
    }

    // While the helper installs the current item, the one after it downloads.
    if (nextItem == nullptr && currentItem != nullptr && currentItem->installing)
    {
        const auto index = queuedItems.indexOf (currentItem);

        // juce::Array's operator[] returns null past the end, so when the current item is last,
        // nothing is started.
        if (auto* following = queuedItems[index + 1])
        {
            nextItem = following;
            start (*nextItem, true);
        }
    }

    // The timer keeps calling processQueue while work is queued, so flag changes that arrive
    // without a step are still noticed.
    if (!isTimerRunning())
        startTimer (pollPeriodMs);
}

void InstallQueue::handleAsyncUpdate()
{
    processQueue();
}

void InstallQueue::keepOnly (const juce::Array<Item*>& items)
{
    // Items that are gone are dropped without retire, so neither settle nor onInstallFinished runs
    // for them; their run entries are handled below.
    queuedItems.removeIf ([&items] (Item* queued) { return !items.contains (queued); });

    if (!items.contains (currentItem))
        currentItem = nullptr;

    if (!items.contains (nextItem))
        nextItem = nullptr;

    // The items that went may be deleted already: only the names kept for the run are used.
    if (run.has_value())
    {
        auto& pending = run->pending;

        for (auto it = pending.begin(); it != pending.end();)
        {
            if (items.contains (it->item))
            {
                ++it;
                continue;
            }

            run->summary.skipped.push_back ({ it->id, it->name, "no longer listed after the product list changed" });
            it = pending.erase (it);
        }

        // Called with null, settle files nothing and only ends the run if it has nothing pending
        // left.
        settle (nullptr);
    }
}

void InstallQueue::startRun (const juce::String& title, const juce::Array<Item*>& items,
                             std::vector<RunSummary::Line> skipped)
{
    // beginRun marks the run as being built. Without that, an item that failed to start would be
    // retired by the processQueue of the next joinRun, and the run could end before the rest had
    // joined.
    beginRun (title);

    for (auto& line : skipped)
        run->summary.skipped.push_back (std::move (line));

    for (auto* item : items)
        joinRun (*item);

    endRunIfEmpty();
}

void InstallQueue::beginRun (const juce::String& title)
{
    // Until the run has all its products, none that ends early can end it.
    buildingRun = true;

    // A run started while another is going on merges into it; titles are kept once each and joined
    // with ", " in the summary.
    if (!run.has_value())
        run.emplace();

    run->titles.addIfNotAlreadyThere (title);
}

void InstallQueue::joinRun (Item& item)
{
    auto& pending = run->pending;

    // An item is added to pending only once, with " (demo)" added to its name for a demo; enqueue
    // ignores an item that is already queued.
    if (std::none_of (pending.begin(), pending.end(), [&item] (const Run::Pending& p) { return p.item == &item; }))
        pending.push_back ({ &item, item.getId(), item.getName() + (item.isDemo() ? " (demo)" : "") });

    enqueue (&item);
}

void InstallQueue::endRunIfEmpty()
{
    // A run with nothing left to install has ended.
    buildingRun = false;

    if (run.has_value() && run->pending.empty())
        settle (nullptr);
}

void InstallQueue::settle (Item* item)
{
    if (!run.has_value())
        return;

    auto& pending = run->pending;
    const auto found =
        std::find_if (pending.begin(), pending.end(), [item] (const Run::Pending& p) { return p.item == item; });

    if (item != nullptr && found != pending.end())
    {
        RunSummary::Line line { found->id, found->name, {} };
        // Outcome kinds map as follows: installed goes to installed, cancelled goes to skipped,
        // and failed or none goes to failed, with "the install did not finish" when no reason was
        // kept.
        const auto outcome = item->lastOutcome;
        pending.erase (found);

        switch (outcome.kind)
        {
            case Item::Outcome::Kind::installed:
                run->summary.installed.push_back (line);
                break;
            case Item::Outcome::Kind::cancelled:
                line.reason = "cancelled";
                run->summary.skipped.push_back (line);
                break;
            case Item::Outcome::Kind::failed:
            case Item::Outcome::Kind::none:
                line.reason =
                    outcome.reason.isNotEmpty() ? outcome.reason : juce::String ("the install did not finish");
                run->summary.failed.push_back (line);
                break;
        }
    }

    if (!pending.empty() || buildingRun)
        return;

    // The run is reset before onRunFinished, so the callback can start a new run without finding
    // this one.
    auto summary = std::move (run->summary);
    summary.title = run->titles.joinIntoString (", ");
    run.reset();

    for (auto& line : summary.logLines())
        log (line);

    if (onRunFinished != nullptr)
        onRunFinished (summary);
}

void InstallQueue::considerSection (const juce::String& section, const juce::Array<Item*>& firstItems,
                                    const Trace& trace, const std::function<void (Item&, Decision)>& decided)
{
    // Items of other sections are ignored. A not-owned item that replaces an owned product is
    // skipped; otherwise the version and install state decide.
    auto consider = [&] (Item& item)
    {
        if (item.getSection() != section)
            return;

        const auto name = item.getName();
        const bool owned = item.isOwned();
        trace.log ("Considering: '" + name + "' owned=" + yesNo (owned));

        if (!owned)
        {
            if (replacesOwnedProduct (item, trace))
            {
                trace.log ("  -> SKIPPING: not owned but replaces an owned product");
                decided (item, { false, "not owned, and it replaces a product you own" });
                return;
            }

            trace.log ("  -> NO: does not replace any owned product");
        }

        const auto installedVersion = item.getInstalledVersion();
        const bool upgradable = installedVersion.isValid() && installedVersion < item.getLatestVersion();
        const bool installed = item.isInstalled();
        const auto installable = item.isInstallable();
        const juce::String ownership (owned ? "owned" : "not owned, replaces no owned product");

        // An upgradable item is wanted even when isInstallable fails. For example, an owned item
        // with installed version A below latest B gets the reason "owned, upgradable (A to B)".
        if (upgradable || (!installed && installable.wasOk()))
        {
            trace.log ("  -> ENQUEUEING for install");
            decided (item, { true, upgradable ? ownership + ", upgradable (" + installedVersion.toString() + " to " +
                                                    item.getLatestVersion().toString() + ")"
                                              : ownership + ", installable" });
        }
        else
        {
            trace.log ("  -> NOT enqueueing: upgradable=" + yesNo (upgradable) + " installed=" + yesNo (installed) +
                       " installable=" + yesNo (installable.wasOk()));
            // An installed item that is not behind is "up to date"; an item that is not installed
            // is refused with the reason isInstallable gave.
            decided (item, { false, installed ? juce::String ("up to date")
                                              : "not installable: " + installable.getErrorMessage() });
        }
    };

    // firstItems are decided first, so wanted ones join the queue ahead of the rest of the
    // section, taken in catalogue order.
    for (auto* item : firstItems)
        consider (*item);

    // The catalogue is walked by index until getItem returns null.
    for (int i = 0;; ++i)
    {
        auto* item = catalogue.getItem (i);

        if (item == nullptr)
            break;

        consider (*item);
    }
}

void InstallQueue::installSection (const juce::String& section, const juce::Array<Item*>& firstItems)
{
    log ("=== installSection: '" + section + "' ===");
    beginRun (section);
    // The logged trace writes each decision to the log; unwanted items become skipped lines of the
    // run.
    considerSection (section, firstItems, Trace::logged (catalogue),
                     [this] (Item& item, Decision decision)
                     {
                         if (decision.wanted)
                             joinRun (item);
                         else
                             run->summary.skipped.push_back ({ item.getId(), item.getName(), decision.reason });
                     });
    log ("=== installSection complete ===");
    endRunIfEmpty();
}

void InstallQueue::considerUpdates (const juce::Array<Item*>& candidates, const Trace& trace,
                                    const std::function<void (Item&, Decision)>& decided)
{
    for (auto* item : candidates)
    {
        const auto name = item->getName();
        const auto installedVersion = item->getInstalledVersion();
        const auto latest = item->getLatestVersion();
        trace.log ("Considering an update of '" + name + "': " + installedVersion.toString() + " installed, " +
                   latest.toString() + " in the catalogue");

        // Unlike considerSection, only installed items that are behind the catalogue qualify, and
        // isInstallable must succeed even for an update; a not-owned item is called "demo" in the
        // reason.
        if (!item->isInstalled() || !installedVersion.isValid() || !(installedVersion < latest))
        {
            decided (*item, { false, "up to date" });
            continue;
        }

        const bool owned = item->isOwned();

        if (!owned && replacesOwnedProduct (*item, trace))
        {
            decided (*item, { false, "not owned, and it replaces a product you own" });
            continue;
        }

        if (const auto installable = item->isInstallable(); installable.failed())
        {
            decided (*item, { false, "not installable: " + installable.getErrorMessage() });
            continue;
        }

        decided (*item, { true, juce::String (owned ? "owned" : "demo") + ", update (" + installedVersion.toString() +
                                    " to " + latest.toString() + ")" });
    }
}

void InstallQueue::updateAll (const juce::Array<Item*>& candidates)
{
    log ("=== updateAll: " + juce::String (candidates.size()) + " products behind the catalogue ===");
    beginRun (updateAllTitle);
    considerUpdates (candidates, Trace::logged (catalogue),
                     [this] (Item& item, Decision decision)
                     {
                         log ("  -> " + item.getName() + ": " + decision.reason);

                         if (decision.wanted)
                             joinRun (item);
                         else
                             run->summary.skipped.push_back ({ item.getId(), item.getName(), decision.reason });
                     });
    log ("=== updateAll complete ===");
    endRunIfEmpty();
}

SectionPlan InstallQueue::planUpdates (const juce::Array<Item*>& candidates)
{
    SectionPlan plan;
    plan.section = updateAllTitle;
    plan.updates = true;
    // The quiet trace keeps planning out of the log and leaves the queue untouched.
    considerUpdates (candidates, Trace::quiet (catalogue), addTo (plan));
    return plan;
}

std::function<void (Item&, InstallQueue::Decision)> InstallQueue::addTo (SectionPlan& plan)
{
    // The function refers to `plan`, so it must not outlive it; both callers use it at once.
    return [&plan] (Item& item, Decision decision)
    {
        if (decision.wanted)
            plan.entries.push_back (planEntry (item, decision.reason));
        else
            plan.skipped.push_back ({ &item, decision.reason });
    };
}

SectionPlan::Entry InstallQueue::planEntry (Item& item, const juce::String& rule)
{
    // The vendor's size when it gave one, else the catalogue's display size; nothing to download
    // when the cache holds an installer with the vendor's checksum.
    Item::InstallPlan install;
    const bool planned = item.planInstall (install).wasOk();
    SectionPlan::Entry entry { &item, rule, 0 };
    // A negative expectedSize, or a failed planInstall, falls back to the display size, and a
    // negative display size is clamped to 0.
    entry.downloadBytes = planned && install.expectedSize >= 0
                              ? install.expectedSize
                              : juce::jmax (juce::int64 (0), item.getUiData ("size").getLargeIntValue());
    // Counts as cached only when the plan has a checksum, the policy keeps installers, and the
    // cache finds a file for that checksum.
    entry.cached = planned && install.expectedSha256.isNotEmpty() && InstallerCache::getPolicy().keepInstallers &&
                   InstallerCache().find (install.expectedSha256) != juce::File();
    return entry;
}

SectionPlan InstallQueue::planSection (const juce::String& section, const juce::Array<Item*>& firstItems)
{
    SectionPlan plan;
    plan.section = section;
    considerSection (section, firstItems, Trace::quiet (catalogue), addTo (plan));
    return plan;
}

bool InstallQueue::replacesOwnedProduct (Item& item)
{
    return replacesOwnedProduct (item, Trace::logged (catalogue));
}

bool InstallQueue::replacesOwnedProduct (Item& item, const Trace& trace)
{
    const auto replaces = item.getReplaces();
    trace.log ("replacesOwnedProduct: checking '" + item.getName() + "' (id: '" + item.getId() + "')");
    trace.log ("  -> replaces list has " + juce::String (replaces.size()) + " entries");

    // Returns true at the first replaced id that names an owned item; ids the trace cannot find
    // are skipped.
    for (auto& replacedId : replaces)
    {
        trace.log ("  -> checking if replaced id '" + replacedId + "' is owned...");

        if (auto* replaced = trace.find (replacedId))
        {
            const bool owned = replaced->isOwned();
            trace.log ("     found item: '" + replaced->getName() + "', owned=" + yesNo (owned));

            if (owned)
            {
                trace.log ("  -> YES: replaces owned product '" + replaced->getName() + "'");
                return true;
            }
        }
        else
        {
            trace.log ("     could not find item with id '" + replacedId + "' in catalogue");
        }
    }

    return false;
}

InstallQueue::Trace InstallQueue::Trace::logged (Catalogue& catalogue)
{
    // Finds items through catalogue.getItemById and writes each line to the log.
    return { [] (const juce::String& line) { juce::Logger::writeToLog (line); },
             [&catalogue] (const juce::String& id) { return catalogue.getItemById (id); } };
}

InstallQueue::Trace InstallQueue::Trace::quiet (Catalogue& catalogue)
{
    // Discards the lines and finds items by scanning catalogue.getItems for a matching id.
    return { [] (const juce::String&) {},
             [&catalogue] (const juce::String& id) -> Item*
             {
                 for (auto* item : catalogue.getItems())
                     if (item->getId() == id)
                         return item;

                 return nullptr;
             } };
}

bool InstallQueue::isLinkedTo (Item& item, const juce::String& otherItemId)
{
    log ("isLinkedTo: checking if '" + item.getName() + "' (id: '" + item.getId() + "') is linked to id: '" +
         otherItemId + "'");

    // Items are linked when either one lists the other's id as replaced; an empty id links
    // nothing.
    if (otherItemId.isEmpty())
    {
        log ("  -> otherItemId is empty, returning false");
    }
    else if (item.getReplaces().contains (otherItemId))
    {
        log ("  -> YES: we replace '" + otherItemId + "'");
        return true;
    }
    else if (auto* other = catalogue.getItemById (otherItemId))
    {
        if (other->getReplaces().contains (item.getId()))
        {
            log ("  -> YES: '" + otherItemId + "' replaces us");
            return true;
        }
    }
    else
    {
        log ("  -> could not find item with id '" + otherItemId + "' in catalogue");
    }

    log ("  -> NO link found");
    return false;
}

void InstallQueue::refreshItemsRelatedTo (Item& finished)
{
    log ("Checking for related items to refresh...");
    const auto finishedId = finished.getId();

    // After an install, every other catalogue item linked to the finished one is told to update,
    // so its rows can reflect the change.
    for (int i = 0;; ++i)
    {
        auto* other = catalogue.getItem (i);

        if (other == nullptr)
            break;

        if (other == &finished)
            continue;

        if (isLinkedTo (*other, finishedId))
        {
            log ("  -> Refreshing related item: " + other->getName());
            other->notifyListeners();
        }
    }
}

void InstallQueue::timerCallback()
{
    // Polls so that items whose flags change between steps are retired and the next one is
    // started.
    processQueue();
}
} // namespace downloader
