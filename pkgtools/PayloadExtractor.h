#pragma once

#include <string>
#include <vector>

#include "PackageFile.h"

namespace pkgtools
{

/** Installs a package's payload under a target folder, all or nothing.

    The payload is first extracted with libarchive's secure flags into private staging folders,
    one inside each install folder it writes to (no absolute paths, no "..", no writing through
    symlinks; a warning counts as a failure; setuid/setgid bits, device nodes, FIFOs and sockets
    are refused), and only where PayloadRules allows; files and folders lose write access for the
    group and others. Only a complete extraction is then moved into place entry by entry with
    renames within each install folder that never follow a symlink of the target: a sandboxed
    installer needs to write nowhere but in the install folders. Any failure undoes every move,
    restores replaced files and removes the staging folders (and the install folders it had to
    create), so nothing of the payload is left behind. Each staging folder is locked while the
    extraction runs; those an installer killed earlier left unlocked are removed first
    (StagingFolders).

    Payload paths name the folders for everyone (usr/local/lib/vst3/...). An install for one user
    puts each install folder's entries into that folder's place in the user's home instead
    (.vst3/..., .local/share/...), under the same rules.

    Extraction changes the process's working folder while it runs: use from one thread only.
*/
class PayloadExtractor
{
public:
    struct Options
    {
        /** The payload's vendor's own folders in the shared data folder. */
        std::vector<std::string> vendorFolders;

        /** True when the target is a home folder and the install folders are the user's. */
        bool forUser = false;
    };

    /** Installs into targetFolder, which must exist: for everyone, with no vendor folders. */
    explicit PayloadExtractor (std::string targetFolder);

    /** Installs into targetFolder, which must exist, as options say. */
    PayloadExtractor (std::string targetFolder, Options options);

    /** Extracts the package's payload; on failure, error says why and the target is unchanged. */
    bool extract (const PackageFile& package, std::string& error);

    /** One entry a successful extraction put in place, by its path relative to the target. */
    struct Placed
    {
        enum class Kind
        {
            madeFolder,     ///< a folder that did not exist before
            existingFolder, ///< a folder that existed and received entries
            file,           ///< a file, new or replacing one
            symlink         ///< a symbolic link, new or replacing one
        };

        Kind kind;
        std::string path;
    };

    /** What the last successful extract() put in place, parents before their contents. */
    const std::vector<Placed>& getPlaced() const noexcept { return placed; }

private:
    std::string target;
    Options options;
    std::vector<Placed> placed;
};

} // namespace pkgtools
