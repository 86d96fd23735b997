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

VersionNumber InstallChecker::getInstalledVersion() const
{
    for (auto* check : checks)
        if (const auto version = check->getInstalledVersion(); version.isValid())
            return version;

    return {};
}
} // namespace downloader
