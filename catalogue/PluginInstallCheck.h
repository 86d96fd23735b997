#pragma once

#include "catalogue/InstallCheck.h"

namespace downloader
{
/** Looks for a plug-in bundle of a given name in the system plug-in folders, optionally within a
    version range (lower bound inclusive, upper bound exclusive; an invalid bound is no bound).
*/
class PluginInstallCheck : public InstallCheck
{
public:
    PluginInstallCheck (juce::String pluginName, juce::String vst2FolderSetting, VersionNumber minimum,
                        VersionNumber maximum);

    /** The bundles looked at, in order: component, VST3, VST. */
    juce::Array<juce::File> getPaths() const;

    /** The version in the bundle's "Contents/Info.plist"; invalid when missing, empty or "0.0.0". */
    static VersionNumber getVersionFromFile (const juce::File& bundle);

    bool isInstalled() const override;
    VersionNumber getInstalledVersion() const override;

    const juce::String name;

    /** The VST2 folder the user chose. Only the system folders are examined; the setting travels
        with the check so that a later rule can use it.
    */
    const juce::String vst2Folder;

    const VersionNumber minVersion, maxVersion;

private:
    bool withinBounds (const VersionNumber& version) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginInstallCheck)
};
} // namespace downloader
