#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tarvexhelper
{

/** A company whose signed packages the helper installs, with its own folders in the shared data
    folder: the only folders there that its packages may write into.
*/
struct AcceptedCompany
{
    std::string name;
    std::vector<std::string> vendorFolders;
};

/** The helper's places and limits. Fixed at start from the command line; nothing a client
    sends changes them. Every place is under root, which is empty for the real system and a
    folder for tests and the demo (--root).
*/
struct HelperConfig
{
    std::string root;

    /** The accepted companies, in order: the maker's own and its partner's. The name is the whole
        company name of the signer's Developer ID Installer certificate.
    */
    static const std::vector<AcceptedCompany>& acceptedCompanies()
    {
        static const std::vector<AcceptedCompany> companies { { "Tarvex Software Ltd", { "Tarvex" } },
                                                              { "Orrin Sound Works LLC", { "Orrin Sound Works" } } };
        return companies;
    }

    std::string socketFolder() const { return root + "/run"; }
    std::string socketPath() const { return socketFolder() + "/com.tarvex.tarvexhelper.sock"; }
    /** The folder of the two package tools: the installed helper's, or (toolFolder) the one the
        program runs from when it installs for one user.
    */
    std::string toolFolder;

    std::string tools() const { return toolFolder.empty() ? root + "/usr/local/libexec/tarvex" : toolFolder; }
    std::string pkgutilPath() const { return tools() + "/tarvex-pkgutil"; }
    std::string installerPath() const { return tools() + "/tarvex-installer"; }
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
