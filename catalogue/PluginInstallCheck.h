#pragma once

#include "catalogue/InstallCheck.h"
#include "platform/InstallLocations.h"

#include <optional>

namespace downloader
{
/** Looks for a plug-in bundle of a given name in the plug-in folders, optionally within a version
    range (lower bound inclusive, upper bound exclusive; an invalid bound is no bound).

    The formats are looked at in the order of platform::InstallLocations (Audio Unit, VST3, VST2,
    LV2, CLAP), each first in the folder for everyone and then in the current user's. Audio Unit,
    VST3 and VST2 bundles give their version in "Contents/Info.plist", LV2 bundles in their
    manifest and CLAP plug-ins in a file beside them (PluginVersionReader).
*/
class PluginInstallCheck : public InstallCheck
{
public:
    PluginInstallCheck (juce::String pluginName, juce::String vst2FolderSetting, VersionNumber minimum,
                        VersionNumber maximum);

    /** One place a plug-in may be. */
    struct Candidate
    {
        juce::File file;
        platform::InstallLocation::Format format;
        InstallPlace place;
    };

    /** Every place looked at, in order. */
    juce::Array<Candidate> getCandidates() const;

    /** The bundles looked at, in order: component, VST3, VST, LV2, CLAP, each for everyone and
        then for the current user (the Audio Unit only for everyone).
    */
    juce::Array<juce::File> getPaths() const;

    /** The version in the bundle's "Contents/Info.plist"; invalid when missing, empty or "0.0.0". */
    static VersionNumber getVersionFromFile (const juce::File& bundle);

    /** The version of a candidate as its format declares it; invalid when missing, empty or "0.0.0". */
    static VersionNumber getVersionOf (const Candidate& candidate);

    bool isInstalled() const override;
    VersionNumber getInstalledVersion() const override;
    InstallPlace getInstalledPlace() const override;
    juce::File getInstalledLocation() const override;

    const juce::String name;

    /** The VST2 folder the user chose. Only the system folders are examined; the setting travels
        with the check so that a later rule can use it.
    */
    const juce::String vst2Folder;

    const VersionNumber minVersion, maxVersion;

private:
    bool withinBounds (const VersionNumber& version) const;

    /** The first candidate that counts as installed, as isInstalled() decides; none when nothing does. */
    std::optional<Candidate> findInstalled() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginInstallCheck)
};
} // namespace downloader
