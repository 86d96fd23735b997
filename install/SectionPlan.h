#pragma once

#include "catalogue/Item.h"

#include <vector>

namespace downloader
{
/** What "Install all" of one section will do, worked out before anything starts: the products it
    will install with the rule that picked each, those it leaves and why, how much it downloads,
    and the free space against the space it needs on each volume it writes to.

    While the helper installs one installer from the staging folder the next one downloads beside
    it, and each leaves once installed, so the staging volume needs room for the two largest
    installers; the install folders' volume needs room for all of them. A volume that holds both
    needs both. Message thread only.
*/
class SectionPlan
{
public:
    struct Entry
    {
        Item* item;
        juce::String rule;             /**< why it is installed: "owned, upgradable (1.0.0 to 2.0.0)" */
        juce::int64 downloadBytes = 0; /**< the installer's size as the vendor gives it; 0 when unknown */
        bool cached = false;           /**< the cache holds the verified installer: nothing to download */
    };

    struct Skipped
    {
        Item* item;
        juce::String why;
    };

    /** One volume the run writes to. */
    struct Space
    {
        juce::StringArray roles; /**< what of the run is on this volume: "the staging folder", "the install folders" */
        juce::File folder;       /**< the first folder of the run on this volume */
        juce::int64 freeBytes = 0, neededBytes = 0;

        juce::int64 missingBytes() const { return juce::jmax (juce::int64 (0), neededBytes - freeBytes); }
    };

    juce::String section;
    bool updates = false;   /**< a plan of "Update all", across the sections */
    int hiddenByFilter = 0; /**< entries whose rows the list's search or filter hides now */
    std::vector<Entry> entries;
    std::vector<Skipped> skipped;
    std::vector<Space> spaces;

    /** What will come over the network: the entries the cache does not hold. */
    juce::int64 totalDownloadBytes() const;

    /** Every entry's installer, cached or not: what the install folders receive. */
    juce::int64 totalInstallerBytes() const;

    /** The two largest installers, which the staging folder may hold at one time. */
    juce::int64 stagingBytes() const;

    /** True when some volume lacks room; the run must not start. */
    bool isShortOfSpace() const;

    /** Measures the volumes of `stagingFolder` and `installFolders` (or their nearest existing
        parents) and what the entries need on each.
    */
    void measureSpace (const juce::File& stagingFolder, const juce::Array<juce::File>& installFolders);

    /** "1.5 MB", "820 KB", "3.2 GB". */
    static juce::String formatBytes (juce::int64 bytes);
};
} // namespace downloader
