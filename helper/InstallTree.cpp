/*
 * Checks and reaches paths in the install folders, relative to a root folder descriptor opened
 * once at construction. plainComponents splits a path on '/' and rejects any empty, "." or ".."
 * part. isInside uses it to require a path strictly below one of platform::InstallLocations::all.
 * openParent uses it to walk from the root one folder at a time without following links, and
 * digest hashes an open file with OpenSSL's SHA-256.
 */
#include "InstallTree.h"

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include "platform/InstallLocations.h"

namespace tarvexhelper
{

namespace
{
    /** The components of a path; empty when any of them is "", "." or "..". */
    std::vector<std::string> plainComponents (std::string_view path)
    {
        std::vector<std::string> parts;
        std::size_t start = 0;

        // The loop runs while start <= size so that a trailing '/' yields a final empty part:
        // "a/b" gives {"a","b"}, while "", "/a", "a/" and "a//b" all give {}.
        while (start <= path.size())
        {
            auto end = path.find ('/', start);

            if (end == std::string_view::npos)
                end = path.size();

            const auto part = path.substr (start, end - start);

            if (part.empty() || part == "." || part == "..")
                return {};

            parts.emplace_back (part);
            start = end + 1;
        }

        return parts;
    }
} // namespace

// An empty rootFolder means the system root; a failed open leaves root invalid, which isOpen
// reports and openParent turns into EINVAL.
InstallTree::InstallTree (const std::string& rootFolder)
    : root (::open (rootFolder.empty() ? "/" : rootFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
{
}

bool InstallTree::isInside (const std::string& path)
{
    // A NUL inside the path is refused, as system calls would see only the part before it.
    if (path.find ('\0') != std::string::npos)
        return false;

    const auto parts = plainComponents (path);

    if (parts.empty())
        return false;

    for (const auto& folder : platform::InstallLocations::all)
    {
        const auto base = plainComponents (folder);

        // parts.size() > base.size() requires a path strictly below the install folder, never the
        // folder itself; a location that yields no plain components is skipped.
        if (!base.empty() && parts.size() > base.size() && std::equal (base.begin(), base.end(), parts.begin()))
            return true;
    }

    return false;
}

UniqueFd InstallTree::openParent (const std::string& path, std::string& leaf) const
{
    const auto parts = plainComponents (path);

    if (!root.isValid() || parts.empty())
    {
        errno = EINVAL;
        return {};
    }

    // A separate descriptor for the root, so the resets in the walk never close root itself.
    UniqueFd current (::openat (root.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // Every component but the last is opened as a folder with O_NOFOLLOW; a failed openat
    // invalidates current, ends the loop and leaves that call's errno.
    for (std::size_t i = 0; i + 1 < parts.size() && current.isValid(); ++i)
        current.reset (::openat (current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    leaf = parts.back();
    return current;
}

bool InstallTree::digest (int fd, unsigned long long& size, std::string& sha256)
{
    const std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), EVP_MD_CTX_free);

    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return false;

    // pread from offset 0 in 64 KiB blocks hashes from the file's start without moving the
    // descriptor's offset.
    std::vector<unsigned char> buffer (1 << 16);
    unsigned long long total = 0;
    off_t offset = 0;

    for (;;)
    {
        const auto got = ::pread (fd, buffer.data(), buffer.size(), offset);

        if (got < 0 && errno == EINTR)
            continue;

        if (got < 0)
            return false;

        if (got == 0)
            break;

        if (EVP_DigestUpdate (context.get(), buffer.data(), (std::size_t) got) != 1)
            return false;

        total += (unsigned long long) got;
        offset += got;
    }

    unsigned char hash[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_DigestFinal_ex (context.get(), hash, &length) != 1)
        return false;

    static const char digits[] = "0123456789abcdef";
    sha256.clear();

    for (unsigned int i = 0; i < length; ++i)
    {
        sha256.push_back (digits[hash[i] >> 4]);
        sha256.push_back (digits[hash[i] & 15]);
    }

    // The outputs are written only after the digest is final; any earlier failure leaves size and
    // sha256 unchanged.
    size = total;
    return true;
}

} // namespace tarvexhelper
