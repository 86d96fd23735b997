#pragma once

#include "core/VersionNumber.h"

namespace downloader
{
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
};
} // namespace downloader
