#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Reads a bundle's version from its XML property list. Callable from any thread. */
struct PluginVersionReader
{
    /** The string value of "CFBundleShortVersionString" in the property list `plist`; empty when
        the file is unreadable, not a property list, or has no such string.
    */
    static juce::String readShortVersionString (const juce::File& plist);

    /** The same for a bundle folder (its "Contents/Info.plist"); empty when it is not a bundle. */
    static juce::String readBundleShortVersionString (const juce::File& bundle);
};
} // namespace downloader
