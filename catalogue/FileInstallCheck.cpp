/*
 * Finds a product on disk by checking the shared path before the per-user path. Each query calls
 * getInstalledPlace again, so the location and version follow the same order. The version falls
 * back to 1.0.0.
 */
#include "catalogue/FileInstallCheck.h"

#include "catalogue/PluginVersionReader.h"

namespace downloader
{
FileInstallCheck::FileInstallCheck (juce::File pathToCheck, juce::File userPathToCheck)
    : path (std::move (pathToCheck)), userPath (std::move (userPathToCheck))
{
}

InstallPlace FileInstallCheck::getInstalledPlace() const
{
    // An empty File means no path was given, so it is skipped without touching the disk.
    if (path != juce::File() && path.exists())
        return InstallPlace::everyone;

    if (userPath != juce::File() && userPath.exists())
        return InstallPlace::currentUser;

    return InstallPlace::nowhere;
}

juce::File FileInstallCheck::getInstalledLocation() const
{
    switch (getInstalledPlace())
    {
        case InstallPlace::everyone:
            return path;
        case InstallPlace::currentUser:
            return userPath;
        case InstallPlace::nowhere:
            break;
    }

    return {};
}

bool FileInstallCheck::isInstalled() const
{
    return getInstalledPlace() != InstallPlace::nowhere;
}

VersionNumber FileInstallCheck::getInstalledVersion() const
{
    if (const auto place = getInstalledPlace(); place != InstallPlace::nowhere)
    {
        const auto& found = place == InstallPlace::everyone ? path : userPath;
        const auto version = PluginVersionReader::readBundleShortVersionString (found);
        juce::Logger::writeToLog ("Checking version of " + found.getFullPathName() +
                                  " with results from getVersion of " + version);

        // An empty or "0.0.0" reading counts as unreadable, so a found bundle without a version
        // reports 1.0.0, the same as when nothing is found.
        if (version.isNotEmpty() && version != "0.0.0")
            return VersionNumber (version);
    }

    return { 1, 0, 0 };
}
} // namespace downloader
