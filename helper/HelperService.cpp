/*
 * Carries out one client's requests: installing a signed package, reporting and acting on product
 * receipts, and handing an entry in a user's support folder to that user. install follows a fixed
 * order. It checks the product id, marks the product as under way, waits for the user's copy turn
 * and copies and hashes the package. Then, under one process-wide lock, it clears leftovers,
 * checks the signature, runs the installer and writes the receipt. uninstall takes the same lock
 * and refuses a product still marked as under way; this file-scope state is shared by every
 * connection's thread, while installForUser runs the same check and installer without any of it.
 */
#include "HelperService.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <mutex>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CallerTurns.h"
#include "ChildProcess.h"
#include "InstallRecord.h"
#include "InstallTree.h"
#include "PackageCopy.h"
#include "PkgValidator.h"
#include "Receipt.h"
#include "ReceiptStore.h"
#include "SupportFolderPath.h"
#include "SystemLog.h"
#include "Uninstaller.h"
#include "UniqueFd.h"
#include "pkgtools/StagingFolders.h"

namespace tarvexhelper
{

namespace
{
    // Install refusals from the turn wait, the copy and the signature check all send this one
    // reply; only the log line tells them apart.
    const char* const invalidCertificate = "1; Invalid certificate";
    const char* const permissionDenied = "8; Permission denied";
    const char* const invalidProduct = "1; Invalid product id";
    const char* const installRunning = "4; An install of this product is running; nothing was removed";

    struct UserRecord
    {
        std::string name;
        uid_t uid;
        gid_t gid;
        std::string home;
    };

    template<typename Lookup>
    std::optional<UserRecord> findUser (Lookup&& lookup)
    {
        // Starts at 16384 bytes and doubles while the lookup reports ERANGE: 16384, 32768 and so
        // on up to 1048576, after which the last result stands.
        std::vector<char> buffer (16384);
        struct passwd record
        {
        };
        struct passwd* found = nullptr;

        while (lookup (&record, buffer, &found) == ERANGE && buffer.size() < (1u << 20))
            buffer.resize (buffer.size() * 2);

        // found stays null both for an unknown user and for a lookup error, so either gives
        // nullopt.
        if (found == nullptr)
            return std::nullopt;

        // A null name or home becomes an empty string instead of being copied from a null pointer.
        return UserRecord { found->pw_name != nullptr ? found->pw_name : "", found->pw_uid, found->pw_gid,
                            found->pw_dir != nullptr ? found->pw_dir : "" };
    }

    std::optional<UserRecord> userNamed (const std::string& name)
    {
        // c_str() would cut a name at an embedded NUL and could match a different user, so such a
        // name matches none.
        if (name.find ('\0') != std::string::npos)
            return std::nullopt;

        return findUser ([&name] (passwd* record, std::vector<char>& buffer, passwd** found)
                         { return ::getpwnam_r (name.c_str(), record, buffer.data(), buffer.size(), found); });
    }

    std::optional<UserRecord> userWithId (uid_t uid)
    {
        return findUser ([uid] (passwd* record, std::vector<char>& buffer, passwd** found)
                         { return ::getpwuid_r (uid, record, buffer.data(), buffer.size(), found); });
    }

    /** The installer's arguments that name the signer's own folders in the shared data folder. */
    void addVendorFolders (std::vector<std::string>& arguments, const AcceptedCompany& company)
    {
        // Each folder becomes a flag pair; folders {"A","B"} add --vendor-folder A --vendor-folder
        // B.
        for (const auto& folder : company.vendorFolders)
            arguments.insert (arguments.end(), { "--vendor-folder", folder });
    }

    /** Held by the one signature check and installer run at a time; the others wait their turn. */
    std::mutex installLock;

    /** The products whose install requests are under way, from their arrival to their reply: an
        uninstall of one of them is refused rather than made to wait for a copy at a client's pace.
    */
    std::mutex installingLock;
    // A count rather than a flag: two overlapping installs of one product each add one, and the
    // entry goes only when the last of them ends.
    std::map<std::string, int> installing; ///< Guarded by installingLock.

    class InstallingProduct
    {
    public:
        // Without a product id nothing is marked, so such an install never blocks an uninstall.
        explicit InstallingProduct (std::optional<std::string> p) : product (std::move (p))
        {
            if (product.has_value())
            {
                const std::lock_guard<std::mutex> guard (installingLock);
                ++installing[*product];
            }
        }

