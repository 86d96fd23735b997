#pragma once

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
    cannot be read is refused, and so is one beyond the per-user or total connection cap.
    The socket lives in a folder owned by the helper's user and writable by no one else.
*/
class ServiceDelegate
{
public:
    explicit ServiceDelegate (HelperConfig config);
    ~ServiceDelegate();

    /** Creates the socket; false with a reason if that is not possible or not safe. */
    bool listen (std::string& error);

    /** Accepts clients for ever, or until the listening socket is shut down. */
    void run();

private:
    bool admit (uid_t uid);
    void release (uid_t uid);

    HelperConfig config;
    UniqueFd listener;

    std::mutex lock;
    std::map<uid_t, int> connectionsPerUser; ///< Guarded by lock.
    int connections = 0;                     ///< Guarded by lock.
};

} // namespace tarvexhelper
