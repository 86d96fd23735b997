#include "install/Updates.h"

namespace downloader
{
bool Updates::isAvailableFor (Item& item)
{
    const auto installed = item.getInstalledVersion();
    return installed.isValid() && item.getLatestVersion().isValid() && installed < item.getLatestVersion();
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
