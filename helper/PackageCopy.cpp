#include "PackageCopy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <openssl/evp.h>

#include "CallerFileAccess.h"
#include "UniqueFd.h"

namespace tarvexhelper
{

namespace
{
    void appendHex (std::string& text, const unsigned char* bytes, std::size_t count)
    {
        static const char digits[] = "0123456789abcdef";

        for (std::size_t i = 0; i < count; ++i)
        {
            text.push_back (digits[bytes[i] >> 4]);
            text.push_back (digits[bytes[i] & 15]);
        }
    }

    const char* const copyPrefix = "package-";

    /** The package layout's trailer: "TVXPKG01" and the signature's length, 8 bytes big-endian. */
    constexpr std::size_t trailerSize = 16;
    constexpr unsigned long long maxSignatureSize = 1 << 20;

    constexpr std::size_t blockSize = 4 << 20;

    std::string randomName()
    {
        unsigned char bytes[12] {};

        if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
            return {};

        std::string name = copyPrefix;
        appendHex (name, bytes, sizeof (bytes));
        return name + ".pkg";
    }

    bool readAt (int fd, unsigned char* dest, std::size_t count, unsigned long long offset)
    {
        while (count > 0)
        {
            const auto got = ::pread (fd, dest, count, (off_t) offset);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                return false;

            dest += got;
            count -= (std::size_t) got;
            offset += (unsigned long long) got;
        }

        return true;
    }

    bool writeAt (int fd, const unsigned char* data, std::size_t count, unsigned long long offset)
    {
        while (count > 0)
        {
            const auto written = ::pwrite (fd, data, count, (off_t) offset);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            count -= (std::size_t) written;
            offset += (unsigned long long) written;
        }

        return true;
    }

    /** The trailer's raw bytes; empty when the file is too short to hold one. */
    std::string trailerOf (int fd, unsigned long long size)
    {
        unsigned char trailer[trailerSize];

        if (size < trailerSize || !readAt (fd, trailer, trailerSize, size - trailerSize))
            return {};

        return std::string (reinterpret_cast<const char*> (trailer), trailerSize);
    }

    /** The payload's size as the trailer says, or -1 when it is not a package's trailer. */
    long long payloadSizeFrom (const std::string& trailer, unsigned long long size)
    {
        if (trailer.size() != trailerSize || trailer.compare (0, 8, "TVXPKG01") != 0)
            return -1;

        unsigned long long signatureSize = 0;

        for (std::size_t i = 8; i < trailerSize; ++i)
            signatureSize = (signatureSize << 8) | (unsigned char) trailer[i];

        if (signatureSize == 0 || signatureSize > maxSignatureSize || signatureSize > size - trailerSize)
            return -1;

        return (long long) (size - trailerSize - signatureSize);
    }

    struct DigestDeleter
    {
        void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); }
    };
} // namespace

PackageCopy::PackageCopy (const std::string& packageFolder, const std::string& clientPath, const PeerIdentity& caller,
                          Limits limits)
{
    if (clientPath.empty() || clientPath.find ('\0') != std::string::npos)
    {
        error = "no package path";
        return;
    }

    if (clientPath.front() != '/')
    {
        error = "the package path is not absolute: " + clientPath;
        return;
    }

    UniqueFd source;
    struct stat info
    {
    };

    {
        // Every folder on the way and the file itself are judged as the client's own access.
        const CallerFileAccess asCaller (caller);

        if (!asCaller.isActive())
        {
            error = "cannot open files as " + caller.describe();
            return;
        }

        const UniqueFd located (::open (clientPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));

        if (!located.isValid())
        {
            error = "cannot open " + clientPath + ": " + std::strerror (errno);
            return;
        }

        if (::fstat (located.get(), &info) != 0 || !S_ISREG (info.st_mode))
        {
            error = clientPath + " is not a regular file";
            return;
        }

        const auto reopen = "/proc/self/fd/" + std::to_string (located.get());
        source.reset (::open (reopen.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));

        if (!source.isValid())
        {
            error = "cannot read " + clientPath + ": " + std::strerror (errno);
            return;
        }
    }

    struct stat opened
    {
    };

    if (::fstat (source.get(), &opened) != 0 || !S_ISREG (opened.st_mode) || opened.st_dev != info.st_dev ||
        opened.st_ino != info.st_ino)
    {
        error = clientPath + " changed while it was opened";
        return;
    }

    const auto size = (unsigned long long) opened.st_size;

    if (size > limits.maxPackageBytes)
    {
        error = clientPath + " is larger than the " + std::to_string (limits.maxPackageBytes >> 20) +
                " MiB a package may have";
        return;
    }

    const auto trailer = trailerOf (source.get(), size);
    const auto payloadSize = payloadSizeFrom (trailer, size);

    if (payloadSize < 0)
    {
        error = clientPath + " is not a signed package";
        return;
    }

    if (copy (source.get(), size, (unsigned long long) payloadSize, packageFolder, limits))
        return;

    if (!path.empty())
        (void) ::unlink (path.c_str());

    path.clear();
}

