/*
 * Finds and deletes the staging folders that an ended installer left in the install folders,
 * working only through descriptors opened relative to the target folder so that no symbolic link
 * is followed. removeLeftovers opens each install folder one path component at a time, lists it
 * with listFolder and keeps the names isStagingName accepts. It deletes a candidate with
 * removeTree only after checking, on the candidate's own descriptor, that its owner is the
 * effective user and that an exclusive non-blocking flock succeeds. A folder that cannot be opened
 * or listed is skipped rather than ending the sweep.
 */
#include "StagingFolders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "UniqueFd.h"
#include "platform/InstallLocations.h"

namespace pkgtools
{

bool StagingFolders::isStagingName (const std::string& name)
{
    // Accepts exactly the prefix followed by 16 lower-case hexadecimal digits; upper-case letters
    // or any other length fail.
    const auto length = std::strlen (prefix);

    return name.size() == length + 16 && name.compare (0, length, prefix) == 0 &&
           std::all_of (name.begin() + (long) length, name.end(),
                        [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::vector<std::string> StagingFolders::listFolder (int folder)
{
    std::vector<std::string> names;
    // Opening "." again gives fdopendir a descriptor of its own, which closedir later closes, so
    // the caller's descriptor stays open.
    const int copy = ::openat (folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (copy < 0)
        throw std::runtime_error (std::string ("cannot list a staging folder: ") + std::strerror (errno));

    auto* dir = ::fdopendir (copy);

    if (dir == nullptr)
    {
        (void) ::close (copy);
        throw std::runtime_error (std::string ("cannot list a staging folder: ") + std::strerror (errno));
    }

    while (auto* entry = ::readdir (dir))
    {
        const std::string name = entry->d_name;

        if (name != "." && name != "..")
            names.push_back (name);
    }

    (void) ::closedir (dir);
    // Sorting makes the order of the names independent of the order readdir returns them in.
    std::sort (names.begin(), names.end());
    return names;
}

void StagingFolders::removeTree (int folder, const std::string& name)
{
    struct stat info
    {
    };

    // With AT_SYMLINK_NOFOLLOW a link is reported as a link, so it takes the else branch and only
    // the link itself is unlinked; a name that no longer exists is ignored.
    if (::fstatat (folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;

    if (S_ISDIR (info.st_mode))
    {
        UniqueFd sub (::openat (folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

        if (sub.isValid())
        {
            // When the folder cannot be opened or listed its children stay, and the unlinkat below
            // fails on the non-empty folder; that failure is ignored too.
            try
            {
                for (const auto& child : listFolder (sub.get()))
                    removeTree (sub.get(), child);
            }
            catch (const std::exception&)
            {
            }
        }

        (void) ::unlinkat (folder, name.c_str(), AT_REMOVEDIR);
    }
    else
    {
        (void) ::unlinkat (folder, name.c_str(), 0);
    }
}

int StagingFolders::removeLeftovers (int targetFolder, bool userFolders)
{
    int removed = 0;

    for (const auto& location : platform::InstallLocations::all)
    {
        // An empty relative folder is skipped; for example, the Audio Unit entry has no user
        // folder.
        const auto installFolder = userFolders ? location.userFolder : location.systemFolder;

        if (installFolder.empty())
            continue;

        // The install folder, reached without following a link; a missing one holds nothing.
        UniqueFd current (::openat (targetFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const std::string path (installFolder);

        // For "usr/local/lib/vst3" this opens usr, local, lib and vst3 in turn, each relative to
        // the last; a link or a missing component leaves the descriptor invalid and ends the walk.
        for (std::size_t start = 0; start < path.size() && current.isValid();)
        {
            const auto end = std::min (path.find ('/', start), path.size());
            const auto part = path.substr (start, end - start);
            current.reset (::openat (current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            start = end + 1;
        }

        if (!current.isValid())
            continue;

        std::vector<std::string> names;

        try
        {
            names = listFolder (current.get());
        }
        catch (const std::exception&)
        {
            continue;
        }

        for (const auto& name : names)
        {
            if (!isStagingName (name))
                continue;

            // O_NOFOLLOW makes a link that carries a staging name fail to open, so it is skipped.
            UniqueFd staging (::openat (current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat info
            {
            };

            // A running installer holds its lock until it has removed the folder itself.
            if (!staging.isValid() || ::fstat (staging.get(), &info) != 0 || info.st_uid != ::geteuid() ||
                ::flock (staging.get(), LOCK_EX | LOCK_NB) != 0)
                continue;

            removeTree (current.get(), name);
            ++removed;
        }
    }

    return removed;
}

} // namespace pkgtools
