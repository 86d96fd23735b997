/*
 * Reads a client socket's credentials from the kernel, then its supplementary groups, retrying
 * once with the buffer size the kernel asks for. It also maps a uid to the counting key through
 * the user database.
 */
#include "PeerIdentity.h"

#include <cerrno>

#include <pwd.h>

#include <sys/socket.h>

namespace tarvexhelper
{

bool PeerIdentity::of (int socket, PeerIdentity& identity)
{
    ucred credentials {};
    socklen_t length = sizeof (credentials);

    if (::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || length != sizeof (credentials))
        return false;

    identity.uid = credentials.uid;
    identity.gid = credentials.gid;
    identity.pid = credentials.pid;
    identity.groups.clear();

    // The kernel reports at most NGROUPS_MAX (65536) groups; ask again once with the size it wants.
    std::vector<gid_t> groups (64);
    socklen_t size = (socklen_t) (groups.size() * sizeof (gid_t));

    // On ERANGE the kernel has put the size it needs in size, and the retry is made only for up to
    // 65536 groups.
    if (::getsockopt (socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0 && errno == ERANGE &&
        size <= 65536 * sizeof (gid_t))
    {
        groups.resize (size / sizeof (gid_t));
        size = (socklen_t) (groups.size() * sizeof (gid_t));

        if (::getsockopt (socket, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &size) != 0)
            size = 0;
    }
    else if (size > groups.size() * sizeof (gid_t))
    {
        size = 0;
    }

    groups.resize (size / sizeof (gid_t));
    identity.groups = std::move (groups);
    return true;
}

long long PeerIdentity::accountKey() const
{
    std::vector<char> buffer (16384);
    passwd record {};
    passwd* found = nullptr;

    // Doubles the buffer while the lookup reports ERANGE, stopping at 1 MiB; a uid with no record
    // leaves found null, which gives -1.
    while (::getpwuid_r (uid, &record, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize (buffer.size() * 2);

    return found != nullptr ? (long long) uid : -1;
}

} // namespace tarvexhelper
