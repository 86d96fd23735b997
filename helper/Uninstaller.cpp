/*
 * Removes what a product's receipt lists, but leaves any entry that changed since the install or
 * that another product's receipt also lists. uninstall loads this receipt and all the others, and
 * stops before removing anything if any of them is damaged or unreadable. Each entry is examined
 * through InstallTree's parent descriptor and unlinked through that same descriptor; files and
 * links go before folders. Entries that could not be checked or removed stay in a shortened
 * receipt; if there are none, the receipt is deleted.
 */
#include "Uninstaller.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SystemLog.h"

namespace tarvexhelper
{

namespace
{
    // Reads errno when called, so it must come right after the failing call, before anything else
    // can change errno.
    std::string systemError (const std::string& what)
    {
        return what + ": " + std::strerror (errno);
    }

    // Depth is the number of slashes: "usr/share/x" has depth 2.
    std::size_t depthOf (const std::string& path)
    {
        return (std::size_t) std::count (path.begin(), path.end(), '/');
    }

    // Sets the state and reason on the examined value and returns it with its parent descriptor
    // and leaf name intact, so uninstall can unlink through them.
    Uninstaller::Examined result (Uninstaller::Examined examined, Uninstaller::Examined::State state,
                                  std::string reason = {})
    {
        examined.state = state;
        examined.reason = std::move (reason);
        return examined;
    }
} // namespace

Uninstaller::Uninstaller (const InstallTree& t, const ReceiptStore& s) : tree (t), store (s) {}

Uninstaller::Examined Uninstaller::examine (const InstallTree& tree, const Receipt::Entry& entry)
{
    using State = Examined::State;
    using Kind = Receipt::Entry::Kind;

    Examined examined;
    examined.parent = tree.openParent (entry.path, examined.leaf);

    if (!examined.parent.isValid())
    {
        // A missing parent means the entry is gone. A link or non-folder on the way (ELOOP,
        // ENOTDIR) means the tree changed, and the entry is kept.
        if (errno == ENOENT)
            return result (std::move (examined), State::gone);

        if (errno == ELOOP || errno == ENOTDIR)
            return result (std::move (examined), State::changed, "a link or a file stands in its path");

        return result (std::move (examined), State::error, systemError ("cannot be checked"));
    }

    struct stat info
    {
    };

    // Checks the leaf itself, not what a link points to.
    if (::fstatat (examined.parent.get(), examined.leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? result (std::move (examined), State::gone)
                               : result (std::move (examined), State::error, systemError ("cannot be checked"));

    if (entry.kind == Kind::folder)
        return S_ISDIR (info.st_mode) ? result (std::move (examined), State::matches)
                                      : result (std::move (examined), State::changed, "no longer a folder");

    if (entry.kind == Kind::link)
    {
        if (!S_ISLNK (info.st_mode))
            return result (std::move (examined), State::changed, "no longer the installed link");

        // readlinkat adds no NUL; the returned length trims the buffer to the target's text for
        // the comparison.
        std::string target (4096, '\0');
        const auto length = ::readlinkat (examined.parent.get(), examined.leaf.c_str(), target.data(), target.size());

        if (length < 0)
            return result (std::move (examined), State::error, systemError ("cannot be checked"));

        target.resize ((std::size_t) length);
        return target == entry.target ? result (std::move (examined), State::matches)
                                      : result (std::move (examined), State::changed, "changed since the install");
    }

    if (!S_ISREG (info.st_mode))
        return result (std::move (examined), State::changed, "no longer the installed file");

    // The size comparison is cheap and rules out most changed files before any hashing.
    if ((unsigned long long) info.st_size != entry.size)
        return result (std::move (examined), State::changed, "changed since the install");

    const UniqueFd file (
        ::openat (examined.parent.get(), examined.leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened
    {
    };
    unsigned long long size = 0;
    std::string digest;

    if (!file.isValid() || ::fstat (file.get(), &opened) != 0 || !InstallTree::digest (file.get(), size, digest))
        return result (std::move (examined), State::error, systemError ("cannot be checked"));

    // The inode and device must match the earlier fstatat, so the hashed file is the same one
    // whose type was checked.
    if (opened.st_ino != info.st_ino || opened.st_dev != info.st_dev || size != entry.size || digest != entry.sha256)
        return result (std::move (examined), State::changed, "changed since the install");

    return result (std::move (examined), State::matches);
}

Uninstaller::Outcome Uninstaller::uninstall (const std::string& product) const
{
    using Loaded = ReceiptStore::Loaded;
    using State = Examined::State;
    using Kind = Receipt::Entry::Kind;

    Outcome outcome;
    auto loaded = store.load (product);

    if (loaded.state == Loaded::State::missing)
    {
        outcome.reply = noReceipt;
        return outcome;
    }

    if (loaded.state != Loaded::State::present)
    {
        // The reply code is 3 for a damaged receipt and 5 for an unreadable one; nothing is
        // touched in either case.
        outcome.reply = (loaded.state == Loaded::State::damaged ? "3; The receipt of this product is damaged ("
                                                                : "5; The receipt of this product cannot be read (") +
                        loaded.error + "); nothing was removed";
        return outcome;
    }

    // A file another product also installed stays while that product's receipt holds it; when a
    // receipt cannot be read, nobody can say what it holds.
    std::vector<Receipt> others;
    std::string error;

    // Any damaged or unreadable receipt of another product stops the uninstall, since shared files
    // could not be told apart.
    if (!store.loadOthers (product, others, error))
    {
        outcome.reply = "3; Another product's receipt is damaged (" + error + "); nothing was removed";
        return outcome;
    }

    // Folders are not recorded, so a shared folder can still be removed once it is empty. emplace
    // keeps the first product found for a path.
    std::map<std::string, std::string> heldBy;

    for (const auto& other : others)
        for (const auto& entry : other.entries)
            if (entry.kind != Kind::folder)
                heldBy.emplace (entry.path, other.product);

    // Files and links first, then folders, the deepest first, so that a folder is empty when its turn comes.
    auto entries = loaded.receipt.entries;
    // stable_sort keeps the receipt's order within each group. Among folders, "a/b" (depth 1) goes
    // before "a" (depth 0).
    std::stable_sort (entries.begin(), entries.end(),
                      [] (const Receipt::Entry& a, const Receipt::Entry& b)
                      {
                          const bool aFolder = a.kind == Kind::folder, bFolder = b.kind == Kind::folder;

                          if (aFolder != bFolder)
                              return bFolder;

                          return aFolder && depthOf (a.path) > depthOf (b.path);
                      });

    std::vector<Receipt::Entry> remaining;

    for (const auto& entry : entries)
    {
        const auto shown = "/" + entry.path;
        auto examined = examine (tree, entry);

        // A gone entry is just dropped from the receipt.
        if (examined.state == State::gone)
            continue;

        // Entries that could not be checked stay in the receipt so a later uninstall can try them
        // again.
        if (examined.state == State::error)
        {
            outcome.kept.emplace_back (shown, examined.reason);
            remaining.push_back (entry);
            continue;
        }

        // Shared and changed entries are reported as kept but are left out of remaining, so this
        // product's receipt stops listing them.
        if (const auto held = heldBy.find (entry.path); held != heldBy.end())
        {
            outcome.kept.emplace_back (shown, "also installed by " + held->second);
            continue;
        }

        if (examined.state == State::changed)
        {
            outcome.kept.emplace_back (shown, examined.reason);
            continue;
        }

        // Folders are removed with AT_REMOVEDIR. A folder that still has content is reported as
        // kept and dropped from the receipt; rmdir may report this as ENOTEMPTY or EEXIST.
        if (::unlinkat (examined.parent.get(), examined.leaf.c_str(), entry.kind == Kind::folder ? AT_REMOVEDIR : 0) ==
            0)
        {
            outcome.removed.push_back (shown);
        }
        else if (entry.kind == Kind::folder && (errno == ENOTEMPTY || errno == EEXIST))
        {
            outcome.kept.emplace_back (shown, "not empty");
        }
        else
        {
            outcome.kept.emplace_back (shown, systemError ("cannot be removed"));
            remaining.push_back (entry);
        }
    }

    // Failing to delete or rewrite the receipt is only logged; the reply below is still success.
    if (remaining.empty())
    {
        if (!store.remove (product, error))
            SystemLog::write ("uninstall of a product: " + error);
    }
    else
    {
        auto rest = loaded.receipt;
        rest.entries = std::move (remaining);

        if (!store.save (rest, error))
            SystemLog::write ("uninstall of a product: " + error);
    }

    outcome.reply = "0; success";
    return outcome;
}

} // namespace tarvexhelper
