#include "catalogue/FileInstallCheck.h"

#include "catalogue/PluginVersionReader.h"

namespace downloader
{
FileInstallCheck::FileInstallCheck (juce::File pathToCheck) : path (std::move (pathToCheck)) {}

bool FileInstallCheck::isInstalled() const
{
    return path != juce::File() && path.exists();
}

VersionNumber FileInstallCheck::getInstalledVersion() const
{
    if (isInstalled())
    {
        const auto version = PluginVersionReader::readBundleShortVersionString (path);
        juce::Logger::writeToLog ("Checking version of " + path.getFullPathName() +
                                  " with results from getVersion of " + version);

        if (version.isNotEmpty() && version != "0.0.0")
            return VersionNumber (version);
    }

    return { 1, 0, 0 };
}
} // namespace downloader