bool PackageCopy::copy (int source, unsigned long long size, unsigned long long payloadSize,
                        const std::string& packageFolder, Limits limits)
{
    UniqueFd folder (::open (packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statvfs space
    {
    };

    if (!folder.isValid() || ::fstatvfs (folder.get(), &space) != 0)
    {
        error = "cannot open the package folder " + packageFolder + ": " + std::strerror (errno);
        return false;
    }

    const auto freeBytes = (unsigned long long) space.f_bavail * space.f_frsize;

    if (size + limits.keepFreeBytes > freeBytes)
    {
        error = "not enough disk space to copy the package";
        return false;
    }

    const auto name = randomName();
    UniqueFd copy (
        name.empty() ? -1
                     : ::openat (folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

    if (!copy.isValid())
    {
        error = std::string ("cannot create the copy: ") + std::strerror (errno);
        return false;
    }

    path = packageFolder + "/" + name;

    // The whole size is taken from the disk now, so that a sparse file cannot fill it as it is copied.
    if (const int reserved = size > 0 ? ::posix_fallocate (copy.get(), 0, (off_t) size) : 0;
        reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
    {
        error = std::string ("cannot reserve space for the copy: ") + std::strerror (reserved);
        return false;
    }

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest (EVP_MD_CTX_new());

    if (digest == nullptr || EVP_DigestInit_ex (digest.get(), EVP_sha256(), nullptr) != 1)
    {
        error = "cannot compute a digest";
        return false;
    }

    std::vector<unsigned char> buffer (blockSize);

    for (unsigned long long done = 0; done < size;)
    {
        const auto count = (std::size_t) std::min<unsigned long long> (buffer.size(), size - done);

        if (!readAt (source, buffer.data(), count, done))
        {
            error = "the package changed or could not be read while it was copied";
            return false;
        }

        if (done < payloadSize)
            (void) EVP_DigestUpdate (digest.get(), buffer.data(),
                                     (std::size_t) std::min<unsigned long long> (count, payloadSize - done));

        if (!writeAt (copy.get(), buffer.data(), count, done))
        {
            error = std::string ("cannot write the copy: ") + std::strerror (errno);
            return false;
        }

        done += count;
    }

    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    // The copy must say what was hashed: its own trailer names the same payload.
    if (EVP_DigestFinal_ex (digest.get(), value, &length) != 1 ||
        payloadSizeFrom (trailerOf (copy.get(), size), size) != (long long) payloadSize)
    {
        error = "the package changed while it was copied";
        return false;
    }

    if (::close (copy.release()) != 0)
    {
        error = std::string ("cannot write the copy: ") + std::strerror (errno);
        return false;
    }

    appendHex (payloadSha256, value, length);
    return true;
}

PackageCopy::~PackageCopy()
{
    if (!path.empty())
        (void) ::unlink (path.c_str());
}

bool PackageCopy::prepareFolder (const std::string& packageFolder, std::string& error)
{
    // Create the missing parents (root-owned, 0755), then the folder itself.
    for (std::size_t slash = packageFolder.find ('/', 1); slash != std::string::npos;
         slash = packageFolder.find ('/', slash + 1))
        (void) ::mkdir (packageFolder.substr (0, slash).c_str(), 0755);

    (void) ::mkdir (packageFolder.c_str(), 0700);

    UniqueFd folder (::open (packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };

    if (!folder.isValid() || ::fstat (folder.get(), &info) != 0)
    {
        error = "cannot open " + packageFolder + ": " + std::strerror (errno);
        return false;
    }

    if (info.st_uid != ::geteuid() || ::fchmod (folder.get(), 0700) != 0)
    {
        error = packageFolder + " does not belong to the helper";
        return false;
    }

    const int listing = ::openat (folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);

    if (auto* dir = listing >= 0 ? ::fdopendir (listing) : nullptr)
    {
        while (auto* entry = ::readdir (dir))
            if (std::strncmp (entry->d_name, copyPrefix, std::strlen (copyPrefix)) == 0)
                (void) ::unlinkat (folder.get(), entry->d_name, 0);

        (void) ::closedir (dir);
    }
    else if (listing >= 0)
    {
        (void) ::close (listing);
    }

    return true;
}

} // namespace tarvexhelper
