/*
 * Turns the installer's NUL-separated record of what it put in place into a receipt for one
 * product and hands it to the receipt store. readRecord loads the record whole from a regular
 * file. writeReceipt gathers the folders that readable receipts say a product made, then parses
 * each entry: it checks the path with InstallTree::isInside and reads installed files and links
 * back through InstallTree::openParent. Entries of the product's earlier receipt that this install
 * did not write are carried over when Uninstaller::examine still finds them as recorded, and
 * ReceiptStore::save stores the result.
 */
#include "InstallRecord.h"

#include <cerrno>
#include <cstring>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SystemLog.h"
#include "Uninstaller.h"

namespace tarvexhelper
{

namespace
{
    // The record is refused above 64 << 20 bytes (64 MiB), so no larger file is ever read whole
    // into memory.
    constexpr off_t maxRecordBytes = 64 << 20;

    bool readRecord (const std::string& path, std::string& text, std::string& error)
    {
        // O_NOFOLLOW makes a symbolic link at the record's path fail to open, and O_NONBLOCK keeps
        // the open of a FIFO from waiting for a writer; S_ISREG below then rejects anything that
        // is not a regular file.
        const UniqueFd file (::open (path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat info
        {
        };

        // A missing, non-regular or oversized record gives one message; the size comes from fstat
        // on the open descriptor, so it describes the file actually read.
        if (!file.isValid() || ::fstat (file.get(), &info) != 0 || !S_ISREG (info.st_mode) ||
            info.st_size > maxRecordBytes)
        {
            error = "the installer left no record of what it installed";
            return false;
        }

        if (!ReceiptStore::readWhole (file.get(), (std::size_t) info.st_size, text))
        {
            error = "cannot read the installer's record";
            return false;
        }

        return true;
    }
} // namespace

InstallRecord::InstallRecord (const InstallTree& t, const ReceiptStore& s) : tree (t), store (s) {}

bool InstallRecord::writeReceipt (const std::string& product, const std::string& signer, const std::string& recordPath,
                                  std::string& error) const
{
    using Kind = Receipt::Entry::Kind;

    std::string text;

    if (!readRecord (recordPath, text, error))
        return false;

    // Folders a product made, by any receipt that can be read (one that cannot only costs its folders).
    const auto previous = store.load (product);
    std::vector<Receipt> receipts;
    std::string unreadable;

    // A failing loadOthers is only logged; the receipts it did load are still used.
    if (!store.loadOthers (product, receipts, unreadable))
        SystemLog::write ("receipt of a product: " + unreadable);

    // The product's own earlier receipt counts too, so a folder its first install created stays
    // its own when an update finds it already there.
    if (previous.state == ReceiptStore::Loaded::State::present)
        receipts.push_back (previous.receipt);

    std::set<std::string> madeFolders;

    for (const auto& receipt : receipts)
        for (const auto& entry : receipt.entries)
            if (entry.kind == Kind::folder)
                madeFolders.insert (entry.path);

    Receipt receipt;
    receipt.product = product;
    receipt.signer = signer;
    receipt.written = Receipt::now();
    std::set<std::string> written;

    // Each entry is a kind letter, a space and a path, ended by a NUL. For example "d P\0f P/a\0"
    // gives a folder P and a file P/a. Bytes after the last NUL fail as a cut-short record.
    for (std::size_t start = 0; start < text.size();)
    {
        auto end = text.find ('\0', start);

        if (end == std::string::npos)
        {
            error = "the installer's record is cut short";
            return false;
        }

        const auto record = text.substr (start, end - start);
        start = end + 1;

        Receipt::Entry entry;
        // The path starts after the kind letter and its space; a record shorter than three bytes
        // has no path and is refused just below.
        entry.path = record.size() > 2 ? record.substr (2) : std::string();

        if (record.size() < 3 || record[1] != ' ' || !InstallTree::isInside (entry.path))
        {
            error = "the installer's record names a place outside the install folders";
            return false;
        }

        // 'd' is a folder the install created and 'e' one that already existed; 'f' is a file and
        // 'l' a symbolic link.
        const char kind = record[0];

        if (kind == 'd' || kind == 'e')
        {
            // An existing folder goes into the receipt only when some readable receipt says a
            // product made it; otherwise it is skipped rather than failing.
            if (kind == 'e' && madeFolders.count (entry.path) == 0)
                continue;

            entry.kind = Kind::folder;
        }
        else if (kind == 'f' || kind == 'l')
        {
            std::string leaf;
            // Files and links are reached through their parent folder without following links, so
            // what is recorded is what is in place now.
            const auto parent = tree.openParent (entry.path, leaf);

            if (!parent.isValid())
            {
                error = "cannot reach the installed " + entry.path + ": " + std::strerror (errno);
                return false;
            }

            if (kind == 'l')
            {
                entry.kind = Kind::link;
                // readlinkat adds no terminating NUL; its returned length trims the 4096-byte
                // buffer to the target's text. An empty result counts as failure.
                entry.target.assign (4096, '\0');
                const auto length = ::readlinkat (parent.get(), leaf.c_str(), entry.target.data(), entry.target.size());

                if (length <= 0)
                {
                    error = "cannot read the installed link " + entry.path + ": " + std::strerror (errno);
                    return false;
                }

                entry.target.resize ((std::size_t) length);
            }
            else
            {
                entry.kind = Kind::file;
                // O_NOFOLLOW and the S_ISREG check make a link or other object in place of the
                // file an error; digest fills entry.size and entry.sha256.
                const UniqueFd file (
                    ::openat (parent.get(), leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
                struct stat info
                {
                };

                if (!file.isValid() || ::fstat (file.get(), &info) != 0 || !S_ISREG (info.st_mode) ||
                    !InstallTree::digest (file.get(), entry.size, entry.sha256))
                {
                    error = "cannot read the installed file " + entry.path + ": " + std::strerror (errno);
                    return false;
                }
            }
        }
        else
        {
            error = "the installer's record holds an unknown kind of entry";
            return false;
        }

        // A path named twice keeps only its first entry.
        if (written.insert (entry.path).second)
            receipt.entries.push_back (std::move (entry));
    }

    // What the earlier install of the product left that this one did not write stays the product's.
    if (previous.state == ReceiptStore::Loaded::State::present)
        for (const auto& entry : previous.receipt.entries)
            if (written.count (entry.path) == 0 &&
                Uninstaller::examine (tree, entry).state == Uninstaller::Examined::State::matches)
                receipt.entries.push_back (entry);

    // The new receipt replaces the product's old one; save's error is passed back to the caller.
    return store.save (receipt, error);
}

} // namespace tarvexhelper
