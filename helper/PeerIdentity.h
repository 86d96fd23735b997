#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace tarvexhelper
{

/** Who is at the other end of a client socket, as the kernel tells it (SO_PEERCRED and
    SO_PEERGROUPS): never anything the client says about itself.
*/
struct PeerIdentity
{
    uid_t uid = (uid_t) -1;
    gid_t gid = (gid_t) -1;
    pid_t pid = 0;

    /** The supplementary groups; empty when the kernel could not say, which only ever grants less. */
    std::vector<gid_t> groups;

    /** The peer's credentials; false when the kernel does not give them. */
    static bool of (int socket, PeerIdentity& identity);

    /** The key the helper counts this peer's connections and copies under: the uid, or one key
        (-1) shared by every user unknown to the user database, so that the many ids of a user
        namespace do not each get a share.
    */
    long long accountKey() const;

    /** "uid N", for the log. */
    std::string describe() const { return "uid " + std::to_string (uid); }
};

} // namespace tarvexhelper
