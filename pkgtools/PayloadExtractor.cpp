/*
 * Installs a package payload in two phases. First, extractHere streams the payload through
 * PayloadStream into libarchive, checks each entry against PayloadRules, and rewrites its path
 * into a staging folder that StagedInstall creates inside the matching install folder. Then, for
 * each staging folder, a Merge renames the staged entries into the install folder, moves replaced
 * entries into the staging folder's replaced subfolder, and records every rename. extract joins
 * the two phases: any exception rolls back every merge, newest first, and removes the staging
 * trees and the install folders created in this run. On success, placed lists what was put in
 * place.
 */
#include "PayloadExtractor.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>

#include "PayloadRules.h"
#include "PayloadStream.h"
#include "StagingFolders.h"
#include "platform/InstallLocations.h"

namespace pkgtools
{

namespace
{
    // Reads errno at the call, so it has to be called before anything else can change errno.
    std::string systemError (const std::string& what)
    {
        return what + ": " + std::strerror (errno);
    }

    // Gives 16 hex digits from 8 random bytes, high nibble first; the byte 0x3c becomes "3c". A
    // short read throws instead of using bytes that were never filled.
    std::string randomSuffix()
    {
        unsigned char bytes[8] {};

        if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
            throw std::runtime_error ("no random bytes");

        static const char digits[] = "0123456789abcdef";
        std::string text;

        for (auto b : bytes)
        {
            text.push_back (digits[b >> 4]);
            text.push_back (digits[b & 15]);
        }

        return text;
    }

    struct ArchiveDeleter
    {
        void operator() (archive* a) const { archive_free (a); }
    };

    using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

    // This is the libarchive read callback. clientData is the PayloadStream given to
    // archive_read_open, and libarchive takes the returned count as the block size, 0 as the end
    // and a negative value as an error.
    la_ssize_t readPayload (archive*, void* clientData, const void** buffer)
    {
        return static_cast<PayloadStream*> (clientData)->nextBlock (buffer);
    }

    std::string archiveError (archive* a, const std::string& what)
    {
        const char* text = archive_error_string (a);
        return what + ": " + (text != nullptr ? text : "unknown archive error");
    }

