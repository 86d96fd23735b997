#include "ServiceDelegate.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <thread>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "ClientConnection.h"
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

bool ServiceDelegate::listen (std::string& error)
{
    const auto folder = config.socketFolder();
    const auto path = config.socketPath();

    if (path.size() >= sizeof (sockaddr_un::sun_path))
    {
        error = "the socket path is too long: " + path;
        return false;
    }

    (void) ::mkdir (folder.c_str(), 0755);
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
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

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

bool ServiceDelegate::admit (uid_t uid)
{
    const std::lock_guard<std::mutex> guard (lock);

    if (connections >= config.maxConnections || connectionsPerUser[uid] >= config.maxConnectionsPerUser)
        return false;

    ++connections;
    ++connectionsPerUser[uid];
    return true;
}

void ServiceDelegate::release (uid_t uid)
{
    const std::lock_guard<std::mutex> guard (lock);
    --connections;

    if (--connectionsPerUser[uid] <= 0)
        connectionsPerUser.erase (uid);
}

void ServiceDelegate::run()
{
    for (;;)
    {
        UniqueFd client (::accept4 (listener.get(), nullptr, nullptr, SOCK_CLOEXEC));

        if (!client.isValid())
        {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;

            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            {
                // Out of resources: give the running connections a moment to finish.
                SystemLog::write (std::string ("accept: ") + std::strerror (errno));
                const timespec pause { 0, 100 * 1000 * 1000 };
                (void) ::nanosleep (&pause, nullptr);
                continue;
            }

            SystemLog::write (std::string ("stopped accepting connections: ") + std::strerror (errno));
            return;
        }

        ucred credentials {};
        socklen_t length = sizeof (credentials);

        if (::getsockopt (client.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            length != sizeof (credentials))
        {
            SystemLog::write ("refused a connection: no peer credentials");
            continue;
        }

        const auto uid = credentials.uid;

        if (!admit (uid))
        {
            SystemLog::write ("refused a connection of uid " + std::to_string (uid) + ": too many connections");
            continue;
        }

        SystemLog::write ("accepted a connection of uid " + std::to_string (uid) + " (pid " +
                          std::to_string (credentials.pid) + ")");

        const int fd = client.release();

        try
        {
            std::thread (
                [this, uid, fd]
                {
                    try
                    {
                        ClientConnection (config, UniqueFd (fd), uid).serve();
                    }
                    catch (const std::exception& e)
                    {
                        SystemLog::write ("connection of uid " + std::to_string (uid) + " failed: " + e.what());
                    }

                    release (uid);
                })
                .detach();
        }
        catch (const std::exception& e)
        {
            SystemLog::write (std::string ("refused a connection: ") + e.what());
            (void) ::close (fd);
            release (uid);
        }
    }
}

} // namespace tarvexhelper
