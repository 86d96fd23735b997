/*
 * Checks a package's payload paths one entry at a time against the folders listed in
 * platform::InstallLocations::all, then checks its symbolic links once every entry is known.
 * components turns each path into a list of names and refuses any "..". installFolderLength,
 * placeOf and isFolderOnTheWay compare those lists with each install folder's own list, which each
 * of them builds once and keeps. admit refuses an entry as soon as it breaks a rule and records
 * each symbolic link in links. checkLinks must run after the last admit, because resolve follows a
 * target through links that may be admitted later.
 */
#include "PayloadRules.h"

#include <algorithm>
#include <stdexcept>

#include "platform/InstallLocations.h"

namespace pkgtools
{

namespace
{
    /** Links followed while resolving one target, as the kernel's own limit. */
    constexpr int maxLinkDepth = 40;

    // Joins the first count names with "/", stopping early if parts is shorter, so the result has
    // no leading or trailing slash: {"usr","local","lib"} with count 2 gives "usr/local".
    std::string joined (const std::vector<std::string>& parts, std::size_t count)
    {
        std::string text;

        for (std::size_t i = 0; i < count && i < parts.size(); ++i)
            text += (i == 0 ? "" : "/") + parts[i];

        return text;
    }

    /** The install folders' components, in the order of platform::InstallLocations::all. */
    std::vector<std::vector<std::string>> installFolders()
    {
        // Keeps the order of InstallLocations::all, so an index into this list is also an index
        // into that one, which placeOf returns.
        std::vector<std::vector<std::string>> folders;

        for (const auto& location : platform::InstallLocations::all)
            folders.push_back (PayloadRules::components (std::string (location.systemFolder)));

        return folders;
    }

    // A location matches only when its folder has exactly folderLength names and its systemFolder
    // text equals those names joined, so a shorter folder that is a prefix of the path is not
    // returned.
    const platform::InstallLocation* locationAt (const std::vector<std::string>& path, std::size_t folderLength)
    {
        for (const auto& location : platform::InstallLocations::all)
            if (PayloadRules::components (std::string (location.systemFolder)).size() == folderLength &&
                joined (path, folderLength) == location.systemFolder)
                return &location;

        return nullptr;
    }

