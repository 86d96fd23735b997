#pragma once

#include <juce_core/juce_core.h>

#include "platform/Paths.h"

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

        When one of `systemEntriesFolders` holds the entry of an installed package for the same
        executable, no entry of the user's own is written (and one written earlier is removed):
        it would outlive the package and send the scheme to a program that is gone.
    */
    static bool
    registerUrlScheme (const juce::File& executable, const juce::File& entriesFolder, const juce::File& mimeAppsList,
                       const juce::Array<juce::File>& systemEntriesFolders = Paths::systemDesktopEntriesFolders());

    /** True when one of `systemEntriesFolders` holds our entry and its Exec runs `executable`
        (directly or through a symbolic link).
    */
    static bool isInstalledSystemWide (const juce::File& executable,
                                       const juce::Array<juce::File>& systemEntriesFolders);

    /** The text of the desktop entry for `executable`. */
    static juce::String desktopEntryText (const juce::File& executable);
};
} // namespace platform
