#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/types.h>

#include "HelperConfig.h"
#include "PeerIdentity.h"

namespace tarvexhelper
{

/** The helper's requests for one connected client. Every request ends in a reply string of the
    form code + "; " + message, 0 meaning success; the receipt requests add fields beside it.

    A new one serves each connection; it keeps nothing between requests.
*/
class HelperService
{
public:
    /** Serves a client whose identity comes from the socket's peer credentials; clientSocket
        is watched so that work done only for this client stops when it hangs up (-1: none).
    */
    HelperService (const HelperConfig& config, const PeerIdentity& peer, int clientSocket = -1);

    /** Copies the package, as the client could read it, into the helper's own folder while
        hashing it, checks the copy's signature once and, if an accepted developer signed it,
        installs the copy under the install target.

        The copy runs at the client's pace, so it runs alongside everyone else's work: one copy per
        user at a time (a user's next request waits for its turn), ended at the copy deadline or
        when the client hangs up. Only the signature check and the installer run one at a time in
        the whole helper: that is all another user's install can wait for.
        A package the client cannot read, or that is not a regular file, gets "1; Invalid certificate".

        With a product id (the catalogue's), a successful install writes the product's receipt
        (InstallRecord), replacing an earlier one; without one, nothing is recorded. An id that
        is not valid (Receipt::isValidProduct) is refused before anything else.
    */
    std::string install (const std::optional<std::string>& packagePath,
                         const std::optional<std::string>& product = std::nullopt) const;

    /** Whether the product has a receipt: "0; success" with "exists", and when it exists "files",
        "bytes" and "written" (UTC, ISO 8601). The same callers may ask as may install.
    */
    nlohmann::json receipt (const std::optional<std::string>& product) const;

    /** Removes the product by its receipt (Uninstaller): "0; success" with "removed" (paths) and
        "kept" (objects with "path" and "reason"). Refused, with nothing removed, for a product
        without a receipt, with a damaged receipt, or while an install of the same product runs.
        Runs under the install lock, so it never overlaps an install or another uninstall.
    */
    nlohmann::json uninstall (const std::optional<std::string>& product) const;

    /** The install for one user, run as that user without the service: the same signature check
        and the same installer, with the user's install folders below homeFolder in place of the
        system's. Lines for the log go to the standard error; the reply is as install's.
        trustFile, when given, is the trust both tools use instead of the system's.
    */
    static std::string installForUser (const HelperConfig& config, const std::string& packagePath,
                                       const std::string& homeFolder, const std::string& trustFile);

    /** Gives a file or folder inside the user's support folder to that user. A client may only
        name its own user, unless it is root, and this is decided before the path is looked at.
        Only an entry that root or that user owns changes hands, never one with other hard links.
    */
    std::string fixFileOwnership (const std::optional<std::string>& path, const std::optional<std::string>& user) const;

    /** Removes what installs that did not end left behind: package copies no running request
        owns, and staging folders no running installer holds. Called at start, and before each
        install with no install running.
    */
    static void removeLeftovers (const HelperConfig& config);

private:
    const HelperConfig& config;
    const PeerIdentity& peer;
    int clientSocket;
};

} // namespace tarvexhelper
