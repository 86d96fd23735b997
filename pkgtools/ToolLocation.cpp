/*
 * Works out the trust file's path from where the running executable sits, and gives the last
 * component of a path. trustFileFor splits the path on '/', drops empty and "." components, then
 * removes the file name and four folders above it. It rebuilds the remaining components as an
 * absolute root. defaultTrustFile feeds it the target of /proc/self/exe, falling back to
 * /etc/tarvex/installer-trust.pem when that link cannot be read.
 */
#include "ToolLocation.h"

#include <climits>
#include <vector>

#include <unistd.h>

namespace pkgtools
{

std::string ToolLocation::trustFileFor (const std::string& executablePath)
{
    std::vector<std::string> parts;
    std::size_t start = 0;

    // "/opt/x/usr/local/libexec/tarvex/pkgutil" keeps [opt, x] after the drop and gives
    // "/opt/x/etc/tarvex/installer-trust.pem". A path with five components or fewer gives
    // "/etc/tarvex/installer-trust.pem".
    while (start <= executablePath.size())
    {
        const auto end = executablePath.find ('/', start);
        const auto part = executablePath.substr (start, end == std::string::npos ? std::string::npos : end - start);

        if (!part.empty() && part != ".")
            parts.push_back (part);

        if (end == std::string::npos)
            break;

        start = end + 1;
    }

    // Drop the file name, then the four folders usr/local/libexec/tarvex.
    for (int i = 0; i < 5 && !parts.empty(); ++i)
        parts.pop_back();

    std::string root;

    for (const auto& part : parts)
        root += "/" + part;

    return root + "/etc/tarvex/installer-trust.pem";
}

std::string ToolLocation::defaultTrustFile()
{
    char buffer[PATH_MAX];
    // readlink does not add a terminating zero, so the returned length bounds the string.
    const auto length = ::readlink ("/proc/self/exe", buffer, sizeof (buffer) - 1);

    if (length <= 0)
        return "/etc/tarvex/installer-trust.pem";

    return trustFileFor (std::string (buffer, (std::size_t) length));
}

std::string ToolLocation::fileName (const std::string& path)
{
    auto end = path.size();

    // Trailing slashes are stripped: "/a/b//" gives "b", while "/" and "" both give an empty name.
    while (end > 1 && path[end - 1] == '/')
        --end;

    const auto slash = path.rfind ('/', end - 1);
    return slash == std::string::npos ? path.substr (0, end) : path.substr (slash + 1, end - slash - 1);
}

} // namespace pkgtools
