/*
 * Computes a SectionPlan's byte totals and measures free space on each volume the run writes to.
 * measureSpace folds the staging folder and the install folders into one Space per volume id from
 * platform::Paths::volumeOf. Staging adds the two largest installers, and the install folders add
 * the sum of all installers once per volume. isShortOfSpace then tests each volume's need against
 * its free bytes, so measureSpace must run before it.
 */
#include "install/SectionPlan.h"

#include "platform/Paths.h"

#include <map>

namespace downloader
{
juce::int64 SectionPlan::totalDownloadBytes() const
{
    juce::int64 total = 0;

    for (auto& entry : entries)
        total += entry.cached ? 0 : entry.downloadBytes;

    return total;
}

juce::int64 SectionPlan::totalInstallerBytes() const
{
    juce::int64 total = 0;

    for (auto& entry : entries)
        total += entry.downloadBytes;

    return total;
}

juce::int64 SectionPlan::stagingBytes() const
{
    juce::int64 largest = 0, second = 0;

    for (auto& entry : entries)
    {
        // Keeps the two largest sizes in one pass: sizes 5, 9, 7 give largest 9 and second 7, so
        // 16; one entry gives its own size, and no entries give 0.
        if (entry.downloadBytes > largest)
            second = std::exchange (largest, entry.downloadBytes);
        else
            second = juce::jmax (second, entry.downloadBytes);
    }

    return largest + second;
}

bool SectionPlan::isShortOfSpace() const
{
    for (auto& space : spaces)
        if (space.missingBytes() > 0)
            return true;

    return false;
}

void SectionPlan::measureSpace (const juce::File& stagingFolder, const juce::Array<juce::File>& installFolders)
{
    spaces.clear();

    // With no entries, spaces stays empty and isShortOfSpace reports false.
    if (entries.empty())
        return;

    std::map<juce::int64, Space> byVolume;
    std::map<juce::int64, bool> installsOnVolume;

    const auto nearestExisting = [] (juce::File folder)
    {
        // Climbs to the first existing ancestor so a folder not yet created still reports its
        // volume's free space; it stops at the root, whose parent is itself.
        while (!folder.exists() && folder.getParentDirectory() != folder)
            folder = folder.getParentDirectory();

        return folder;
    };

    const auto volumeFor = [&] (const juce::File& folder, const char* role) -> Space&
    {
        auto& space = byVolume[platform::Paths::volumeOf (folder)];

        // The first role to reach a volume sets its folder and free bytes; later roles only add
        // their name and their needs, so a volume holding both staging and install folders needs
        // both sums.
        if (space.roles.isEmpty())
        {
            space.folder = folder;
            space.freeBytes = nearestExisting (folder).getBytesFreeOnVolume();
        }

        space.roles.addIfNotAlreadyThere (role);
        return space;
    };

    volumeFor (stagingFolder, "the staging folder").neededBytes += stagingBytes();

    for (auto& folder : installFolders)
    {
        auto& space = volumeFor (folder, "the install folders");
        // Kept apart from roles because the staging folder may already have created this volume's
        // Space.
        auto& counted = installsOnVolume[platform::Paths::volumeOf (folder)];

        // Every product may install onto this volume, but it is counted once per volume.
        if (!std::exchange (counted, true))
            space.neededBytes += totalInstallerBytes();
    }

    // Copied out in volume-id order, the map's order.
    for (auto& [volume, space] : byVolume)
        spaces.push_back (space);
}

juce::String SectionPlan::formatBytes (juce::int64 bytes)
{
    constexpr double kilo = 1000.0;

    // Decimal units: 999,999 bytes rounds to "1000 KB", 1,500,000 gives "1.5 MB" and 3,200,000,000
    // gives "3.2 GB".
    if (bytes < kilo * kilo)
        return juce::String (juce::roundToInt (bytes / kilo)) + " KB";

    if (bytes < kilo * kilo * kilo)
        return juce::String (bytes / (kilo * kilo), 1) + " MB";

    return juce::String (bytes / (kilo * kilo * kilo), 1) + " GB";
}
} // namespace downloader
