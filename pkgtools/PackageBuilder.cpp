/*
 * Builds a signed package: a tar payload of a folder tree, followed by a detached CMS signature
 * over that payload and a trailer. build writes into "<output>.partial". writePayload streams the
 * tree into it with libarchive. appendSignature reads the payload back through PayloadStream to
 * sign it, then appends the DER signature and PackageFile's trailer. A rename puts the finished
 * file in place. Each step throws runtime_error with a message; build turns this into a false
 * result with error text and removes the partial file.
 */
#include "PackageBuilder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <fcntl.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "PackageFile.h"
#include "PayloadStream.h"
#include "UniqueFd.h"

namespace pkgtools
{

namespace
{
    std::string systemError (const std::string& what)
    {
        // errno is read here, so this must be called straight after the failing call.
        return what + ": " + std::strerror (errno);
    }

    std::string openSslError (const std::string& what)
    {
        char buffer[256] = "unknown error";
        // Only the earliest queued error is reported; the whole queue is then cleared so a later
        // message cannot pick up stale entries.
        const auto code = ERR_get_error();

        if (code != 0)
            ERR_error_string_n (code, buffer, sizeof (buffer));

        ERR_clear_error();
        return what + ": " + buffer;
    }

    void writeAll (int fd, const void* data, std::size_t size)
    {
        auto* p = static_cast<const char*> (data);

        // Short writes are resumed and EINTR is retried; a zero return is treated as failure so
        // the loop cannot spin forever.
        while (size > 0)
        {
            const auto written = ::write (fd, p, size);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                throw std::runtime_error (systemError ("cannot write the package"));

            p += written;
            size -= (std::size_t) written;
        }
    }

    struct ArchiveWriter
    {
        archive* a = archive_write_new();
        ~ArchiveWriter() { archive_write_free (a); }

        // Anything other than ARCHIVE_OK throws, warnings included.
        void check (int status, const std::string& what)
        {
            if (status != ARCHIVE_OK)
            {
                const char* text = archive_error_string (a);
                throw std::runtime_error (what + ": " + (text != nullptr ? text : "archive error"));
            }
        }
    };

    struct EntryDeleter
    {
        void operator() (archive_entry* e) const { archive_entry_free (e); }
    };

    struct PayloadWalker
    {
        ArchiveWriter& writer;
        // Maps the (device, inode) of each multiply-linked regular file to the first path under
        // which it was archived.
        std::map<std::pair<dev_t, ino_t>, std::string> firstLinks;

