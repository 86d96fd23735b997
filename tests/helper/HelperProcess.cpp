/*
 * Runs the helper as a child process for tests and talks to it over its Unix socket. HelperProcess
 * builds a command line from Options, forks and execs TARVEX_HELPER, optionally under another uid,
 * then retries connecting until the helper listens. The destructor sends SIGTERM and kill sends
 * SIGKILL; both reap the child. HelperClient owns one stream socket and speaks newline-ended JSON,
 * keeping unread bytes in pending between calls. runAsUser and connectAs fork a child that
 * switches user first, so its work, or the connection it hands back over a socketpair, carries
 * that user's credentials.
 */
#include "HelperProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvextest
{

HelperProcess::HelperProcess (const std::string& rootFolder, Options options) : root (rootFolder)
{
    // Options at zero or below are left off the command line.
    std::vector<std::string> args { TARVEX_HELPER, "--root", root };

    if (options.idleTimeoutSeconds > 0)
    {
        args.push_back ("--idle-timeout");
        args.push_back (std::to_string (options.idleTimeoutSeconds));
    }

    if (options.copyTimeoutSeconds > 0)
    {
        args.push_back ("--copy-timeout");
        args.push_back (std::to_string (options.copyTimeoutSeconds));
    }

    if (options.maxPackageMib > 0)
    {
        args.push_back ("--max-package-mib");
        args.push_back (std::to_string (options.maxPackageMib));
    }

    pid = ::fork();

    if (pid == 0)
    {
        if (options.runAsUser.has_value())
        {
            // Groups and gid are dropped while still root, before setuid, because afterwards they
            // could no longer be changed. Exit 126 tells a failed switch apart from exit 127, a
            // failed exec.
            if (::setgroups (0, nullptr) != 0 || ::setgid (*options.runAsUser) != 0 ||
                ::setuid (*options.runAsUser) != 0)
                ::_exit (126);
        }

        // argv points into the child's copy of args, which lives until execv replaces the process
        // image.
        std::vector<char*> argv;

        for (auto& a : args)
            argv.push_back (a.data());

        argv.push_back (nullptr);
        ::execv (argv[0], argv.data());
        ::_exit (127);
    }

    // Wait until it listens (or has given up).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (std::chrono::steady_clock::now() < deadline)
    {
        // Checked before each connect attempt, so a helper that exits early fails at once instead
        // of after 20 seconds.
        if (!isRunning())
            throw std::runtime_error ("the helper did not start");

        if (HelperClient (socketPath()).isConnected())
            return;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    throw std::runtime_error ("the helper's socket did not appear");
}

HelperProcess::~HelperProcess()
{
    // pid is -1 once kill or isRunning has reaped the child, so no signal goes to a reaped pid.
    if (pid > 0)
    {
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
    }
}

void HelperProcess::kill()
{
    if (pid > 0)
    {
        ::kill (pid, SIGKILL);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
    }
}

bool HelperProcess::isRunning()
{
    int status = 0;

    // With WNOHANG, waitpid returns the pid only once the child has exited, and that reaps it;
    // while the child runs it returns 0.
    if (pid > 0 && ::waitpid (pid, &status, WNOHANG) == pid)
        pid = -1;

    return pid > 0;
}

//==============================================================================
HelperClient::HelperClient (const std::string& socketPath)
{
    fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);

    // A failed socket or connect leaves fd at -1.
    if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        close();
}

std::unique_ptr<HelperClient> HelperClient::adopt (int connectedSocket)
{
    std::unique_ptr<HelperClient> client (new HelperClient());
    // The client takes ownership of the descriptor and closes it in its destructor.
    client->fd = connectedSocket;
    return client;
}

HelperClient::~HelperClient()
{
    close();
}

void HelperClient::close()
{
    if (fd >= 0)
        ::close (fd);

    // Resetting to -1 lets close be called again without harm.
    fd = -1;
}

bool HelperClient::send (const std::string& data)
{
    std::size_t done = 0;

    while (fd >= 0 && done < data.size())
    {
        // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed peer
        // into an error instead of SIGPIPE.
        const auto sent = ::send (fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);

        if (sent <= 0)
            return false;

        done += (std::size_t) sent;
    }

    return fd >= 0;
}

std::optional<std::string> HelperClient::readLine (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        // Lines come back without their newline. Bytes after the first newline stay pending for
        // the next call, so one recv holding two replies serves two calls.
        if (const auto newline = pending.find ('\n'); newline != std::string::npos)
        {
            auto line = pending.substr (0, newline);
            pending.erase (0, newline + 1);
            return line;
        }

        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        pollfd waiting { fd, POLLIN, 0 };

        // The deadline covers the whole call. A timeout, closed peer or error returns nullopt and
        // leaves any partial line pending.
        if (fd < 0 || left <= 0 || ::poll (&waiting, 1, (int) left) <= 0)
            return std::nullopt;

        char buffer[65536];
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

        if (got <= 0)
            return std::nullopt;

        pending.append (buffer, (std::size_t) got);
    }
}