    // An empty prefix matches every path.
    bool startsWith (const std::vector<std::string>& path, const std::vector<std::string>& prefix)
    {
        if (path.size() < prefix.size())
            return false;

        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (path[i] != prefix[i])
                return false;

        return true;
    }
} // namespace

bool PayloadRules::isPlainName (const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find ('/') == std::string::npos &&
           name.find ('\0') == std::string::npos;
}

std::vector<std::string> PayloadRules::components (const std::string& path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;

    // The "<=" also handles the text after the last slash. Empty and "." names are dropped, so
    // "/a//./b/" and "a/b" both give {"a","b"}. After the last piece, start becomes size + 1 and
    // the loop ends.
    while (start <= path.size())
    {
        auto end = path.find ('/', start);

        if (end == std::string::npos)
            end = path.size();

        auto part = path.substr (start, end - start);
        start = end + 1;

        // ".." is refused anywhere, even in "a/../b", so no list of names can climb above where it
        // starts.
        if (part == "..")
            throw std::runtime_error ("refused " + path + ": it contains \"..\"");

        if (!part.empty() && part != ".")
            parts.push_back (std::move (part));
    }

    return parts;
}

std::size_t PayloadRules::installFolderLength (const Components& path)
{
    // Returns the length of the first folder in InstallLocations order that prefixes the path, so
    // that order decides between nested install folders.
    static const auto folders = installFolders();

    for (const auto& folder : folders)
        if (startsWith (path, folder))
            return folder.size();

    return 0;
}

std::optional<PayloadRules::Place> PayloadRules::placeOf (const std::string& path)
{
    static const auto folders = installFolders();
    const auto parts = components (path);

    for (std::size_t i = 0; i < folders.size(); ++i)
    {
        // The path must be strictly longer than the folder, so an install folder itself gives
        // nothing. Path "a/b/P/Q" under folder a/b gives that folder's index and rest "P/Q".
        if (parts.size() > folders[i].size() && startsWith (parts, folders[i]))
        {
            // Converted to a signed value to add it to the iterator.
            std::vector<std::string> rest (parts.begin() + (long) folders[i].size(), parts.end());
            return Place { i, joined (rest, rest.size()) };
        }
    }

    return std::nullopt;
}

bool PayloadRules::isFolderOnTheWay (const Components& path)
{
    // The arguments are reversed from installFolderLength: the path must be a prefix of some
    // folder. So "usr", an install folder itself, and an empty path (from "/" or ".") all count.
    static const auto folders = installFolders();

    for (const auto& folder : folders)
        if (startsWith (folder, path))
            return true;

    return false;
}

PayloadRules::PayloadRules (std::vector<std::string> vendorFoldersToUse)
    : vendorFolders (std::move (vendorFoldersToUse))
{
}

void PayloadRules::checkWritable (const Components& parts, std::size_t folderLength, bool isFolder,
                                  const std::string& path) const
{
    // Precondition: parts is longer than folderLength, so parts[folderLength] below is the first
    // name inside the folder.
    const auto* location = locationAt (parts, folderLength);

    if (location == nullptr || !location->payloadMayWrite)
        throw std::runtime_error ("refused " + path + ": nothing is installed into " + joined (parts, folderLength) +
                                  " on this system");

    // A location without vendorFoldersOnly accepts any path below it.
    if (!location->vendorFoldersOnly)
        return;

    const auto& vendor = parts[folderLength];
    // The first name below the folder must exactly equal one of vendorFolders, case included. With
    // an empty vendorFolders list, every path in such a location is refused.
    const bool own = std::find (vendorFolders.begin(), vendorFolders.end(), vendor) != vendorFolders.end();

    if (!own)
        throw std::runtime_error ("refused " + path + ": in " + std::string (location->systemFolder) +
                                  " a package writes only below its own vendor's folder");

    // The vendor's folder itself is a folder, never a file or a link standing in for it.
    if (parts.size() == folderLength + 1 && !isFolder)
        throw std::runtime_error ("refused " + path + ": the vendor's folder must be a folder");
}

// Runs two checks in order: where the path lies, then the rules for its kind. Names are compared
// after components, so "/usr//local" and "usr/local" are judged alike.
void PayloadRules::admit (const std::string& path, Kind kind, const std::string& linkTarget)
{
    const auto parts = components (path);
    const auto folderLength = installFolderLength (parts);
    // An install folder itself has folderLength equal to parts.size(), so it is not inside. Like
    // the folders above it, it passes only as Kind::folder.
    const bool inside = folderLength > 0 && parts.size() > folderLength;

    if (!inside)
    {
        if (kind == Kind::folder && isFolderOnTheWay (parts))
            return;

        throw std::runtime_error ("refused " + path +
                                  ": a package installs only into the plug-in folders and its vendor's folder in " +
                                  std::string (platform::InstallLocations::appDataFolder));
    }

    checkWritable (parts, folderLength, kind == Kind::folder, path);

    // The hard link's target must also lie inside an install folder and be writable by this
    // payload. It is checked as a non-folder, so it cannot be the vendor's folder itself. The
    // target is not recorded for checkLinks.
    if (kind == Kind::hardlink)
    {
        const auto targetParts = components (linkTarget);
        const auto targetFolder = installFolderLength (targetParts);

        if (targetFolder == 0 || targetParts.size() <= targetFolder)
            throw std::runtime_error ("refused " + path + ": its hard link leads out of the install folders");

        checkWritable (targetParts, targetFolder, false, path);
    }
    else if (kind == Kind::symlink)
    {
        // Only relative targets are accepted. Map assignment keeps the last target given for a
        // path. The target is resolved later, in checkLinks, because it may lead through links
        // that are not yet admitted.
        if (linkTarget.empty() || linkTarget.front() == '/')
            throw std::runtime_error ("refused " + path + ": a symbolic link may not point to an absolute path");

        links[parts] = linkTarget;
    }
}

// Walks the target's names in place on position, starting from the link's folder. Whenever
// position lands on another recorded link, it recurses into that link's target and then continues
// with the rest of this one. For install folder a/b and link a/b/P/Q/L with baseLength 3, "../x"
// ends at a/b/P/x, while "../../x" is refused at its second "..".
void PayloadRules::resolve (const Components& link, const std::string& target, std::size_t baseLength,
                            Components& position, int depth) const
{
    // The depth limit also ends cycles, such as a link whose target is itself or two links
    // pointing at each other.
    if (depth > maxLinkDepth)
        throw std::runtime_error ("refused " + joined (link, link.size()) + ": too many levels of symbolic links");

    // Relative to the folder holding the link.
    position.pop_back();
    std::size_t start = 0;

    while (start <= target.size())
    {
        auto end = target.find ('/', start);

        if (end == std::string::npos)
            end = target.size();

        const auto part = target.substr (start, end - start);
        start = end + 1;

        if (part.empty() || part == ".")
            continue;

        if (part == "..")
        {
            if (position.size() <= baseLength)
                throw std::runtime_error ("refused " + joined (link, link.size()) + " -> " + target +
                                          ": it points out of " + joined (link, baseLength));

            position.pop_back();
            continue;
        }

        position.push_back (part);

        // The nested call drops the matched link's own name before walking its target, so that
        // target is read relative to the folder holding it.
        if (const auto next = links.find (position); next != links.end())
            resolve (link, next->second, baseLength, position, depth + 1);
    }
}

void PayloadRules::checkLinks() const
{
    for (const auto& [path, target] : links)
    {
        // Each recorded path lies inside an install folder, because admit records only such paths,
        // so folderLength is non-zero here.
        const auto folderLength = installFolderLength (path);

        // A link directly in an install folder belongs to that folder, any other to its bundle.
        const auto baseLength = path.size() == folderLength + 1 ? folderLength : folderLength + 1;
        auto position = path;
        resolve (path, target, baseLength, position, 0);
    }
}

} // namespace pkgtools