        void addFolder (int dirFd, const std::string& relative)
        {
            // Reopening "." gives fdopendir and closedir a descriptor of their own, so dirFd stays
            // open for the caller and for the openat calls in addEntry.
            const int copy = ::openat (dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            auto* dir = copy >= 0 ? ::fdopendir (copy) : nullptr;

            if (dir == nullptr)
            {
                if (copy >= 0)
                    (void) ::close (copy);

                throw std::runtime_error (systemError ("cannot list " + relative));
            }

            std::vector<std::string> names;

            while (auto* e = ::readdir (dir))
                if (std::strcmp (e->d_name, ".") != 0 && std::strcmp (e->d_name, "..") != 0)
                    names.emplace_back (e->d_name);

            (void) ::closedir (dir);
            // Sorting by byte order makes the archive order independent of readdir order; "B"
            // comes before "a".
            std::sort (names.begin(), names.end());

            for (const auto& name : names)
                addEntry (dirFd, name, relative.empty() ? name : relative + "/" + name);
        }

        void addEntry (int dirFd, const std::string& name, const std::string& path)
        {
            struct stat info
            {
            };

            if (::fstatat (dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                throw std::runtime_error (systemError ("cannot read " + path));

            std::unique_ptr<archive_entry, EntryDeleter> entry (archive_entry_new());
            archive_entry_copy_pathname (entry.get(), path.c_str());
            archive_entry_copy_stat (entry.get(), &info);
            // Every entry is owned by root whatever the builder's ids; mode, size and times still
            // come from the stat.
            archive_entry_set_uid (entry.get(), 0);
            archive_entry_set_gid (entry.get(), 0);
            archive_entry_copy_uname (entry.get(), "root");
            archive_entry_copy_gname (entry.get(), "root");

            UniqueFd file;

            if (S_ISREG (info.st_mode))
            {
                if (info.st_nlink > 1)
                {
                    const auto key = std::make_pair (info.st_dev, info.st_ino);
                    const auto found = firstLinks.find (key);

                    // Later links to the same inode become hard-link entries of size 0 naming the
                    // first path, so the content is stored once. With a and b sharing an inode,
                    // sorting archives a in full and b as a link to a.
                    if (found != firstLinks.end())
                    {
                        archive_entry_copy_hardlink (entry.get(), found->second.c_str());
                        archive_entry_set_size (entry.get(), 0);
                        writer.check (archive_write_header (writer.a, entry.get()), "cannot add " + path);
                        return;
                    }

                    firstLinks[key] = path;
                }

                // O_NOFOLLOW makes the open fail if the entry just examined has since become a
                // symbolic link.
                file.reset (::openat (dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));

                if (!file.isValid())
                    throw std::runtime_error (systemError ("cannot open " + path));
            }
            else if (S_ISLNK (info.st_mode))
            {
                std::vector<char> linkTarget ((std::size_t) info.st_size + 2);
                const auto length = ::readlinkat (dirFd, name.c_str(), linkTarget.data(), linkTarget.size() - 1);

                if (length < 0)
                    throw std::runtime_error (systemError ("cannot read the link " + path));

                // The target is taken by the returned length, since readlinkat adds no terminating
                // NUL.
                archive_entry_copy_symlink (entry.get(), std::string (linkTarget.data(), (std::size_t) length).c_str());
            }
            else if (!S_ISDIR (info.st_mode))
            {
                // Sockets, FIFOs and device files stop the build.
                throw std::runtime_error ("cannot package " + path + ": not a file, folder or symlink");
            }

            // The header precedes the data; folders, links and repeated hard links carry no data.
            writer.check (archive_write_header (writer.a, entry.get()), "cannot add " + path);

            if (file.isValid())
            {
                std::vector<char> buffer (1 << 20);

                for (;;)
                {
                    const auto got = ::read (file.get(), buffer.data(), buffer.size());

                    if (got < 0 && errno == EINTR)
                        continue;

                    if (got < 0)
                        throw std::runtime_error (systemError ("cannot read " + path));

                    if (got == 0)
                        break;

                    // A short write is forced through check with ARCHIVE_FATAL so it throws with
                    // libarchive's own message.
                    if (archive_write_data (writer.a, buffer.data(), (size_t) got) != got)
                        writer.check (ARCHIVE_FATAL, "cannot add " + path);
                }
            }

            if (S_ISDIR (info.st_mode))
            {
                // Recursion comes after the folder's own header, so every folder precedes its
                // contents in the archive.
                UniqueFd sub (::openat (dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                if (!sub.isValid())
                    throw std::runtime_error (systemError ("cannot open " + path));

                addFolder (sub.get(), path);
            }
        }
    };

    // Lets unique_ptr use OpenSSL's free functions as deleters.
    template<typename T, void (*freeFunction) (T*)>
    struct Freer
    {
        void operator() (T* p) const { freeFunction (p); }
    };

    using BioPtr = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
    using X509Ptr = std::unique_ptr<X509, Freer<X509, X509_free>>;
    using KeyPtr = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
    using CmsPtr = std::unique_ptr<CMS_ContentInfo, Freer<CMS_ContentInfo, CMS_ContentInfo_free>>;

    struct CertStackDeleter
    {
        // pop_free also frees each certificate the stack holds.
        void operator() (STACK_OF (X509) * s) const { sk_X509_pop_free (s, X509_free); }
    };

    BioPtr openForReading (const std::string& path)
    {
        BioPtr bio (BIO_new_file (path.c_str(), "r"));

        if (bio == nullptr)
            throw std::runtime_error (openSslError ("cannot read " + path));

        return bio;
    }
} // namespace

PackageBuilder::PackageBuilder (Options o) : options (std::move (o)) {}

void PackageBuilder::writePayload (int fd)
{
    UniqueFd root (::open (options.rootFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (!root.isValid())
        throw std::runtime_error (systemError ("cannot open " + options.rootFolder));

    ArchiveWriter writer;
    // The restricted pax format with no compression filter is written straight to fd.
    writer.check (archive_write_set_format_pax_restricted (writer.a), "cannot make a tar archive");
    writer.check (archive_write_add_filter_none (writer.a), "cannot make a tar archive");
    writer.check (archive_write_open_fd (writer.a, fd), "cannot write the package");

    PayloadWalker walker { writer, {} };
    walker.addFolder (root.get(), {});

    // Closing writes the archive's end blocks; only after this does the file's size equal the
    // payload's.
    writer.check (archive_write_close (writer.a), "cannot finish the payload");
}

void PackageBuilder::appendSignature (int fd)
{
    // The temporary BIO returned by openForReading is freed at the end of this statement, once the
    // certificate has been read.
    X509Ptr cert (PEM_read_bio_X509 (openForReading (options.certificateFile).get(), nullptr, nullptr, nullptr));

    if (cert == nullptr)
        throw std::runtime_error (openSslError ("no certificate in " + options.certificateFile));

    KeyPtr key (PEM_read_bio_PrivateKey (openForReading (options.keyFile).get(), nullptr, nullptr, nullptr));

    if (key == nullptr)
        throw std::runtime_error (openSslError ("no private key in " + options.keyFile));

    std::unique_ptr<STACK_OF (X509), CertStackDeleter> chain (sk_X509_new_null());

    if (!options.chainFile.empty())
    {
        auto bio = openForReading (options.chainFile);

        while (auto* extra = PEM_read_bio_X509 (bio.get(), nullptr, nullptr, nullptr))
            sk_X509_push (chain.get(), extra);

        // Reading stops at the first failure, which also happens at end of file and leaves an
        // error queued; it is cleared so it is not reported later.
        ERR_clear_error(); // the end of the file

        if (sk_X509_num (chain.get()) == 0)
            throw std::runtime_error ("no certificate in " + options.chainFile);
    }

    struct stat info
    {
    };

    if (::fstat (fd, &info) != 0)
        throw std::runtime_error (systemError ("cannot read back the payload"));

    // Must run before anything is appended, since the whole file so far is taken as the payload.
    const auto payloadSize = (std::uint64_t) info.st_size;
    PayloadStream payload (fd, payloadSize);
    BioPtr payloadBio (payload.createBio());

    // CMS_DETACHED leaves the content out of the signature; CMS_BINARY signs the bytes without
    // newline translation.
    CmsPtr cms (CMS_sign (cert.get(), key.get(), chain.get(), payloadBio.get(), CMS_DETACHED | CMS_BINARY));

    if (cms == nullptr)
        throw std::runtime_error (openSslError ("cannot sign the payload"));

    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo (cms.get(), &der);

    if (length <= 0)
        throw std::runtime_error (openSslError ("cannot encode the signature"));

    std::string signature (reinterpret_cast<char*> (der), (std::size_t) length);
    OPENSSL_free (der);

    // The offset is set to the end explicitly, whatever position the read-back left it at.
    if (::lseek (fd, 0, SEEK_END) < 0)
        throw std::runtime_error (systemError ("cannot write the package"));

    writeAll (fd, signature.data(), signature.size());
    // The finished file is laid out as payload, then signature, then the trailer recording the
    // signature's size.
    const auto trailer = PackageFile::makeTrailer (signature.size());
    writeAll (fd, trailer.data(), trailer.size());
}

bool PackageBuilder::build (std::string& error)
{
    const auto temporary = options.outputFile + ".partial";
    // Opened read-write because appendSignature reads the payload back; O_TRUNC discards any
    // leftover partial file.
    UniqueFd fd (::open (temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));

    if (!fd.isValid())
    {
        error = systemError ("cannot create " + temporary);
        return false;
    }

    try
    {
        writePayload (fd.get());
        appendSignature (fd.get());

        // The output is replaced only after every step has succeeded, so a failed build leaves an
        // existing output file untouched.
        if (::rename (temporary.c_str(), options.outputFile.c_str()) != 0)
            throw std::runtime_error (systemError ("cannot write " + options.outputFile));
    }
    catch (const std::exception& e)
    {
        error = e.what();
        (void) ::unlink (temporary.c_str());
        return false;
    }

    return true;
}

} // namespace pkgtools
