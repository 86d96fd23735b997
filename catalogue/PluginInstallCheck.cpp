/*
 * Decides whether a named plug-in is installed by probing fixed file names in each format's system
 * and per-user folders. getCandidates builds the ordered list of paths. findInstalled and
 * getInstalledVersion walk that list, read each existing candidate's version the way its format
 * keeps it, and compare it with the optional bounds. Each installed-state query calls
 * findInstalled afresh, so every call touches the disk again. The VST2 folder setting is stored
 * but not used by these lookups.
 */
#include "catalogue/PluginInstallCheck.h"

#include "catalogue/PluginVersionReader.h"
#include "platform/Paths.h"

namespace downloader
{
PluginInstallCheck::PluginInstallCheck (juce::String pluginName, juce::String vst2FolderSetting, VersionNumber minimum,
                                        VersionNumber maximum)
    : name (std::move (pluginName)), vst2Folder (std::move (vst2FolderSetting)), minVersion (minimum),
      maxVersion (maximum)
{
}

juce::Array<PluginInstallCheck::Candidate> PluginInstallCheck::getCandidates() const
{
    juce::Array<Candidate> candidates;

    for (const auto& location : platform::InstallLocations::pluginFormats)
    {
        // The file name is the plug-in name plus the format's extension, built from the
        // extension's data and size so that only its own characters are taken.
        const auto fileName = name + juce::String (location.extension.data(), location.extension.size());

        for (const bool forUser : { false, true })
        {
            const auto folder = platform::Paths::installFolder (location, forUser);

            // A default File means the format has no folder for that place on this platform, so no
            // candidate is added. A format can therefore give fewer than two candidates.
            if (folder != juce::File())
                candidates.add ({ folder.getChildFile (fileName), location.format,
                                  forUser ? InstallPlace::currentUser : InstallPlace::everyone });
        }
    }

    return candidates;
}

juce::Array<juce::File> PluginInstallCheck::getPaths() const
{
    juce::Array<juce::File> paths;

    for (const auto& candidate : getCandidates())
        paths.add (candidate.file);

    return paths;
}

VersionNumber PluginInstallCheck::getVersionFromFile (const juce::File& bundle)
{
    const auto plist = bundle.getChildFile ("Contents/Info.plist");
    juce::String version;

    if (plist.existsAsFile())
        version = PluginVersionReader::readShortVersionString (plist);
    else
        juce::Logger::writeToLog ("plist file not found: " + plist.getFullPathName());

    juce::Logger::writeToLog ("Checking version of " + bundle.getFullPathName() + " with results from getVersion of " +
                              version);

    // An empty or "0.0.0" version counts as unknown and gives an invalid VersionNumber, which
    // withinBounds rejects.
    if (version.isEmpty() || version == "0.0.0")
        return {};

    return VersionNumber (version);
}

VersionNumber PluginInstallCheck::getVersionOf (const Candidate& candidate)
{
    using Format = platform::InstallLocation::Format;

    // Every format other than LV2 and CLAP is read from the bundle's Info.plist.
    if (candidate.format != Format::lv2 && candidate.format != Format::clap)
        return getVersionFromFile (candidate.file);

    const auto version = candidate.format == Format::lv2 ? PluginVersionReader::readLv2Version (candidate.file)
                                                         : PluginVersionReader::readClapVersion (candidate.file);
    juce::Logger::writeToLog ("Checking version of " + candidate.file.getFullPathName() +
                              " with results from getVersion of " + version);

    if (version.isEmpty() || version == "0.0.0")
        return {};

    return VersionNumber (version);
}

bool PluginInstallCheck::withinBounds (const VersionNumber& version) const
{
    // The lower bound is inclusive and the upper exclusive, and each is skipped when invalid. With
    // bounds 2.0 and 3.0, versions 2.0 and 2.9 pass and 3.0 fails. An invalid version never
    // passes, even with no bounds.
    return version.isValid() && (!minVersion.isValid() || version >= minVersion) &&
           (!maxVersion.isValid() || version < maxVersion);
}

std::optional<PluginInstallCheck::Candidate> PluginInstallCheck::findInstalled() const
{
    for (const auto& candidate : getCandidates())
    {
        if (!candidate.file.exists())
            continue;

        // With no bounds, an existing file is enough and its version is never read, so a bundle
        // with an unreadable version still counts as installed.
        if (!minVersion.isValid() && !maxVersion.isValid())
            return candidate;

        if (withinBounds (getVersionOf (candidate)))
            return candidate;
    }

    return std::nullopt;
}

bool PluginInstallCheck::isInstalled() const
{
    return findInstalled().has_value();
}

InstallPlace PluginInstallCheck::getInstalledPlace() const
{
    const auto found = findInstalled();
    return found.has_value() ? found->place : InstallPlace::nowhere;
}

juce::File PluginInstallCheck::getInstalledLocation() const
{
    const auto found = findInstalled();
    return found.has_value() ? found->file : juce::File();
}

// Unlike findInstalled, this always reads versions. With no bounds it returns the first existing
// candidate with a valid version, which can be a different candidate from the one
// getInstalledLocation reports.
VersionNumber PluginInstallCheck::getInstalledVersion() const
{
    for (const auto& candidate : getCandidates())
    {
        if (!candidate.file.exists())
            continue;

        const auto version = getVersionOf (candidate);

        if (withinBounds (version))
            return version;
    }

    return {};
}
} // namespace downloader
