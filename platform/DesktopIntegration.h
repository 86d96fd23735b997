#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Registers the application with the desktop so that "tarvexsoftwaremanager://" links open it. */
struct DesktopIntegration
{
    /** The URL scheme that the browser opens at the end of a browser sign-in. */
    static constexpr const char* urlScheme = "tarvexsoftwaremanager";

    /** Writes the desktop entry for `executable` into `entriesFolder` and makes it the scheme's
        default handler in `mimeAppsList`, unless both already say so. Returns false when a file
        could not be written.
    */
    static bool registerUrlScheme (const juce::File& executable, const juce::File& entriesFolder,
                                   const juce::File& mimeAppsList);

    /** The text of the desktop entry for `executable`. */
    static juce::String desktopEntryText (const juce::File& executable);
};
} // namespace platform
