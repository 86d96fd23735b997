#pragma once

#include "core/VersionNumber.h"

namespace downloader
{
/** Where a product was found: in the folders for everyone, or in the current user's own. */
enum class InstallPlace
{
    nowhere,
    everyone,
    currentUser
};

/** One way of finding out from the disk whether, and in which version, a product is installed.
    Every call reads the disk afresh. May be called from any thread.
*/
class InstallCheck
{
public:
    virtual ~InstallCheck() = default;

    /** True when the product is found. */
    virtual bool isInstalled() const = 0;

    /** The version found; invalid when this check cannot tell. */
    virtual VersionNumber getInstalledVersion() const = 0;

    /** Which folders hold what `isInstalled` finds. */
    virtual InstallPlace getInstalledPlace() const = 0;

    /** What `isInstalled` finds (a bundle, a file); none when nothing is found. */
    virtual juce::File getInstalledLocation() const = 0;
};
} // namespace downloader
