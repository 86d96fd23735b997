#pragma once

#include "catalogue/InstallCheck.h"

namespace downloader
{
/** Looks for one file or folder at a fixed absolute path, and, for a path in the shared data
    folder, at the same path in the current user's data folder after it.
*/
class FileInstallCheck : public InstallCheck
{
public:
    explicit FileInstallCheck (juce::File pathToCheck, juce::File userPathToCheck = {});

    /** True when something exists at the path or the user's path. */
    bool isInstalled() const override;

    /** The bundle's version at the path found; 1.0.0 whenever there is no readable version. */
    VersionNumber getInstalledVersion() const override;

    InstallPlace getInstalledPlace() const override;
    juce::File getInstalledLocation() const override;

    const juce::File path;

    /** The same file in the current user's data folder; none for a path outside the shared data folder. */
    const juce::File userPath;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileInstallCheck)
};
} // namespace downloader
