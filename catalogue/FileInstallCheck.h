#pragma once

#include "catalogue/InstallCheck.h"

namespace downloader
{
/** Looks for one file or folder at a fixed absolute path. */
class FileInstallCheck : public InstallCheck
{
public:
    explicit FileInstallCheck (juce::File pathToCheck);

    /** True when something exists at the path. */
    bool isInstalled() const override;

    /** The bundle's version at the path; 1.0.0 whenever there is no readable version. */
    VersionNumber getInstalledVersion() const override;

    const juce::File path;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileInstallCheck)
};
} // namespace downloader
