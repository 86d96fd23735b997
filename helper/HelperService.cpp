#include "HelperService.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ChildProcess.h"
#include "PackageCopy.h"
#include "PkgValidator.h"
#include "SupportFolderPath.h"
#include "SystemLog.h"

namespace tarvexhelper
{

namespace
{
    const char* const invalidCertificate = "1; Invalid certificate";
    const char* const permissionDenied = "8; Permission denied";

    struct UserRecord
    {
        uid_t uid;
        gid_t gid;
        std::string home;
    };

    std::optional<UserRecord> findUser (const std::string& name)
    {
        if (name.find ('\0') != std::string::npos)
            return std::nullopt;

        std::vector<char> buffer (16384);
        struct passwd record
        {
        };
        struct passwd* found = nullptr;

        while (::getpwnam_r (name.c_str(), &record, buffer.data(), buffer.size(), &found) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize (buffer.size() * 2);

        if (found == nullptr)
            return std::nullopt;

        return UserRecord { found->pw_uid, found->pw_gid, found->pw_dir != nullptr ? found->pw_dir : "" };
    }
} // namespace

HelperService::HelperService (const HelperConfig& c, uid_t peerUid) : config (c), peer (peerUid) {}

std::string HelperService::install (const std::optional<std::string>& packagePath) const
{
    const auto uid = std::to_string (peer);
    const PackageCopy copy (config.packageFolder(), packagePath.value_or (std::string()));

    if (!copy.isValid())
    {
        SystemLog::write ("install for uid " + uid + " refused: " + copy.getError());
        return invalidCertificate;
    }

    if (!PkgValidator (config.pkgutilPath()).checkFingerprint (copy.getPath()))
    {
        SystemLog::write ("install for uid " + uid + " refused: the package is not signed by an accepted developer");
        return invalidCertificate;
    }

    const auto outcome =
        ChildProcess::run ({ config.installerPath(), "-target", config.installTarget(), "-pkg", copy.getPath() }, true);

    if (!outcome.started)
    {
        SystemLog::write ("install for uid " + uid + " failed: " + outcome.error);
        return "127; " + outcome.error;
    }

    if (outcome.exitStatus == 0)
    {
        SystemLog::write ("install for uid " + uid + " succeeded");
        return "0; success";
    }

    SystemLog::write ("install for uid " + uid + " failed with status " + std::to_string (outcome.exitStatus));
    return std::to_string (outcome.exitStatus) + "; " + outcome.output;
}

std::string HelperService::fixFileOwnership (const std::optional<std::string>& path,
                                             const std::optional<std::string>& user) const
{
    if (!path.has_value() || path->empty())
        return "1; Invalid file path";

    if (!user.has_value() || user->empty())
        return "2; Invalid username";

    if (path->find ("Tarvex") == std::string::npos)
        return "3; Path not in allowed list";

    struct stat info
    {
    };

    if (path->find ('\0') != std::string::npos || ::stat (path->c_str(), &info) != 0)
        return "4; File or folder does not exist";

    const auto record = findUser (*user);

    if (!record.has_value())
        return "5; User not found";

    const auto requester = "uid " + std::to_string (peer);

    if (peer != 0 && peer != record->uid)
    {
        SystemLog::write ("fixFileOwnership refused for " + requester + ": it named another user, " + *user);
        return permissionDenied;
    }

    std::string why;
    const auto target = SupportFolderPath::open (*path, config.homeFolder (record->home), why);

    if (!target.isValid())
    {
        SystemLog::write ("fixFileOwnership refused for " + requester + " on " + *path + ": " + why);
        return permissionDenied;
    }

    if (::fchownat (target.get(), "", record->uid, record->gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW) != 0)
    {
        const std::string error = std::strerror (errno);
        SystemLog::write ("fixFileOwnership for " + requester + " on " + *path + " failed: " + error);
        return "7; chown failed: " + error;
    }

    SystemLog::write ("fixFileOwnership for " + requester + ": " + *path + " now belongs to " + *user);
    return "0; File ownership fixed successfully";
}

} // namespace tarvexhelper
