#pragma once

#include <string>

#include "UniqueFd.h"

namespace tarvexhelper
{

/** The install folders under the system root, as the helper reads and removes in them.

    Every path is relative to the system root and must lie below one of the install folders
    (platform::InstallLocations::all). It is reached one component at a time from the root with
    O_NOFOLLOW, so a symbolic link put in place of a folder after an install (or anywhere on the
    way to the install folders) is never followed: the walk stops there.
*/
class InstallTree
{
public:
    explicit InstallTree (const std::string& rootFolder);

    /** True when the root could be opened. */
    bool isOpen() const noexcept { return root.isValid(); }

    /** True for a path of plain components (no "", "." or "..", no leading "/") strictly below
        one of the install folders.
    */
    static bool isInside (const std::string& path);

    /** Opens the folder that holds path, which must satisfy isInside, and gives the last
        component in leaf. Invalid, with errno set, when a component is missing (ENOENT) or is a
        symbolic link or not a folder (ELOOP, ENOTDIR).
    */
    UniqueFd openParent (const std::string& path, std::string& leaf) const;

    /** The size and SHA-256 (lower-case hexadecimal) of an open file, read from its start. */
    static bool digest (int fd, unsigned long long& size, std::string& sha256);

private:
    UniqueFd root;
};

} // namespace tarvexhelper
