#pragma once

#include <cstddef>
#include <string>

namespace tarvexhelper
{

/** The helper's places and limits. Fixed at start from the command line; nothing a client
    sends changes them. Every place is under root, which is empty for the real system and a
    folder for tests and the demo (--root).
*/
struct HelperConfig
{
    std::string root;

    std::string socketFolder() const { return root + "/run"; }
    std::string socketPath() const { return socketFolder() + "/com.tarvex.tarvexhelper.sock"; }
    std::string pkgutilPath() const { return root + "/usr/local/libexec/tarvex/tarvex-pkgutil"; }
    std::string installerPath() const { return root + "/usr/local/libexec/tarvex/tarvex-installer"; }
    std::string installTarget() const { return root.empty() ? std::string ("/") : root; }

    /** Root-only folder holding the helper's copies of the packages it checks. */
    std::string packageFolder() const { return root + "/var/lib/com.tarvex.tarvexhelper"; }

    /** Root-only folder, inside the package folder, holding a receipt for each installed product. */
    std::string receiptFolder() const { return packageFolder() + "/receipts"; }

    /** A user's home as the helper sees it, from the home in the user database. */
    std::string homeFolder (const std::string& passwdHome) const { return root + passwdHome; }

    std::size_t maxRequestLine = 64 * 1024;

    /** Connections one user may hold; every user unknown to the user database counts as one
        user, so that the many ids of a user namespace do not each get a share.
    */
    int maxConnectionsPerUser = 64;
    int maxConnections = 512;

    /** A connection that sends no complete request, or does not take a reply, for this long ends.
        A socket-activated helper that serves no connection for this long exits.
    */
    int idleTimeoutSeconds = 60;

    /** How long the copy of a client's package may take (with the wait for the client's turn):
        a file that reads slowly, or never, holds nothing beyond it.
    */
    int copyTimeoutSeconds = 600;

    /** The largest package the helper copies, and the free space a copy must leave on its disk;
        a copy may also take at most half of the free space.
    */
    unsigned long long maxPackageBytes = 16ull << 30;
    unsigned long long keepFreeBytes = 256ull << 20;
};

} // namespace tarvexhelper
