/*
 * Keeps one JSON receipt file per product in a single folder, named by the lowercase hex SHA-256
 * of the product id plus ".receipt". Every access opens the folder as a descriptor and works
 * relative to it with O_NOFOLLOW. Reads check the file type and size, parse the JSON, and check
 * that the receipt's own product hashes to the name it was found under. save writes a randomly
 * named ".tmp" file, fsyncs it and renames it over the receipt; checkFolder deletes ".tmp"
 * leftovers. The folder appears only with the first save, so load, loadOthers and remove treat a
 * missing folder as holding no receipts.
 */
#include "ReceiptStore.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pkgtools/StagingFolders.h"

namespace tarvexhelper
{

namespace
{
    // Only names ending in this suffix are read as receipts by loadOthers; any other entry in the
    // folder is ignored.
    const std::string receiptSuffix = ".receipt";
    // Both temporaryPath and save use this suffix, and checkFolder deletes every file that ends in
    // it.
    const std::string temporarySuffix = ".tmp";

    /** Larger than any receipt of a real product (a few hundred bytes per file). */
    constexpr off_t maxReceiptBytes = 64 << 20;

    // Turns each byte into two lowercase digits, high nibble first: 0xA7 gives "a7", so a 32-byte
    // digest gives 64 characters.
    std::string hex (const unsigned char* bytes, std::size_t count)
    {
        static const char digits[] = "0123456789abcdef";
        std::string text;

        for (std::size_t i = 0; i < count; ++i)
        {
            text.push_back (digits[bytes[i] >> 4]);
            text.push_back (digits[bytes[i] & 15]);
        }

        return text;
    }

    bool endsWith (const std::string& text, const std::string& suffix)
    {
        // The text must be strictly longer than the suffix, so an entry named exactly ".receipt"
        // or ".tmp" does not match.
        return text.size() > suffix.size() && text.compare (text.size() - suffix.size(), suffix.size(), suffix) == 0;
    }