        ~InstallingProduct()
        {
            if (product.has_value())
            {
                const std::lock_guard<std::mutex> guard (installingLock);

                if (--installing[*product] <= 0)
                    installing.erase (*product);
            }
        }

        static bool isInstalling (const std::string& product)
        {
            const std::lock_guard<std::mutex> guard (installingLock);
            return installing.count (product) != 0;
        }

        // A copy would decrement the same product's count a second time.
        InstallingProduct (const InstallingProduct&) = delete;
        InstallingProduct& operator= (const InstallingProduct&) = delete;

    private:
        std::optional<std::string> product;
    };

    /** Removes a file when it goes out of scope. */
    struct RemovedAtEnd
    {
        std::string path;
        ~RemovedAtEnd()
        {
            // An empty path means no file was planned, so nothing is unlinked.
            if (!path.empty())
                (void) ::unlink (path.c_str());
        }
    };

    /** Each user's one copy at a time. Never destroyed: a reader's reaper may outlive main(). */
    CallerTurns& callerTurns()
    {
        static auto* turns = new CallerTurns();
        return *turns;
    }
} // namespace

void HelperService::removeLeftovers (const HelperConfig& config)
{
    PackageCopy::removeLeftovers (config.packageFolder());
    const UniqueFd target (::open (config.installTarget().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));

    // The sweep works inside the opened install target; if the target cannot be opened, the sweep
    // is skipped and nothing is logged.
    if (const auto removed = target.isValid() ? pkgtools::StagingFolders::removeLeftovers (target.get()) : 0;
        removed > 0)
        SystemLog::write ("removed " + std::to_string (removed) +
                          " staging folders left by an install that did not end");
}

HelperService::HelperService (const HelperConfig& c, const PeerIdentity& p, int socket)
    : config (c), peer (p), clientSocket (socket)
{
}

std::string HelperService::install (const std::optional<std::string>& packagePath,
                                    const std::optional<std::string>& product) const
{
    // Holds the peer's description, used only in log lines.
    const auto uid = peer.describe();

    if (product.has_value() && !Receipt::isValidProduct (*product))
    {
        SystemLog::write ("install for " + uid + " refused: invalid product id");
        return invalidProduct;
    }

    // Marked before the turn wait and the copy, so an uninstall that arrives while this request is
    // still waiting is already refused.
    const InstallingProduct underWay (product);
    // One deadline covers both the wait for the turn and the copy itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (config.copyTimeoutSeconds);

    // Held until this request's copy is gone, so a user has one copy on the disk at a time.
    auto turn = callerTurns().wait (peer.accountKey(), deadline);

    if (!turn)
    {
        SystemLog::write ("install for " + uid + " refused: its previous request did not end in time");
        return invalidCertificate;
    }

    // An absent path is passed on as an empty string; the client socket lets the copy stop when
    // the client hangs up.
    const PackageCopy copy (config.packageFolder(), packagePath.value_or (std::string()), peer,
                            { config.maxPackageBytes, config.keepFreeBytes, deadline, clientSocket }, std::move (turn));

    if (!copy.isValid())
    {
        SystemLog::write ("install for " + uid + " refused: " + copy.getError());
        return invalidCertificate;
    }

    // Taken only after the copy, so a slow client's copy never delays other users; it is held
    // until the reply, through the installer run and the receipt write.
    const std::lock_guard<std::mutex> oneAtATime (installLock);

    // No install runs now: what a crash left of one goes before the next starts.
    removeLeftovers (config);

    const AcceptedCompany* company = nullptr;
    std::string signer;

    // Runs on the helper's own copy with the hash taken while copying, and yields the accepted
    // company and signer used below; company is read only after this check succeeds.
    if (!PkgValidator (config.pkgutilPath())
             .checkFingerprint (copy.getPath(), copy.getPayloadSha256(), &company, &signer))
    {
        SystemLog::write ("install for " + uid + " refused: the package is not signed by an accepted developer");
        return invalidCertificate;
    }

    const ReceiptStore receipts (config.receiptFolder());
    std::string receiptError;
    // A record path exists only when a product id was given and its receipt folder exists or can
    // be made. Otherwise the path is empty, the installer gets no --record and the install goes
    // ahead without a receipt. The temporary file is unlinked whenever install returns.
    const RemovedAtEnd record { product.has_value() && receipts.ensureFolder (receiptError) ? receipts.temporaryPath()
                                                                                            : std::string() };

    if (product.has_value() && record.path.empty())
        SystemLog::write ("no receipt for the install for " + uid + ": " + receiptError);

    std::vector<std::string> arguments { config.installerPath(), "-target",          config.installTarget(), "-pkg",
                                         copy.getPath(),         "--payload-sha256", copy.getPayloadSha256() };
    addVendorFolders (arguments, *company);

    if (!record.path.empty())
        arguments.insert (arguments.end(), { "--record", record.path });

    // Standard error is merged, so a failure reply carries the installer's messages too.
    const auto outcome = ChildProcess::run (arguments, true);

    if (!outcome.started)
    {
        SystemLog::write ("install for " + uid + " failed: " + outcome.error);
        // An installer that never started reports 127 with the reason from ChildProcess.
        return "127; " + outcome.error;
    }

    if (outcome.exitStatus == 0)
    {
        SystemLog::write ("install for " + uid + " succeeded");
        std::string error;

        // A failed receipt write is only logged; the install still reports success.
        if (!record.path.empty() && !InstallRecord (InstallTree (config.installTarget()), receipts)
                                         .writeReceipt (*product, signer, record.path, error))
            SystemLog::write ("no receipt for the install for " + uid + ": " + error);

        return "0; success";
    }

    SystemLog::write ("install for " + uid + " failed with status " + std::to_string (outcome.exitStatus));
    // Gives the installer's exit status and merged output, as in "2; <output>"; a killed installer
    // reports 128 plus the signal number.
    return std::to_string (outcome.exitStatus) + "; " + outcome.output;
}

nlohmann::json HelperService::receipt (const std::optional<std::string>& product) const
{
    // A missing id is refused the same way as a malformed one.
    if (!product.has_value() || !Receipt::isValidProduct (*product))
        return { { "reply", invalidProduct } };

    // Receipts are replaced by renames: reading one needs no lock.
    const auto loaded = ReceiptStore (config.receiptFolder()).load (*product);

    switch (loaded.state)
    {
        case ReceiptStore::Loaded::State::missing:
            return { { "reply", "0; success" }, { "exists", false } };

        case ReceiptStore::Loaded::State::present:
            return { { "reply", "0; success" },
                     { "exists", true },
                     { "files", loaded.receipt.fileCount() },
                     { "bytes", loaded.receipt.totalBytes() },
                     { "written", loaded.receipt.written } };

        case ReceiptStore::Loaded::State::damaged:
            return { { "reply", "3; The receipt of this product is damaged (" + loaded.error + ")" },
                     { "exists", true } };

        case ReceiptStore::Loaded::State::unreadable:
            // unreadable leaves the switch for the final return, which also catches any value
            // outside the four cases.
            break;
    }

    return { { "reply", "5; The receipt of this product cannot be read (" + loaded.error + ")" } };
}

nlohmann::json HelperService::uninstall (const std::optional<std::string>& product) const
{
    const auto uid = peer.describe();

    if (!product.has_value() || !Receipt::isValidProduct (*product))
        return { { "reply", invalidProduct } };

    // The lock comes before the under-way check, so no installer runs while files are removed; an
    // install still waiting or copying shows up through the map instead.
    const std::lock_guard<std::mutex> oneAtATime (installLock);

    if (InstallingProduct::isInstalling (*product))
    {
        SystemLog::write ("uninstall for " + uid + " refused: an install of the product is running");
        return { { "reply", installRunning } };
    }

    const InstallTree tree (config.installTarget());
    const ReceiptStore receipts (config.receiptFolder());
    const auto outcome = Uninstaller (tree, receipts).uninstall (*product);

    nlohmann::json kept = nlohmann::json::array();

    for (const auto& [path, reason] : outcome.kept)
        kept.push_back ({ { "path", path }, { "reason", reason } });

    SystemLog::write ("uninstall for " + uid + ": " + outcome.reply + ", " + std::to_string (outcome.removed.size()) +
                      " removed, " + std::to_string (outcome.kept.size()) + " kept");

    // The removed and kept lists are sent only on success; a refusal carries the reply alone.
    if (outcome.reply != "0; success")
        return { { "reply", outcome.reply } };

    return { { "reply", outcome.reply }, { "removed", outcome.removed }, { "kept", std::move (kept) } };
}

std::string HelperService::installForUser (const HelperConfig& config, const std::string& packagePath,
                                           const std::string& homeFolder, const std::string& trustFile)
{
    // Log lines go to standard error, since this path runs without the service's log.
    const auto log = [] (const std::string& line) { std::cerr << line << "\n"; };
    const AcceptedCompany* company = nullptr;

    // No payload hash is passed, since nothing was copied and hashed here, and the signer name is
    // not asked for.
    if (!PkgValidator (config.pkgutilPath(), log, trustFile).checkFingerprint (packagePath, {}, &company))
    {
        log ("install for the user refused: the package is not signed by an accepted developer");
        return invalidCertificate;
    }

    // The target is the user's home folder, and --folders user selects the user's install folders
    // in place of the system's.
    auto arguments = std::vector<std::string> {
        config.installerPath(), "-target", homeFolder, "-pkg", packagePath, "--folders", "user"
    };

    if (!trustFile.empty())
        arguments.insert (arguments.end(), { "--trust", trustFile });

    addVendorFolders (arguments, *company);
    const auto outcome = ChildProcess::run (arguments, true);

    // As in install, a start failure gives 127 and a failed run gives its status and output.
    if (!outcome.started)
        return "127; " + outcome.error;

    if (outcome.exitStatus == 0)
        return "0; success";

    return std::to_string (outcome.exitStatus) + "; " + outcome.output;
}

std::string HelperService::fixFileOwnership (const std::optional<std::string>& path,
                                             const std::optional<std::string>& user) const
{
    // The checks run in this order, so a request missing both fields reports the path first.
    if (!path.has_value() || path->empty())
        return "1; Invalid file path";

    if (!user.has_value() || user->empty())
        return "2; Invalid username";

    // A path without this name anywhere in it is refused before any user is looked up.
    if (path->find ("Tarvex") == std::string::npos)
        return "3; Path not in allowed list";

    const auto requester = peer.describe();

    // The caller is judged first, by name, so that neither the file system nor the user database
    // tells a refused caller anything.
    if (peer.uid != 0)
    {
        // Root may name any user; any other caller must name the user its own uid maps to, and a
        // uid with no user record is refused.
        const auto own = userWithId (peer.uid);

        if (!own.has_value() || own->name != *user)
        {
            SystemLog::write ("fixFileOwnership refused for " + requester + ": it named another user");
            return permissionDenied;
        }
    }

    const auto record = userNamed (*user);

    if (!record.has_value())
        return "5; User not found";

    std::string why;
    bool missing = false;
    // The path is resolved inside the named user's home as the helper sees it, under root; an
    // entry that does not exist is reported apart from a refusal.
    const auto target = SupportFolderPath::open (*path, config.homeFolder (record->home), why, missing);

    if (missing)
        return "4; File or folder does not exist";

    if (!target.isValid())
    {
        SystemLog::write ("fixFileOwnership refused for " + requester + " on " + *path + ": " + why);
        return permissionDenied;
    }

    struct stat info
    {
    };

    // The repair is for what installers left to root; a file of anyone else stays theirs, even when
    // it was moved into the support folder.
    if (::fstat (target.get(), &info) != 0 || (info.st_uid != 0 && info.st_uid != record->uid))
    {
        SystemLog::write ("fixFileOwnership refused for " + requester + " on " + *path + ": it belongs to uid " +
                          std::to_string (info.st_uid));
        return permissionDenied;
    }

    // A directory always has several links, so only non-directories are held to a single link; a
    // second link could name the same file elsewhere, whose owner would change too.
    if (!S_ISDIR (info.st_mode) && info.st_nlink > 1)
    {
        SystemLog::write ("fixFileOwnership refused for " + requester + " on " + *path + ": it has other hard links");
        return permissionDenied;
    }

    // With AT_EMPTY_PATH and "", the opened and checked entry itself changes owner, not whatever a
    // path names now; AT_SYMLINK_NOFOLLOW keeps a symbolic link from handing over its target.
    if (::fchownat (target.get(), "", record->uid, record->gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
    {
        const std::string error = std::strerror (errno);
        SystemLog::write ("fixFileOwnership for " + requester + " on " + *path + " failed: " + error);
        // The system's error text goes into both the log and the reply.
        return "7; chown failed: " + error;
    }

    SystemLog::write ("fixFileOwnership for " + requester + ": " + *path + " now belongs to " + *user);
    return "0; File ownership fixed successfully";
}

} // namespace tarvexhelper
