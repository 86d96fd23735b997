/*
 * Checks a client-given absolute path against the user's HOME/.config/Tarvex and returns an O_PATH
 * descriptor for the file it names. The path is first split into components, with ".." refused. It
 * must begin with the home's components, either as given or as realpath resolves them, followed by
 * ".config" and "Tarvex". The remaining components are then opened one at a time from the resolved
 * home with openat and O_NOFOLLOW. The missing flag tells the caller that the path was acceptable
 * but something along it does not exist.
 */
#include "SupportFolderPath.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvexhelper
{

namespace
{
    // Appends the components to parts. Because the loop runs while start <= size, the text after
    // the last slash is included. Empty and "." components are dropped:
    // "/home/a//./.config/Tarvex/" gives home, a, .config, Tarvex.
    bool splitPath (const std::string& path, std::vector<std::string>& parts)
    {
        std::size_t start = 0;

        while (start <= path.size())
        {
            auto end = path.find ('/', start);

            if (end == std::string::npos)
                end = path.size();

            const auto part = path.substr (start, end - start);
            start = end + 1;

            if (part == "..")
                return false;

            if (!part.empty() && part != ".")
                parts.push_back (part);
        }

        return true;
    }

    /** The number of leading components of parts that spell the home folder, or 0. */
    std::size_t matchHome (const std::vector<std::string>& parts, const std::vector<std::string>& home)
    {
        // An empty home, such as "/", matches nothing, so such a user is never allowed any path.
        if (home.empty() || parts.size() < home.size())
            return 0;

        for (std::size_t i = 0; i < home.size(); ++i)
            if (parts[i] != home[i])
                return 0;

        return home.size();
    }
} // namespace

UniqueFd SupportFolderPath::open (const std::string& requestedPath, const std::string& homeFolder, std::string& why,
                                  bool& missing)
{
    missing = false;
    std::vector<std::string> parts, home, resolvedHome;

    // An embedded NUL is refused because c_str would cut the path short at that point.
    if (requestedPath.empty() || requestedPath.front() != '/' || requestedPath.find ('\0') != std::string::npos)
    {
        why = "not an absolute path";
        return {};
    }

    if (!splitPath (requestedPath, parts))
    {
        why = "the path contains \"..\"";
        return {};
    }

    // The home folder comes from the user database, not from the client; it may be spelled
    // through a link of the system's, so its resolved form counts as well.
    char resolved[PATH_MAX];
    // The resolved form also becomes the folder the walk below starts from.
    const bool homeExists = ::realpath (homeFolder.c_str(), resolved) != nullptr;

    (void) splitPath (homeFolder, home);

    if (homeExists)
        (void) splitPath (resolved, resolvedHome);

    auto homeLength = matchHome (parts, home);

    if (homeLength == 0)
        homeLength = matchHome (parts, resolvedHome);

    // For home /home/a, the parts home, a, .config, Tarvex give homeLength 2 and size 4, so the
    // support folder itself passes; /home/a/.config alone has too few parts.
    if (homeLength == 0 || parts.size() < homeLength + 2 || parts[homeLength] != ".config" ||
        parts[homeLength + 1] != "Tarvex")
    {
        why = "the path is not inside the user's support folder";
        return {};
    }

    // The text check comes first, so a missing home is reported as missing only for a path that
    // would have been allowed.
    if (!homeExists)
    {
        why = "the user's home folder does not exist";
        missing = true;
        return {};
    }

    UniqueFd current (::open (resolved, O_PATH | O_DIRECTORY | O_CLOEXEC));

    if (!current.isValid())
    {
        why = std::string ("cannot open the home folder: ") + std::strerror (errno);
        return {};
    }

    struct stat info
    {
    };

    for (std::size_t i = homeLength; i < parts.size(); ++i)
    {
        // With O_PATH and O_NOFOLLOW, a symlink opens as the link itself instead of failing, hence
        // the S_ISLNK check below.
        UniqueFd next (::openat (current.get(), parts[i].c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (!next.isValid() || ::fstat (next.get(), &info) != 0)
        {
            // Only ENOENT sets missing; any other error refuses the path outright.
            missing = errno == ENOENT;
            why = "cannot open " + parts[i] + ": " + std::strerror (errno);
            return {};
        }

        if (S_ISLNK (info.st_mode))
        {
            why = parts[i] + " is a symbolic link";
            return {};
        }

        // Every component before the last must be a folder; only the last may be a file.
        if (i + 1 < parts.size() && !S_ISDIR (info.st_mode))
        {
            why = parts[i] + " is not a folder";
            return {};
        }

        current = std::move (next);
    }

    // info holds the last component's status; the loop always ran, since parts has at least two
    // components after the home.
    if (!S_ISDIR (info.st_mode) && info.st_nlink > 1)
    {
        why = "the file has other hard links";
        return {};
    }

    return current;
}

} // namespace tarvexhelper
