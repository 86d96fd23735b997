/*
 * Combines a product's install checks by asking each in the order added and taking the first
 * answer that finds something; every query walks the checks afresh, so different queries may be
 * answered by different checks.
 */
#include "catalogue/InstallChecker.h"

namespace downloader
{
bool InstallChecker::isInstalled() const
{
    for (auto* check : checks)
        if (check->isInstalled())
            return true;

    return false;
}

InstallPlace InstallChecker::getInstalledPlace() const
{
    for (auto* check : checks)
        if (const auto place = check->getInstalledPlace(); place != InstallPlace::nowhere)
            return place;

    return InstallPlace::nowhere;
}

juce::File InstallChecker::getInstalledLocation() const
{
    for (auto* check : checks)
        if (const auto found = check->getInstalledLocation(); found != juce::File())
            return found;

    return {};
}

VersionNumber InstallChecker::getInstalledVersion() const
{
    // Checks are not filtered by isInstalled here.
    for (auto* check : checks)
        if (const auto version = check->getInstalledVersion(); version.isValid())
            return version;

    return {};
}
} // namespace downloader
