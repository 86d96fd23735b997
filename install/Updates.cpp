#include "install/Updates.h"

#include "catalogue/ItemFilter.h"

namespace downloader
{
bool Updates::isAvailableFor (Item& item)
{
    // The same rule as the list's "Updates" and its count of updates.
    return ItemFilter::stateOf (item).hasUpdate;
}

juce::Array<Item*> Updates::findAmong (const juce::Array<Item*>& items)
{
    juce::Array<Item*> found;

    for (auto* item : items)
        if (item != nullptr && isAvailableFor (*item))
            found.add (item);

    return found;
}
} // namespace downloader
