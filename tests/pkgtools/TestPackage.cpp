/*
 * Builds test payloads and packages in memory. makeTar writes a tar archive through libarchive
 * into a string, while a package is the payload, then the signature, then a 16-byte trailer of an
 * 8-byte magic and the signature length as 8 big-endian bytes. split reads that layout back and
 * sha256Hex digests data with OpenSSL, so tests can build broken packages by hand and compute the
 * digest the tools are given.
 */
#include "TestPackage.h"

#include <stdexcept>

#include <locale.h>

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace tarvextest
{

namespace
{
    la_ssize_t appendOut (archive*, void* data, const void* buffer, size_t length)
    {
        // libarchive calls this for each block of output; the client data is the std::string given
        // to archive_write_open, and returning the full length reports every byte as written.
        static_cast<std::string*> (data)->append (static_cast<const char*> (buffer), length);
        return (la_ssize_t) length;
    }
} // namespace

namespace
{
    /** This thread reads and writes names as UTF-8 while the object lives, as the tools do:
        libarchive's tar writer converts names through the current locale.
    */
    struct Utf8ThreadLocale
    {
        locale_t utf8 = ::newlocale (LC_CTYPE_MASK, "C.UTF-8", (locale_t) 0);
        // When C.UTF-8 cannot be created the thread's locale stays as it was, and the destructor
        // then does nothing.
        locale_t previous = utf8 != (locale_t) 0 ? ::uselocale (utf8) : (locale_t) 0;

        ~Utf8ThreadLocale()
        {
            if (utf8 != (locale_t) 0)
            {
                ::uselocale (previous);
                ::freelocale (utf8);
            }
        }
    };
} // namespace

std::string TestPackage::makeTar (const std::vector<TarEntry>& entries, const std::string& filter)
{
    // Kept alive for the whole write, since headers are converted when they are written.
    const Utf8ThreadLocale names;
    std::string out;
    auto* a = archive_write_new();
    archive_write_set_format_pax_restricted (a);

    if (filter != "none" && archive_write_add_filter_by_name (a, filter.c_str()) != ARCHIVE_OK)
        throw std::runtime_error ("no filter " + filter);

    // A last block of one byte means the output is not padded out to a full block, so the archive
    // ends right after its end-of-archive records.
    archive_write_set_bytes_in_last_block (a, 1);
    archive_write_open (a, &out, nullptr, appendOut, nullptr);

    for (const auto& e : entries)
    {
        auto* entry = archive_entry_new();
        // Test names are UTF-8 whatever the test's locale, as in a real payload's pax headers.
        archive_entry_update_pathname_utf8 (entry, e.path.c_str());
        archive_entry_set_perm (entry, (mode_t) e.mode);
        // A fixed mtime makes the same entries always give the same bytes, which the tests'
        // signatures and digests depend on.
        archive_entry_set_mtime (entry, 1700000000, 0);

        switch (e.type)
        {
            case TarEntry::Type::file:
                archive_entry_set_filetype (entry, AE_IFREG);
                archive_entry_set_size (entry, (la_int64_t) e.content.size());
                break;
            case TarEntry::Type::folder:
                archive_entry_set_filetype (entry, AE_IFDIR);
                break;
            case TarEntry::Type::symlink:
                archive_entry_set_filetype (entry, AE_IFLNK);
                archive_entry_update_symlink_utf8 (entry, e.content.c_str());
                break;
            case TarEntry::Type::hardlink:
                archive_entry_set_filetype (entry, AE_IFREG);
                // A hardlink is written as a regular entry that names its target, taken from
                // content, and carries no data.
                archive_entry_update_hardlink_utf8 (entry, e.content.c_str());
                break;
            case TarEntry::Type::fifo:
                archive_entry_set_filetype (entry, AE_IFIFO);
                break;
            case TarEntry::Type::characterDevice:
                archive_entry_set_filetype (entry, AE_IFCHR);
                // The device numbers are fixed; the entries only need to be devices, which an
                // installer must refuse.
                archive_entry_set_rdev (entry, makedev (1, 3));
                break;
            case TarEntry::Type::blockDevice:
                archive_entry_set_filetype (entry, AE_IFBLK);
                archive_entry_set_rdev (entry, makedev (7, 0));
                break;
        }

        archive_write_header (a, entry);

        // Only files write data; for links, content is the target and has already gone into the
        // header.
        if (e.type == TarEntry::Type::file && !e.content.empty())
            archive_write_data (a, e.content.data(), e.content.size());

        archive_entry_free (entry);
    }

    // Closing flushes the filter and the tar end records into out, which must happen before the
    // string is returned.
    archive_write_close (a);
    archive_write_free (a);
    return out;
}

std::string TestPackage::trailer (unsigned long long length)
{
    std::string t = "TVXPKG01";

    for (int shift = 56; shift >= 0; shift -= 8)
        t.push_back ((char) ((length >> shift) & 0xff));

    return t;
}

std::string TestPackage::assemble (const std::string& payload, const std::string& signature)
{
    return payload + signature + trailer (signature.size());
}

std::string TestPackage::makeSigned (const std::string& payload, const Identity& signer,
                                     const std::vector<Identity>& chain)
{
    return assemble (payload, TestPki::sign (payload, signer, chain));
}

std::pair<std::string, std::string> TestPackage::split (const std::string& package)
{
    unsigned long long length = 0;

    // Fewer than 16 bytes cannot hold a trailer, so the whole input counts as payload with no
    // signature.
    if (package.size() < 16)
        return { package, {} };

    for (std::size_t i = package.size() - 8; i < package.size(); ++i)
        length = (length << 8) | (unsigned char) package[i];

    // A length larger than the bytes before the trailer cannot be split, so the whole package is
    // returned as payload.
    if (length > package.size() - 16)
        return { package, {} };

    // For example, a 1000-byte package with length 300 gives a 684-byte payload and a signature of
    // bytes 684 to 983.
    const auto payloadSize = package.size() - 16 - length;
    return { package.substr (0, payloadSize), package.substr (payloadSize, length) };
}

std::string TestPackage::sha256Hex (const std::string& data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_Digest (data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error ("no SHA-256");

    static const char digits[] = "0123456789abcdef";
    std::string hex;

    for (unsigned int i = 0; i < length; ++i)
    {
        // Each byte gives two digits, high half first, so a 32-byte SHA-256 digest becomes 64
        // characters.
        hex.push_back (digits[digest[i] >> 4]);
        hex.push_back (digits[digest[i] & 15]);
    }

    return hex;
}

} // namespace tarvextest