    // Retries after short writes and after EINTR; a zero or negative result otherwise ends the
    // write with false, leaving errno for the caller's message.
    bool writeAll (int fd, const std::string& data)
    {
        std::size_t done = 0;

        while (done < data.size())
        {
            const auto written = ::write (fd, data.data() + done, data.size() - done);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            done += (std::size_t) written;
        }

        return true;
    }
} // namespace

// Reads with pread at explicit offsets counted from 0, so the descriptor's file position does not
// matter. End of file (0) or an error other than EINTR stops the loop early and gives false.
bool ReceiptStore::readWhole (int fd, std::size_t size, std::string& text)
{
    text.assign (size, '\0');
    std::size_t done = 0;

    while (done < size)
    {
        const auto got = ::pread (fd, text.data() + done, size - done, (off_t) done);

        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        done += (std::size_t) got;
    }

    return done == size;
}

ReceiptStore::ReceiptStore (std::string folderPath) : folder (std::move (folderPath)) {}

bool ReceiptStore::prepareFolder (const std::string& path, std::string& error)
{
    // Made with the first receipt.
    if (::access (path.c_str(), F_OK) != 0 && errno == ENOENT)
        return true;

    // Only ENOENT skips the check; an existing folder, or any other access failure, goes through
    // checkFolder.
    return checkFolder (path, error);
}

bool ReceiptStore::ensureFolder (std::string& error) const
{
    (void) ::mkdir (folder.c_str(), 0700);
    // The mkdir result is ignored because an existing folder is the usual case; checkFolder
    // decides whether the folder is usable.
    return checkFolder (folder, error);
}

bool ReceiptStore::checkFolder (const std::string& path, std::string& error)
{
    // With O_NOFOLLOW a symlink at the folder's path fails to open, and the owner and mode checks
    // below are made on this descriptor rather than on the path.
    UniqueFd fd (::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };

    if (!fd.isValid() || ::fstat (fd.get(), &info) != 0)
    {
        error = "cannot open " + path + ": " + std::strerror (errno);
        return false;
    }

    // The folder must be owned by the effective user, and its mode is reset to 0700 on every
    // check.
    if (info.st_uid != ::geteuid() || ::fchmod (fd.get(), 0700) != 0)
    {
        error = path + " does not belong to the helper";
        return false;
    }

    try
    {
        // Deletes leftovers from interrupted saves; unlink failures are ignored, but an exception
        // from the listing fails the check with its message.
        for (const auto& name : pkgtools::StagingFolders::listFolder (fd.get()))
            if (endsWith (name, temporarySuffix))
                (void) ::unlinkat (fd.get(), name.c_str(), 0);
    }
    catch (const std::exception& e)
    {
        error = e.what();
        return false;
    }

    return true;
}

std::string ReceiptStore::fileNameOf (const std::string& product)
{
    // Any id, including one with "/" or "..", maps to a flat 64-digit name plus ".receipt".
    unsigned char digest[SHA256_DIGEST_LENGTH];
    ::SHA256 (reinterpret_cast<const unsigned char*> (product.data()), product.size(), digest);
    return hex (digest, sizeof (digest)) + receiptSuffix;
}

UniqueFd ReceiptStore::openFolder() const
{
    return UniqueFd (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

ReceiptStore::Loaded ReceiptStore::read (int folderFd, const std::string& name) const
{
    Loaded loaded;
    // O_NONBLOCK keeps the open from blocking on a FIFO placed under the name; the S_ISREG check
    // below then rejects it.
    const UniqueFd file (::openat (folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat info
    {
    };

    // A file that does not exist leaves the default state, missing, with no error.
    if (!file.isValid() && errno == ENOENT)
        return loaded;

    // The state is raised step by step: unreadable while opening and stat fail, then damaged once
    // the content is being judged.
    loaded.state = Loaded::State::unreadable;

    if (!file.isValid() || ::fstat (file.get(), &info) != 0)
    {
        loaded.error = std::strerror (errno);
        return loaded;
    }

    loaded.state = Loaded::State::damaged;

    // A non-regular file, or one over 64 MiB, is reported damaged without being read.
    if (!S_ISREG (info.st_mode) || info.st_size > maxReceiptBytes)
    {
        loaded.error = "not a receipt file";
        return loaded;
    }

    std::string text;

    // A short read counts as unreadable, not damaged, because the content was never fully seen.
    if (!readWhole (file.get(), (std::size_t) info.st_size, text))
    {
        loaded.state = Loaded::State::unreadable;
        loaded.error = "cannot read the receipt";
        return loaded;
    }

    // Parses with exceptions turned off: invalid JSON gives a discarded value instead of throwing.
    const auto data = nlohmann::json::parse (text, nullptr, false);

    if (data.is_discarded())
    {
        loaded.error = "not valid JSON";
        return loaded;
    }

    // fromJson writes its own reason into loaded.error on failure, and the state stays damaged.
    auto receipt = Receipt::fromJson (data, loaded.error);

    if (!receipt.has_value())
        return loaded;

    // A receipt stands under its product's name: one found under another name was moved or altered.
    if (fileNameOf (receipt->product) != name)
    {
        loaded.error = "it does not belong to the name it is stored under";
        return loaded;
    }

    loaded.state = Loaded::State::present;
    loaded.receipt = std::move (*receipt);
    return loaded;
}

ReceiptStore::Loaded ReceiptStore::load (const std::string& product) const
{
    // A missing folder yields a default Loaded, which has the state missing.
    const auto folderFd = openFolder();

    if (!folderFd.isValid() && errno == ENOENT)
        return {};

    if (!folderFd.isValid())
    {
        Loaded loaded;
        loaded.state = Loaded::State::unreadable;
        loaded.error = "cannot open the receipts: " + std::string (std::strerror (errno));
        return loaded;
    }

    // read has already checked that the receipt's product hashes to this name, so this check
    // compares the strings themselves.
    auto loaded = read (folderFd.get(), fileNameOf (product));

    // A valid receipt of another product under this product's digest cannot happen by chance.
    if (loaded.state == Loaded::State::present && loaded.receipt.product != product)
    {
        loaded.state = Loaded::State::damaged;
        loaded.error = "it names another product";
    }

    return loaded;
}

bool ReceiptStore::loadOthers (const std::string& except, std::vector<Receipt>& others, std::string& error) const
{
    const auto folderFd = openFolder();

    if (!folderFd.isValid() && errno == ENOENT)
        return true;

    if (!folderFd.isValid())
    {
        error = "cannot open the receipts: " + std::string (std::strerror (errno));
        return false;
    }

    // The excepted product's own file is skipped by name, so its receipt is never read here.
    const auto own = fileNameOf (except);
    error.clear();

    try
    {
        // The scan goes on past a bad receipt, so others still gets every readable one, but only
        // the first failure is kept as the reason; an exception from the listing replaces it.
        for (const auto& name : pkgtools::StagingFolders::listFolder (folderFd.get()))
        {
            if (!endsWith (name, receiptSuffix) || name == own)
                continue;

            auto loaded = read (folderFd.get(), name);

            // A receipt deleted between the listing and the read shows up as missing and is
            // skipped.
            if (loaded.state == Loaded::State::missing)
                continue;

            if (loaded.state != Loaded::State::present)
            {
                if (error.empty())
                    error = "the receipt " + name + " is damaged (" + loaded.error + ")";

                continue;
            }

            others.push_back (std::move (loaded.receipt));
        }
    }
    catch (const std::exception& e)
    {
        error = e.what();
    }

    // Succeeds only if no receipt was damaged or unreadable and the listing did not throw.
    return error.empty();
}

std::string ReceiptStore::temporaryPath() const
{
    unsigned char bytes[16] {};

    // A failed or short getrandom gives an empty string, which save treats as failure. 16 bytes
    // give 32 hex digits plus ".tmp".
    if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
        return {};

    return folder + "/" + hex (bytes, sizeof (bytes)) + temporarySuffix;
}

bool ReceiptStore::save (const Receipt& receipt, std::string& error) const
{
    // Creates and checks the folder first, so the openFolder below normally succeeds.
    if (!ensureFolder (error))
        return false;

    const auto folderFd = openFolder();
    const auto temporary = temporaryPath();
    const auto name = fileNameOf (receipt.product);

    if (!folderFd.isValid() || temporary.empty())
    {
        error = "cannot open the receipts: " + std::string (std::strerror (errno));
        return false;
    }

    std::string text;

    try
    {
        // Written tab-indented with a trailing newline; nlohmann::json's dump throws on strings
        // that are not valid UTF-8, which gives the message below.
        text = receipt.toJson().dump (1, '\t') + "\n";
    }
    catch (const std::exception&)
    {
        error = "a path of the install is not UTF-8 text";
        return false;
    }

    // Drops the folder and its "/" to leave the bare name for openat: for folder "/var/r" (6
    // characters), substr(7) starts at the random digits.
    const auto temporaryName = temporary.substr (folder.size() + 1);
    // O_EXCL makes the open fail if a file already exists under the random name, rather than
    // writing into it.
    const UniqueFd file (
        ::openat (folderFd.get(), temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

    // The steps run in order: write everything, flush the data, then rename. The rename therefore
    // only ever publishes a complete file.
    if (!file.isValid() || !writeAll (file.get(), text) || ::fsync (file.get()) != 0 ||
        ::renameat (folderFd.get(), temporaryName.c_str(), folderFd.get(), name.c_str()) != 0)
    {
        error = "cannot write the receipt: " + std::string (std::strerror (errno));

        // On any failure after the temporary file was created, it is deleted so it does not
        // remain.
        if (file.isValid())
            (void) ::unlinkat (folderFd.get(), temporaryName.c_str(), 0);

        return false;
    }

    (void) ::fsync (folderFd.get());
    return true;
}

bool ReceiptStore::remove (const std::string& product, std::string& error) const
{
    const auto folderFd = openFolder();

    // With no folder there is no receipt, which counts as removed.
    if (!folderFd.isValid() && errno == ENOENT)
        return true;

    // ENOENT from the unlink counts as success, because the receipt is already gone.
    if (!folderFd.isValid() || (::unlinkat (folderFd.get(), fileNameOf (product).c_str(), 0) != 0 && errno != ENOENT))
    {
        error = "cannot remove the receipt: " + std::string (std::strerror (errno));
        return false;
    }

    (void) ::fsync (folderFd.get());
    return true;
}

} // namespace tarvexhelper
