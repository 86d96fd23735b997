#pragma once

#include <vector>

#include "PeerIdentity.h"

namespace tarvexhelper
{

/** While it lives, the calling thread opens files with a client's file-system identity: its user,
    group and supplementary groups. Every permission check of the kernel (each folder searched on
    the way, the file's own mode, ACLs) then decides as it would for the client itself.

    Only the calling thread changes (fsuid, fsgid and groups are per thread in the kernel; the
    groups are set with the raw system call, since the C library's wrapper changes every thread).
    The helper's own identity comes back when the object is destroyed.

    When the helper is not root, a client of the helper's own user needs no change, and any other
    client is refused (isActive() is false).
*/
class CallerFileAccess
{
public:
    explicit CallerFileAccess (const PeerIdentity& caller);
    ~CallerFileAccess();

    /** True when the thread now acts as the caller. */
    bool isActive() const noexcept { return active; }

    CallerFileAccess (const CallerFileAccess&) = delete;
    CallerFileAccess& operator= (const CallerFileAccess&) = delete;

private:
    bool active = false, changed = false;
    std::vector<gid_t> ownGroups;
};

} // namespace tarvexhelper