    /** The checks libarchive's flags do not make: the kind of entry, its place, and its mode,
        from which write access for the group and others is taken away.
    */
    void checkEntry (archive_entry* entry, PayloadRules& rules)
    {
        const char* name = archive_entry_pathname (entry);
        const std::string path = name != nullptr ? name : "";
        const auto type = archive_entry_filetype (entry);
        const char* hardLink = archive_entry_hardlink (entry);

        // A hard-link entry passes whatever its type field says; any other entry has to be a
        // regular file, a folder or a symlink.
        if (hardLink == nullptr && type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
            throw std::runtime_error ("refused " + path + ": device nodes, FIFOs and sockets are not installed");

        if ((archive_entry_perm (entry) & (S_ISUID | S_ISGID)) != 0)
            throw std::runtime_error ("refused " + path + ": setuid and setgid files are not installed");

        // Every entry goes through rules.admit, which may throw; link entries also hand over their
        // targets.
        if (hardLink != nullptr)
            rules.admit (path, PayloadRules::Kind::hardlink, hardLink);
        else if (type == AE_IFLNK)
            rules.admit (path, PayloadRules::Kind::symlink,
                         archive_entry_symlink (entry) != nullptr ? archive_entry_symlink (entry) : "");
        else
            rules.admit (path, type == AE_IFDIR ? PayloadRules::Kind::folder : PayloadRules::Kind::file);

        // This runs before archive_write_header, so ARCHIVE_EXTRACT_PERM applies the reduced mode:
        // 0775 becomes 0755 and 0666 becomes 0644. Symlink modes are left as they are.
        if (type != AE_IFLNK)
            archive_entry_set_perm (entry, archive_entry_perm (entry) & ~(mode_t) (S_IWGRP | S_IWOTH));
    }

    /** The staging folders of one install: one inside each install folder the payload writes to,
        so that moving into place is a rename within that folder (a sandboxed helper may write
        nowhere else, and a rename cannot cross from one writable folder into another).
    */
    class StagedInstall
    {
    public:
        // The suffix is drawn once, so every staging folder of this run has the same name, the
        // prefix plus the suffix, each inside its own install folder.
        StagedInstall (int targetFolder, bool userFolders)
            : targetFd (targetFolder), forUser (userFolders), suffix (randomSuffix())
        {
        }

        struct Folder
        {
            std::string path; ///< the install folder, relative to the target
            // folderFd is the install folder and stagingFd is the locked staging folder. payloadFd
            // receives the extracted entries, and replacedFd receives the entries that Merge moves
            // aside.
            UniqueFd folderFd, stagingFd, payloadFd, replacedFd;
            std::string stagingName;
        };

        /** The path, relative to the target, at which an entry of the install folder is staged. */
        std::string stagedPath (std::size_t index, const std::string& rest)
        {
            // With path usr/local/lib/vst3 and rest A.vst3/x, the result is
            // usr/local/lib/vst3/<stagingName>/payload/A.vst3/x, relative to the target.
            auto& folder = prepare (index);
            return folder.path + "/" + folder.stagingName + "/payload/" + rest;
        }

        std::vector<Folder>& getFolders() { return folders; }

        /** Removes the staging folders; after a failure also the install folders it had to create. */
        void cleanUp (bool failed) noexcept
        {
            // Staging trees are removed on success too: by then the merge has moved their payload
            // into place, and replaced holds only the entries that were moved aside.
            for (auto& folder : folders)
                if (folder.folderFd.isValid() && !folder.stagingName.empty())
                    StagingFolders::removeTree (folder.folderFd.get(), folder.stagingName);

            // Created folders are removed deepest first. AT_REMOVEDIR fails on a folder that is
            // not empty, so a created folder that has other content is kept.
            if (failed)
                for (auto it = created.rbegin(); it != created.rend(); ++it)
                    (void) ::unlinkat (it->first.get(), it->second.c_str(), AT_REMOVEDIR);
        }

    private:
        Folder& prepare (std::size_t index)
        {
            // index selects an entry of platform::InstallLocations::all; for a user install, an
            // empty userFolder means that location has no place in the home folder.
            const auto& location = platform::InstallLocations::all[index];
            const std::string path (forUser ? location.userFolder : location.systemFolder);

            if (path.empty())
                throw std::runtime_error ("refused: nothing is installed into " + std::string (location.systemFolder) +
                                          " for one user");

            // Returns the folder already prepared, so each install path gets one staging folder
            // per run even when several indexes lead to the same path.
            for (auto& folder : folders)
                if (folder.path == path)
                    return folder;

            Folder folder;
            folder.path = path;
            folder.folderFd = openCreating (folder.path);
            folder.stagingName = StagingFolders::prefix + suffix;

            // mkdirat fails when the name already exists, so a staging folder is never shared with
            // another run; mode 0700 gives access to the owner only.
            if (::mkdirat (folder.folderFd.get(), folder.stagingName.c_str(), 0700) != 0)
                throw std::runtime_error (systemError ("cannot create a staging folder in " + folder.path));

            folder.stagingFd.reset (::openat (folder.folderFd.get(), folder.stagingName.c_str(),
                                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            // Held while this installer runs: a folder nobody holds is a crash's leftover.
            if (!folder.stagingFd.isValid() || ::flock (folder.stagingFd.get(), LOCK_EX | LOCK_NB) != 0 ||
                ::mkdirat (folder.stagingFd.get(), "payload", 0700) != 0 ||
                ::mkdirat (folder.stagingFd.get(), "replaced", 0700) != 0)
                throw std::runtime_error (systemError ("cannot prepare the staging folder"));

            folder.payloadFd.reset (
                ::openat (folder.stagingFd.get(), "payload", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            folder.replacedFd.reset (
                ::openat (folder.stagingFd.get(), "replaced", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (!folder.payloadFd.isValid() || !folder.replacedFd.isValid())
                throw std::runtime_error (systemError ("cannot prepare the staging folder"));

            // push_back may move the earlier Folder objects, so a returned reference is valid only
            // until the next call to prepare.
            folders.push_back (std::move (folder));
            return folders.back();
        }

        /** Opens the install folder under the target, creating what is missing (0755), never
            through a symbolic link.
        */
        UniqueFd openCreating (const std::string& relativePath)
        {
            // Starts from a new descriptor of the target and goes one component at a time, so each
            // step is resolved relative to the folder opened just before it.
            UniqueFd current (::openat (targetFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));

            for (const auto& part : PayloadRules::components (relativePath))
            {
                // With O_NOFOLLOW, a component that is a symlink makes the open fail instead of
                // being followed; only ENOENT leads to creating the folder.
                UniqueFd next (::openat (current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                if (!next.isValid() && errno == ENOENT)
                {
                    if (::mkdirat (current.get(), part.c_str(), 0755) != 0)
                        throw std::runtime_error (systemError ("cannot create " + relativePath));

                    // Stores a duplicate descriptor of the parent together with the name, in
                    // creation order, so that cleanUp can remove the folder after a failure.
                    created.emplace_back (UniqueFd (::dup (current.get())), part);
                    next.reset (
                        ::openat (current.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                }

                if (!next.isValid())
                    throw std::runtime_error (systemError ("refused " + relativePath + " in the target"));

                current = std::move (next);
            }

            return current;
        }

        int targetFd;
        bool forUser;
        std::string suffix;
        std::vector<Folder> folders;
        std::vector<std::pair<UniqueFd, std::string>> created;
    };

    /** Extracts the payload, from the target as working folder, into the staging folders. */
    void extractHere (const PackageFile& package, StagedInstall& staging, const std::vector<std::string>& vendorFolders)
    {
        PayloadRules rules (vendorFolders);
        PayloadStream stream (package.getDescriptor(), package.getPayloadSize());

        ArchivePtr reader (archive_read_new());
        ArchivePtr writer (archive_write_disk_new());

        if (reader == nullptr || writer == nullptr)
            throw std::runtime_error ("out of memory");

        // Any compression filter libarchive supports is accepted, but tar is the only archive
        // format.
        archive_read_support_filter_all (reader.get());
        archive_read_support_format_tar (reader.get());

        archive_write_disk_set_options (writer.get(),
                                        ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                            ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS);

        // There are no open or close callbacks, because the stream lives on this function's stack
        // until the reader is closed.
        if (archive_read_open (reader.get(), &stream, nullptr, readPayload, nullptr) != ARCHIVE_OK)
            throw std::runtime_error (archiveError (reader.get(), "the payload is not a tar archive"));

        for (;;)
        {
            archive_entry* entry = nullptr;
            const int status = archive_read_next_header (reader.get(), &entry);

            if (status == ARCHIVE_EOF)
                break;

            // A warning is a failure too: it means something was not as the archive says.
            if (status != ARCHIVE_OK)
                throw std::runtime_error (archiveError (reader.get(), "cannot read the payload"));

            checkEntry (entry, rules);

            const std::string path = archive_entry_pathname (entry) != nullptr ? archive_entry_pathname (entry) : "";
            // placeOf splits a path into an install-folder index and the rest below it. An entry
            // without a place is a folder on the way to the install folders, such as usr/local,
            // which admit has already accepted.
            const auto place = PayloadRules::placeOf (path);

            // The folders on the way to the install folders exist already, or are made for them.
            if (!place.has_value())
                continue;

            // The path is rewritten only after checkEntry, so PayloadRules judges the payload path
            // and not the staging path.
            archive_entry_set_pathname (entry, staging.stagedPath (place->folder, place->rest).c_str());

            // A hard-link target is a payload path too, so it needs the same rewriting; otherwise
            // it would name a path outside the staging tree.
            if (const char* link = archive_entry_hardlink (entry))
            {
                const auto linked = PayloadRules::placeOf (link);

                if (!linked.has_value())
                    throw std::runtime_error ("refused " + path + ": its hard link leads out of the install folders");

                archive_entry_set_hardlink (entry, staging.stagedPath (linked->folder, linked->rest).c_str());
            }

            // The writer's secure flags act here: a staged path through a symlink, with "..", or
            // absolute is refused at this point.
            if (archive_write_header (writer.get(), entry) != ARCHIVE_OK)
                throw std::runtime_error (archiveError (writer.get(), "refused " + path));

            for (;;)
            {
                const void* block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                // Copies the entry's data blocks, each written at its own offset, until the reader
                // reports the end of the entry.
                const int r = archive_read_data_block (reader.get(), &block, &size, &offset);

                if (r == ARCHIVE_EOF)
                    break;

                if (r != ARCHIVE_OK)
                    throw std::runtime_error (archiveError (reader.get(), "cannot read " + path));

                if (archive_write_data_block (writer.get(), block, size, offset) != ARCHIVE_OK)
                    throw std::runtime_error (archiveError (writer.get(), "cannot write " + path));
            }

            if (archive_write_finish_entry (writer.get()) != ARCHIVE_OK)
                throw std::runtime_error (archiveError (writer.get(), "cannot finish " + path));
        }

        // The disk writer sets some folder metadata, such as modes and times, only when it is
        // closed, so a failure here also fails the extraction.
        if (archive_write_close (writer.get()) != ARCHIVE_OK)
            throw std::runtime_error (archiveError (writer.get(), "cannot finish the payload"));

        if (archive_read_close (reader.get()) != ARCHIVE_OK)
            throw std::runtime_error (archiveError (reader.get(), "cannot read the payload"));

        rules.checkLinks();
    }

    /** Moves the staged tree into the target and remembers every rename, so that it can undo them. */
    class Merge
    {
    public:
        // backupFolder is the staging folder's replaced folder. placedEntries is the extractor's
        // own list, which all the Merges of one run fill in turn.
        Merge (int backupFolder, std::vector<PayloadExtractor::Placed>& placedEntries)
            : backupFd (backupFolder), placed (placedEntries)
        {
        }

        // Compares one staged folder with its counterpart in place. A name that is new is renamed
        // into place whole, and a folder that already exists is entered recursively. Any other
        // existing entry is first moved into the backup folder under a number, then replaced.
        void folder (int fromFd, int toFd, const std::string& relativePath)
        {
            for (const auto& name : StagingFolders::listFolder (fromFd))
            {
                const auto path = relativePath.empty() ? name : relativePath + "/" + name;

                struct stat staged
                {
                };
                if (::fstatat (fromFd, name.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0)
                    throw std::runtime_error (systemError ("cannot read staged " + path));

                struct stat existing
                {
                };
                const bool exists = ::fstatat (toFd, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;

                // errno is read only when fstatat failed; any error other than ENOENT stops the
                // merge.
                if (!exists && errno != ENOENT)
                    throw std::runtime_error (systemError ("cannot examine " + path));

                if (!exists)
                {
                    note (fromFd, name, staged, path);
                    move (fromFd, name, toFd, name);
                }
                else if (S_ISDIR (staged.st_mode))
                {
                    if (!S_ISDIR (existing.st_mode))
                        throw std::runtime_error ("refused " + path + ": it exists and is not a folder");

                    // Both descriptors stay open in openFolders as long as the Merge exists,
                    // because the Move records for renames inside these folders keep the raw
                    // numbers for rollBack.
                    const int from =
                        keep (::openat (fromFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                    const int to =
                        keep (::openat (toFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

                    if (from < 0 || to < 0)
                        throw std::runtime_error (systemError ("cannot open " + path));

                    placed.push_back ({ PayloadExtractor::Placed::Kind::existingFolder, path });
                    folder (from, to, path);
                }
                else
                {
                    if (S_ISDIR (existing.st_mode))
                        throw std::runtime_error ("refused " + path + ": a folder is in the way");

                    note (fromFd, name, staged, path);
                    // A counter names the backups 0, 1, 2 and so on, so names never clash in the
                    // flat replaced folder, where RENAME_NOREPLACE would otherwise fail.
                    move (toFd, name, backupFd, std::to_string (backupCount++));
                    move (fromFd, name, toFd, name);
                }
            }
        }

        /** Undoes every move, newest first. */
        void rollBack() noexcept
        {
            // Undoing newest first brings replaced entries back: the new entry leaves its place
            // before the backup is renamed into it.
            for (auto it = moves.rbegin(); it != moves.rend(); ++it)
                (void) ::renameat (it->toFd, it->toName.c_str(), it->fromFd, it->fromName.c_str());

            moves.clear();
        }

    private:
        struct Move
        {
            int fromFd;
            std::string fromName;
            int toFd;
            std::string toName;
        };

        /** Records a staged entry about to be moved into place, with all a new folder holds. */
        void note (int fromFd, const std::string& name, const struct stat& staged, const std::string& path)
        {
            using Kind = PayloadExtractor::Placed::Kind;

            // A new folder is recorded before its contents, recursively, so placed lists parents
            // first. note runs before the move, while the contents can still be reached in the
            // staging folder.
            if (!S_ISDIR (staged.st_mode))
            {
                placed.push_back ({ S_ISLNK (staged.st_mode) ? Kind::symlink : Kind::file, path });
                return;
            }

            placed.push_back ({ Kind::madeFolder, path });
            const UniqueFd inside (::openat (fromFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

            if (!inside.isValid())
                throw std::runtime_error (systemError ("cannot open staged " + path));

            for (const auto& child : StagingFolders::listFolder (inside.get()))
            {
                struct stat info
                {
                };

                if (::fstatat (inside.get(), child.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                    throw std::runtime_error (systemError ("cannot read staged " + path + "/" + child));

                note (inside.get(), child, info, path + "/" + child);
            }
        }

        int keep (int fd)
        {
            if (fd >= 0)
                openFolders.emplace_back (fd);

            return fd;
        }

        void move (int fromFd, const std::string& fromName, int toFd, const std::string& toName)
        {
            // RENAME_NOREPLACE makes the rename fail instead of overwriting anything that appeared
            // at the destination after the fstatat check.
            if (::renameat2 (fromFd, fromName.c_str(), toFd, toName.c_str(), RENAME_NOREPLACE) != 0)
                throw std::runtime_error (systemError ("cannot move " + fromName + " into place"));

            // A move is recorded only after the rename succeeds, so rollBack never reverses a
            // rename that did not happen.
            moves.push_back ({ fromFd, fromName, toFd, toName });
        }

        int backupFd;
        std::vector<PayloadExtractor::Placed>& placed;
        int backupCount = 0;
        std::vector<UniqueFd> openFolders;
        std::vector<Move> moves;
    };

    /** Restores the working folder when the extraction ends, however it ends. */
    struct WorkingFolderGuard
    {
        // O_PATH is enough for fchdir and needs no read permission on the folder.
        UniqueFd previous { ::open (".", O_PATH | O_DIRECTORY | O_CLOEXEC) };

        ~WorkingFolderGuard()
        {
            // Nothing is left to do when it fails; a (void) cast does not quiet glibc's fortified
            // declaration, which insists that the result be used.
            if (previous.isValid())
            {
                [[maybe_unused]] const auto restored = ::fchdir (previous.get());
            }
        }
    };
} // namespace

PayloadExtractor::PayloadExtractor (std::string targetFolder) : target (std::move (targetFolder)) {}

PayloadExtractor::PayloadExtractor (std::string targetFolder, Options optionsToUse)
    : target (std::move (targetFolder)), options (std::move (optionsToUse))
{
}

bool PayloadExtractor::extract (const PackageFile& package, std::string& error)
{
    // A package that is not ready is refused with its own error before the target is opened.
    if (package.getState() != PackageFile::State::ready)
    {
        error = package.getError();
        return false;
    }

    UniqueFd targetFd (::open (target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    if (!targetFd.isValid())
    {
        error = systemError ("cannot open the target " + target);
        return false;
    }

    // What an installer that was killed left behind goes first.
    (void) StagingFolders::removeLeftovers (targetFd.get(), options.forUser);

    StagedInstall staging (targetFd.get(), options.forUser);
    std::vector<std::unique_ptr<Merge>> merges;
    // placed is cleared here and again on failure, so it only ever holds the result of a
    // successful call.
    placed.clear();

    try
    {
        {
            // The guard's scope ends before merging, so the working folder is restored as soon as
            // extraction finishes or throws.
            WorkingFolderGuard guard;

            // libarchive's disk writer resolves the rewritten relative paths from the working
            // folder, so the process first changes into the target.
            if (!guard.previous.isValid() || ::fchdir (targetFd.get()) != 0)
                throw std::runtime_error (systemError ("cannot enter the target"));

            extractHere (package, staging, options.vendorFolders);
        }

        try
        {
            for (auto& folder : staging.getFolders())
            {
                // Each Merge is kept in merges, so every one can be rolled back, including one
                // that throws partway through.
                merges.push_back (std::make_unique<Merge> (folder.replacedFd.get(), placed));
                merges.back()->folder (folder.payloadFd.get(), folder.folderFd.get(), folder.path);
            }
        }
        catch (...)
        {
            // Rolls back the newest merge first, then rethrows so the outer handler reports the
            // error and cleans up.
            for (auto it = merges.rbegin(); it != merges.rend(); ++it)
                (*it)->rollBack();

            throw;
        }
    }
    catch (const std::exception& e)
    {
        error = e.what();
        placed.clear();
        // By this point rollBack has restored the replaced entries; cleanUp removes the staging
        // trees and the install folders that this run created.
        staging.cleanUp (true);
        return false;
    }

    // On success only the staging folders are removed; the install folders that were created stay,
    // since they now hold the payload.
    staging.cleanUp (false);
    return true;
}

} // namespace pkgtools
