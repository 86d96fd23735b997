#pragma once

#include <string>
#include <vector>

namespace pkgtools
{

/** The installer's private staging folders inside the install folders, and what a crash leaves
    of them.

    A staging folder is named ".tarvex-staging-" and 16 hexadecimal digits, belongs to the
    installer's user, and is locked (flock) by the installer that uses it for as long as it runs.
    One that is not locked was left by an installer that ended without cleaning up (killed, or
    its machine stopped): removing it changes nothing installed, since files reach their places
    only by renames out of it.

    Plain C++ with POSIX, shared with the helper, which removes the leftovers when it starts and
    before each install; the installer does the same before it extracts.
*/
struct StagingFolders
{
    static constexpr const char* prefix = ".tarvex-staging-";

    /** True for the name of a staging folder. */
    static bool isStagingName (const std::string& name);

    /** Removes the staging folders that no running installer holds from the install folders
        under the target folder. Only real folders with a staging folder's name and the
        installer's owner are removed; no symbolic link is followed, not even in the install
        folders' path. Returns how many were removed. With userFolders the target is a home folder
        and the install folders are the user's (platform::InstallLocation::userFolder).
    */
    static int removeLeftovers (int targetFolder, bool userFolders = false);

    /** The names in a folder, sorted, without "." and ".."; throws std::runtime_error when it
        cannot be read.
    */
    static std::vector<std::string> listFolder (int folder);

    /** Deletes name inside folder, recursively, never following a symbolic link. */
    static void removeTree (int folder, const std::string& name);
};

} // namespace pkgtools
