#pragma once

#include "catalogue/InstallCheck.h"

namespace downloader
{
/** A product's install checks, in catalogue order. */
class InstallChecker
{
public:
    InstallChecker() = default;

    void add (std::unique_ptr<InstallCheck> check) { checks.add (check.release()); }

    /** True at the first check that finds the product. */
    bool isInstalled() const;

    /** The first valid version any check reports, in order; invalid when none does. */
    VersionNumber getInstalledVersion() const;

    /** Where the first check that finds the product found it. */
    InstallPlace getInstalledPlace() const;

    /** What the first check that finds the product found; none when none does. */
    juce::File getInstalledLocation() const;

    const juce::OwnedArray<InstallCheck>& getChecks() const { return checks; }

private:
    juce::OwnedArray<InstallCheck> checks;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallChecker)
};
} // namespace downloader