bool HelperClient::waitForClose (int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now()).count();
        pollfd waiting { fd, POLLIN, 0 };

        if (fd < 0 || left <= 0 || ::poll (&waiting, 1, (int) left) <= 0)
            return false;

        char buffer[65536];
        const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

        // Data that arrives while waiting is discarded. Only end of stream or a reset counts as
        // closed; a timeout returns false.
        if (got == 0 || (got < 0 && errno == ECONNRESET))
            return true;

        if (got < 0)
            return false;
    }
}

bool HelperClient::nothingPending()
{
    pollfd waiting { fd, POLLIN, 0 };
    // Does not block: true only if no buffered bytes remain and the socket has nothing readable.
    return pending.empty() && ::poll (&waiting, 1, 0) == 0;
}

nlohmann::json HelperClient::request (const nlohmann::json& r, int timeoutMs)
{
    if (!send (r.dump() + "\n"))
        return nullptr;

    const auto line = readLine (timeoutMs);
    // A failed send or read gives null JSON. Parsing without exceptions turns a malformed line
    // into a discarded value instead of throwing.
    return line.has_value() ? nlohmann::json::parse (*line, nullptr, false) : nlohmann::json();
}

//==============================================================================
std::string runAsUser (uid_t uid, gid_t gid, const std::function<std::string()>& body)
{
    int fds[2];

    if (::pipe2 (fds, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe");

    const pid_t child = ::fork();

    if (child == 0)
    {
        ::close (fds[0]);
        // body runs only after the user switch succeeded. _exit skips the forked copy's
        // destructors and atexit handlers.
        std::string result = "could not change user";

        if (::setgroups (0, nullptr) == 0 && ::setgid (gid) == 0 && ::setuid (uid) == 0)
            result = body();

        (void) ::write (fds[1], result.data(), result.size());
        ::_exit (0);
    }

    ::close (fds[1]);
    // The parent closed its write end above, so the read loop ends at EOF once the child exits.
    std::string result;
    char buffer[4096];

    for (ssize_t got; (got = ::read (fds[0], buffer, sizeof (buffer))) > 0;)
        result.append (buffer, (std::size_t) got);

    ::close (fds[0]);
    int status = 0;
    ::waitpid (child, &status, 0);
    return result;
}

std::unique_ptr<HelperClient> connectAs (const std::string& socketPath, uid_t uid, gid_t gid)
{
    int pair[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
        throw std::runtime_error ("socketpair");

    const pid_t child = ::fork();

    if (child == 0)
    {
        ::close (pair[0]);

        // A child that cannot switch user sends nothing, so recvmsg sees end of stream and the
        // caller gets nullptr.
        if (::setgroups (0, nullptr) != 0 || ::setgid (gid) != 0 || ::setuid (uid) != 0)
            ::_exit (1);

        HelperClient client (socketPath);
        int fd = client.descriptor();
        char byte = 'c';
        iovec data { &byte, 1 };
        alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int))] {};
        msghdr message {};
        message.msg_iov = &data;
        message.msg_iovlen = 1;

        // A failed connect still sends the byte, without a descriptor, so the parent is not
        // blocked and returns nullptr.
        if (fd >= 0)
        {
            message.msg_control = control;
            message.msg_controllen = sizeof (control);
            auto* header = CMSG_FIRSTHDR (&message);
            header->cmsg_level = SOL_SOCKET;
            header->cmsg_type = SCM_RIGHTS;
            header->cmsg_len = CMSG_LEN (sizeof (int));
            std::memcpy (CMSG_DATA (header), &fd, sizeof (int));
        }

        (void) ::sendmsg (pair[1], &message, 0);
        ::_exit (0);
    }

    ::close (pair[1]);
    char byte = 0;
    iovec data { &byte, 1 };
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int))] {};
    msghdr message {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof (control);
    // The descriptor was connected by the child under the target uid. Peer credentials are fixed
    // at connect, so the helper still sees that user while this process holds the socket.
    const auto got = ::recvmsg (pair[0], &message, MSG_CMSG_CLOEXEC);
    ::close (pair[0]);
    ::waitpid (child, nullptr, 0);

    auto* header = got > 0 ? CMSG_FIRSTHDR (&message) : nullptr;

    if (header == nullptr || header->cmsg_type != SCM_RIGHTS)
        return nullptr;

    int fd = -1;
    std::memcpy (&fd, CMSG_DATA (header), sizeof (int));
    return HelperClient::adopt (fd);
}

} // namespace tarvextest
