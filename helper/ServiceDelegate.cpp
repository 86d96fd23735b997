/*
 * Accepts clients on a Unix stream socket and serves each one on a detached thread that runs
 * ClientConnection. listen first tries to take the socket systemd passed in on descriptor 3; only
 * if none was passed does it bind the configured path inside a checked folder. run loops on
 * accept. admit and release keep, under lock, the total and per-user connection counts and
 * lastActivity, which a socket-activated run reads to exit after the idle timeout. Every admitted
 * connection is released exactly once: by its thread when serving ends, or right away if the
 * thread cannot start.
 */
#include "ServiceDelegate.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "ClientConnection.h"
#include "PeerIdentity.h"
#include "SystemLog.h"

namespace tarvexhelper
{

ServiceDelegate::ServiceDelegate (HelperConfig c) : config (std::move (c))
{
    SystemLog::write ("ServiceDelegate");
}

ServiceDelegate::~ServiceDelegate()
{
    SystemLog::write ("~ServiceDelegate");
}

bool ServiceDelegate::takeActivatedSocket (std::string& error)
{
    // systemd's protocol: LISTEN_PID names this process and LISTEN_FDS counts descriptors from 3.
    const char* pid = std::getenv ("LISTEN_PID");
    const char* count = std::getenv ("LISTEN_FDS");

    // If either variable is missing or LISTEN_PID names another process, nothing was passed: this
    // returns true with activated still false, and listen creates the socket itself. A non-numeric
    // pid parses as 0, which never matches.
    if (pid == nullptr || count == nullptr || std::strtol (pid, nullptr, 10) != (long) ::getpid())
        return true;

    (void) ::unsetenv ("LISTEN_PID");
    (void) ::unsetenv ("LISTEN_FDS");
    (void) ::unsetenv ("LISTEN_FDNAMES");

    // Under systemd's protocol, passed descriptors start at 3.
    const int fd = 3;
    int type = 0, accepting = 0;
    socklen_t length = sizeof (type);
    sockaddr_un address {};
    socklen_t addressLength = sizeof (address);

    // Requires exactly one descriptor that is a listening AF_UNIX stream socket. The comma
    // expression resets length before the second getsockopt, because the first call may have
    // changed it.
    if (std::strcmp (count, "1") != 0 || ::getsockopt (fd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
        type != SOCK_STREAM ||
        (length = sizeof (accepting), ::getsockopt (fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length)) != 0 ||
        accepting == 0 || ::getsockname (fd, reinterpret_cast<sockaddr*> (&address), &addressLength) != 0 ||
        address.sun_family != AF_UNIX)
    {
        error = "systemd passed something other than one listening Unix stream socket";
        return false;
    }

    (void) ::fcntl (fd, F_SETFD, FD_CLOEXEC);
    // The listener takes ownership of descriptor 3; FD_CLOEXEC was set just above so a program
    // started by exec does not inherit it.
    listener.reset (fd);
    activated = true;
    SystemLog::write ("listening on the socket passed by systemd");
    return true;
}

bool ServiceDelegate::listen (std::string& error)
{
    if (!takeActivatedSocket (error))
        return false;

    // A passed socket needs no path, folder or bind.
    if (activated)
        return true;

    const auto folder = config.socketFolder();
    const auto path = config.socketPath();

    // The path and its terminating NUL must fit in sun_path (108 bytes on Linux, so at most 107
    // characters); the memcpy below depends on this check.
    if (path.size() >= sizeof (sockaddr_un::sun_path))
    {
        error = "the socket path is too long: " + path;
        return false;
    }

    (void) ::mkdir (folder.c_str(), 0755);
    // The mkdir result is ignored; the folder is opened with O_NOFOLLOW and judged through that
    // descriptor, so a symlink in its place fails.
    UniqueFd folderFd (::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };

    if (!folderFd.isValid() || ::fstat (folderFd.get(), &info) != 0)
    {
        error = "cannot open the socket folder " + folder + ": " + std::strerror (errno);
        return false;
    }

    if (info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        error = "the socket folder " + folder + " must belong to the helper's user and be writable by no one else";
        return false;
    }

    // Only a socket left by an earlier run is replaced.
    const auto name = std::string ("com.tarvex.tarvexhelper.sock");

    // Checks the entry itself, without following a link. A stale socket is unlinked so bind can
    // succeed; any other kind of file stops startup.
    if (::fstatat (folderFd.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (!S_ISSOCK (info.st_mode) || ::unlinkat (folderFd.get(), name.c_str(), 0) != 0)
        {
            error = path + " exists and is not the helper's socket";
            return false;
        }
    }

    listener.reset (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies the path with its NUL; the length was checked above.
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

    // After bind, the socket file is set to 0666 so any local user can connect; who is actually
    // served is decided per connection by peer credentials and admit. On any failure the listener
    // is reset so no half-set-up socket stays open.
    if (!listener.isValid() || ::bind (listener.get(), reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
        ::fchmodat (folderFd.get(), name.c_str(), 0666, 0) != 0 || ::listen (listener.get(), 128) != 0)
    {
        error = "cannot listen on " + path + ": " + std::strerror (errno);
        listener.reset();
        return false;
    }

    SystemLog::write ("listening on " + path);
    return true;
}

bool ServiceDelegate::admit (long long userKey)
{
    const std::lock_guard<std::mutex> guard (lock);

    // Refuses when either the total cap or this user's cap is already reached. With a per-user cap
    // of 2, a third connection from the same account is refused while two are open.
    if (connections >= config.maxConnections || connectionsPerUser[userKey] >= config.maxConnectionsPerUser)
        return false;

    ++connections;
    ++connectionsPerUser[userKey];
    // Admission counts as activity, like release, so the idle deadline runs from the most recent
    // connection change.
    lastActivity = std::chrono::steady_clock::now();
    return true;
}

void ServiceDelegate::release (long long userKey)
{
    const std::lock_guard<std::mutex> guard (lock);
    --connections;
    lastActivity = std::chrono::steady_clock::now();

    // The entry is erased when it reaches zero, so the map holds only users who still have
    // connections.
    if (--connectionsPerUser[userKey] <= 0)
        connectionsPerUser.erase (userKey);
}

bool ServiceDelegate::run()
{
    using Clock = std::chrono::steady_clock;
    const auto idleLimit = std::chrono::seconds (config.idleTimeoutSeconds);

    for (;;)
    {
        // Only a socket-activated helper waits with poll and a deadline; otherwise accept blocks
        // with no time limit.
        if (activated)
        {
            // Wait for a client, or for the idle deadline counted from the last connection's end.
            Clock::time_point quietSince;
            bool busy = false;

            {
                const std::lock_guard<std::mutex> guard (lock);
                busy = connections > 0;
                quietSince = lastActivity;
            }

            // While connections are open, poll waits the full idle limit just to check again. When
            // idle, it waits out the rest: with a 30 s limit and the last release 12 s ago, left
            // is 18000 ms.
            const auto left =
                busy ? idleLimit
                     : std::chrono::duration_cast<std::chrono::milliseconds> (quietSince + idleLimit - Clock::now());

            // The deadline has passed with no connection open, so the helper returns true and
            // exits.
            if (!busy && left.count() <= 0)
            {
                SystemLog::write ("exiting: no connection for " + std::to_string (config.idleTimeoutSeconds) + " s");
                return true;
            }

            pollfd waiting { listener.get(), POLLIN, 0 };
            const int ready =
                ::poll (&waiting, 1, (int) std::chrono::duration_cast<std::chrono::milliseconds> (left).count());

            // A timeout or a signal recomputes the deadline; readiness, or any other poll error,
            // falls through to accept.
            if (ready == 0 || (ready < 0 && errno == EINTR))
                continue;
        }

        UniqueFd client (::accept4 (listener.get(), nullptr, nullptr, SOCK_CLOEXEC));

        if (!client.isValid())
        {
            // ECONNABORTED means the client left before it was accepted, so the loop just goes on.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;

            // These errors point to exhausted resources rather than a broken listener, so the loop
            // pauses 100 ms and retries instead of stopping.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                // Out of resources: give the running connections a moment to finish.
                SystemLog::write (std::string ("accept: ") + std::strerror (errno));
                const timespec pause { 0, 100 * 1000 * 1000 };
                (void) ::nanosleep (&pause, nullptr);
                continue;
            }

            SystemLog::write (std::string ("stopped accepting connections: ") + std::strerror (errno));
            return false;
        }

        PeerIdentity peer;

        // A client without readable credentials is dropped when client goes out of scope at
        // continue.
        if (!PeerIdentity::of (client.get(), peer))
        {
            SystemLog::write ("refused a connection: no peer credentials");
            continue;
        }

        const auto userKey = peer.accountKey();

        if (!admit (userKey))
        {
            SystemLog::write ("refused a connection of " + peer.describe() + ": too many connections");
            continue;
        }

        SystemLog::write ("accepted a connection of " + peer.describe() + " (pid " + std::to_string (peer.pid) + ")");

        // Ownership moves from client into the thread's own UniqueFd; until the thread exists, the
        // catch below must close fd by hand.
        const int fd = client.release();

        try
        {
            // The lambda captures peer and fd by value. It logs any exception from serve and then
            // always calls release, so the counters drop even when serving fails.
            std::thread (
                [this, userKey, fd, peer]
                {
                    try
                    {
                        ClientConnection (config, UniqueFd (fd), peer).serve();
                    }
                    catch (const std::exception& e)
                    {
                        SystemLog::write ("connection of " + peer.describe() + " failed: " + e.what());
                    }

                    release (userKey);
                })
                .detach();
        }
        catch (const std::exception& e)
        {
            // std::thread throws std::system_error when no thread can be started; the connection
            // never runs, so its descriptor and its admission are undone here.
            SystemLog::write (std::string ("refused a connection: ") + e.what());
            (void) ::close (fd);
            release (userKey);
        }
    }
}

} // namespace tarvexhelper
