#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>

#include <sys/types.h>

#include "HelperConfig.h"
#include "UniqueFd.h"

namespace tarvexhelper
{

/** Listens on the helper's Unix socket and gives every accepted client its own thread.

    A client is identified by its peer credentials (SO_PEERCRED); a connection whose credentials
    cannot be read is refused, and so is one beyond the per-user or total connection cap. Users
    unknown to the user database share one per-user share between them.

    The socket is either made here, in a folder owned by the helper's user and writable by no one
    else, or handed over by systemd (socket activation). A socket-activated helper exits once it
    has served no connection for the idle deadline; systemd starts it again at the next client.
*/
class ServiceDelegate
{
public:
    explicit ServiceDelegate (HelperConfig config);
    ~ServiceDelegate();

    /** Takes the socket systemd passed, or creates it; false with a reason if that is not
        possible or not safe.
    */
    bool listen (std::string& error);

    /** True when the socket came from systemd. */
    bool isSocketActivated() const noexcept { return activated; }

    /** Accepts clients until the listening socket fails (false), or, when socket-activated,
        until no connection has been served for the idle deadline (true).
    */
    bool run();

private:
    bool takeActivatedSocket (std::string& error);
    bool admit (long long userKey);
    void release (long long userKey);

    HelperConfig config;
    UniqueFd listener;
    bool activated = false;

    std::mutex lock;
    std::map<long long, int> connectionsPerUser;                                           ///< Guarded by lock.
    int connections = 0;                                                                   ///< Guarded by lock.
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now(); ///< Guarded by lock.
};

} // namespace tarvexhelper
