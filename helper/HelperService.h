#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

#include "HelperConfig.h"

namespace tarvexhelper
{

/** The helper's three requests for one connected client. Every request ends in a reply
    string of the form code + "; " + message, 0 meaning success.

    A new one serves each connection; it keeps nothing between requests.
*/
class HelperService
{
public:
    /** Serves a client whose user id (from the socket's peer credentials) is peerUid. */
    HelperService (const HelperConfig& config, uid_t peerUid);

    /** Copies the package into the helper's own folder, checks the copy's signature and, if an
        accepted developer signed it, installs the copy under the install target.
    */
    std::string install (const std::optional<std::string>& packagePath) const;

    /** Gives a file or folder inside the user's support folder to that user. A client may only
        name its own user, unless it is root.
    */
    std::string fixFileOwnership (const std::optional<std::string>& path, const std::optional<std::string>& user) const;

private:
    const HelperConfig& config;
    uid_t peer;
};

} // namespace tarvexhelper
