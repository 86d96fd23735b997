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

juce::Array<juce::File> PluginInstallCheck::getPaths() const
{
    const auto folders = platform::Paths::pluginFolders();
    return { folders[0].getChildFile (name + ".component"), folders[1].getChildFile (name + ".vst3"),
             folders[2].getChildFile (name + ".vst") };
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

    if (version.isEmpty() || version == "0.0.0")
        return {};

    return VersionNumber (version);
}

bool PluginInstallCheck::withinBounds (const VersionNumber& version) const
{
    return version.isValid() && (!minVersion.isValid() || version >= minVersion) &&
           (!maxVersion.isValid() || version < maxVersion);
}

bool PluginInstallCheck::isInstalled() const
{
    for (auto& path : getPaths())
    {
        if (!path.exists())
            continue;

        if (!minVersion.isValid() && !maxVersion.isValid())
            return true;

        if (withinBounds (getVersionFromFile (path)))
            return true;
    }

    return false;
}

VersionNumber PluginInstallCheck::getInstalledVersion() const
{
    for (auto& path : getPaths())
    {
        if (!path.exists())
            continue;

        const auto version = getVersionFromFile (path);

        if (withinBounds (version))
            return version;
    }

    return {};
}
} // namespace downloader
