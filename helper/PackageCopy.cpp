#include "PackageCopy.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include "UniqueFd.h"

namespace tarvexhelper
{

namespace
{
    const char* const copyPrefix = "package-";

    /** Space kept free on the helper's disk whatever a client asks it to copy. */
    constexpr unsigned long long reservedBytes = 256ull * 1024 * 1024;

    std::string randomName()
    {
        unsigned char bytes[12] {};

        if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
            return {};

        static const char digits[] = "0123456789abcdef";
        std::string name = copyPrefix;

        for (auto b : bytes)
        {
            name.push_back (digits[b >> 4]);
            name.push_back (digits[b & 15]);
        }

        return name + ".pkg";
    }

    bool copyContents (int from, int to, unsigned long long size, std::string& error)
    {
        unsigned long long copied = 0;
        bool useKernelCopy = true;
        std::vector<char> buffer;

        // Only the size seen at open time is copied, however the file changes meanwhile.
        while (copied < size)
        {
            const auto wanted = (std::size_t) std::min<unsigned long long> (size - copied, 1ull << 30);
            ssize_t got = -1;

            if (useKernelCopy)
            {
                loff_t inOffset = (loff_t) copied;
                got = ::copy_file_range (from, &inOffset, to, nullptr, wanted, 0);

                if (got < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
                {
                    useKernelCopy = false;
                    continue;
                }
            }
            else
            {
                if (buffer.empty())
                    buffer.resize (1 << 20);

                got = ::pread (from, buffer.data(), std::min (buffer.size(), wanted), (off_t) copied);

                for (ssize_t done = 0; got > 0 && done < got;)
                {
                    const auto written = ::write (to, buffer.data() + done, (std::size_t) (got - done));

                    if (written < 0 && errno == EINTR)
                        continue;

                    if (written <= 0)
                    {
                        error = std::string ("cannot write the copy: ") + std::strerror (errno);
                        return false;
                    }

                    done += written;
                }
            }

            if (got < 0 && errno == EINTR)
                continue;

            if (got < 0)
            {
                error = std::string ("cannot copy the package: ") + std::strerror (errno);
                return false;
            }

            if (got == 0)
                break; // it shrank: the copy is what was there

            copied += (unsigned long long) got;
        }

        return true;
    }
} // namespace

PackageCopy::PackageCopy (const std::string& packageFolder, const std::string& clientPath)
{
    if (clientPath.empty() || clientPath.find ('\0') != std::string::npos)
    {
        error = "no package path";
        return;
    }

    UniqueFd source (::open (clientPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));

    if (!source.isValid())
    {
        error = "cannot open " + clientPath + ": " + std::strerror (errno);
        return;
    }

    struct stat info
    {
    };

    if (::fstat (source.get(), &info) != 0 || !S_ISREG (info.st_mode))
    {
        error = clientPath + " is not a regular file";
        return;
    }

    UniqueFd folder (::open (packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct statvfs space
    {
    };

    if (!folder.isValid() || ::fstatvfs (folder.get(), &space) != 0)
    {
        error = "cannot open the package folder " + packageFolder + ": " + std::strerror (errno);
        return;
    }

    const auto freeBytes = (unsigned long long) space.f_bavail * space.f_frsize;

    if ((unsigned long long) info.st_size + reservedBytes > freeBytes)
    {
        error = "not enough disk space to copy " + clientPath;
        return;
    }

    const auto name = randomName();
    UniqueFd copy (name.empty() ? -1
                                : ::openat (folder.get(), name.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

    if (!copy.isValid())
    {
        error = std::string ("cannot create the copy: ") + std::strerror (errno);
        return;
    }

    if (!copyContents (source.get(), copy.get(), (unsigned long long) info.st_size, error) ||
        ::close (copy.release()) != 0)
    {
        if (error.empty())
            error = std::string ("cannot write the copy: ") + std::strerror (errno);

        (void) ::unlinkat (folder.get(), name.c_str(), 0);
        return;
    }

    path = packageFolder + "/" + name;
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
