#include "CallerFileAccess.h"

#include <algorithm>
#include <cstdlib>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tarvexhelper
{

namespace
{
    bool setThreadGroups (const std::vector<gid_t>& groups)
    {
        return ::syscall (SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
    }

    /** setfsuid and setfsgid answer the previous value whatever happens: read back to know. */
    bool fsuidIs (uid_t uid)
    {
        return (uid_t)::setfsuid ((uid_t) -1) == uid;
    }

    bool fsgidIs (gid_t gid)
    {
        return (gid_t)::setfsgid ((gid_t) -1) == gid;
    }
} // namespace

CallerFileAccess::CallerFileAccess (const PeerIdentity& caller)
{
    if (::geteuid() != 0)
    {
        active = caller.uid == ::geteuid();
        return;
    }

    const int count = ::getgroups (0, nullptr);
    ownGroups.resize ((std::size_t) std::max (count, 0));

    if (count < 0 || ::getgroups (count, ownGroups.data()) != count)
        return;

    changed = true;
    (void) ::setfsgid (caller.gid);
    (void) ::setfsuid (caller.uid);
    active = setThreadGroups (caller.groups) && fsgidIs (caller.gid) && fsuidIs (caller.uid);
}

CallerFileAccess::~CallerFileAccess()
{
    if (!changed)
        return;

    (void) ::setfsuid (0);
    (void) ::setfsgid (::getegid());

    if (setThreadGroups (ownGroups) && fsuidIs (0) && fsgidIs (::getegid()))
        return;

    // A thread that cannot be itself again must not serve anyone else.
    std::abort();
}

} // namespace tarvexhelper
