/*
 * Keeps a snapshot of each listed product (its lower-case name, whether it is installed, whether
 * it lags the catalogue), so filtering by typed words and kind never reads the disk. setItems
 * builds the snapshot and stores the update predicate, refresh re-reads one product after it
 * changes, and setText splits the typed text into lower-case words. matches, apply and withUpdates
 * then answer from the snapshot alone, in list order.
 */
#include "catalogue/ItemFilter.h"

namespace downloader
{
ItemFilter::State ItemFilter::stateOf (Item& item)
{
    const auto installedVersion = item.getInstalledVersion();
    State state;
    state.installed = item.isInstalled();
    const auto latest = item.getLatestVersion();
    // An update needs an installed product and two valid versions, with the installed one strictly
    // older. Installed 1.2 against latest 1.3 counts; 1.3 against 1.3, or any invalid version,
    // does not.
    state.hasUpdate = state.installed && installedVersion.isValid() && latest.isValid() && installedVersion < latest;
    return state;
}

ItemFilter::State ItemFilter::readState (Item& item) const
{
    auto state = stateOf (item);
    // The predicate can only clear hasUpdate, never set it. An empty predicate leaves stateOf's
    // answer as it is.
    state.hasUpdate = state.hasUpdate && (offersUpdates == nullptr || offersUpdates (&item));
    return state;
}

void ItemFilter::setItems (const juce::Array<Item*>& items, std::function<bool (Item*)> updatesOffered)
{
    // The predicate is stored before the loop because readState consults it for every item.
    offersUpdates = std::move (updatesOffered);
    entries.clear();
    entries.reserve ((size_t) items.size());

    for (auto* item : items)
        entries.push_back ({ item, item->getName().toLowerCase(), readState (*item) });
}

bool ItemFilter::refresh (Item* item)
{
    for (auto& entry : entries)
    {
        if (entry.item != item)
            continue;

        const auto state = readState (*item);
        // Only a change in installed or hasUpdate counts. The name is not read again, so lowerName
        // keeps the value it had when setItems ran.
        const bool changed = state.installed != entry.state.installed || state.hasUpdate != entry.state.hasUpdate;
        entry.state = state;
        return changed;
    }

    return false;
}

void ItemFilter::setText (const juce::String& newText)
{
    text = newText;
    // The words are lower case, so the case-insensitive match is a plain contains against
    // lowerName.
    words = juce::StringArray::fromTokens (newText.toLowerCase(), " \t\r\n", {});
    words.removeEmptyStrings();
}

bool ItemFilter::matches (const Entry& entry) const
{
    switch (show)
    {
        case Show::all:
            break;
        case Show::installed:
            if (!entry.state.installed)
                return false;
            break;
        case Show::updates:
            if (!entry.state.hasUpdate)
                return false;
            break;
        case Show::notInstalled:
            if (entry.state.installed)
                return false;
            break;
    }

    // Every word must appear somewhere in the name, in any order: "vol comp" matches "compressor
    // volume". With no words, any name passes.
    for (auto& word : words)
        if (!entry.lowerName.contains (word))
            return false;

    return true;
}

bool ItemFilter::matches (Item* item) const
{
    // Linear search; an item not in the snapshot never matches.
    for (auto& entry : entries)
        if (entry.item == item)
            return matches (entry);

    return false;
}

juce::Array<Item*> ItemFilter::apply() const
{
    juce::Array<Item*> shown;
    shown.ensureStorageAllocated ((int) entries.size());

    for (auto& entry : entries)
        if (matches (entry))
            shown.add (entry.item);

    return shown;
}

juce::Array<Item*> ItemFilter::withUpdates() const
{
    juce::Array<Item*> found;

    for (auto& entry : entries)
        if (entry.state.hasUpdate)
            found.add (entry.item);

    return found;
}

juce::String ItemFilter::labelOf (Show kind)
{
    switch (kind)
    {
        case Show::all:
            return "All";
        case Show::installed:
            return "Installed";
        case Show::updates:
            return "Updates";
        case Show::notInstalled:
            return "Not installed";
    }

    // Reached only when kind holds a value outside the enumerators; gives an empty label.
    return {};
}
} // namespace downloader
