#pragma once

#include "catalogue/Item.h"

namespace downloader
{
/** Which products have an update: an installed version older than the catalogue's latest. The
    window's "Update all", its notice of updates at start and the command line's --update-all
    read the same answer. Message thread (the install checks read the disk).
*/
struct Updates
{
    /** True when `item` is installed in a known version older than its latest. */
    static bool isAvailableFor (Item& item);

    /** The items of `items` with an update, in their order. */
    static juce::Array<Item*> findAmong (const juce::Array<Item*>& items);
};
} // namespace downloader
