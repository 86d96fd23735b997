/*
 * Keeps a single running copy of the program. Later launches pass their command line over a
 * Unix-domain socket to the first copy, and a lock file decides which copy came first. The
 * Listener binds the socket, accepts connections on its own thread, answers each command line with
 * the byte '1' and queues it. An AsyncUpdater then hands the queue to the callback on the message
 * thread. passToRunningInstance is the sending side: it writes the text, closes its write half and
 * waits for that byte. Both sides cap a command line at 64 KiB and use a two-second receive
 * timeout.
 */
#include "platform/SingleInstance.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform
{
namespace
{
    // 64 KiB: the listener drops anything longer and the sender refuses to send it.
    constexpr size_t maximumCommandLineBytes = 64 * 1024;

    // The address is zeroed first, so the copied path keeps a terminating zero. A path that would
    // fill sun_path (108 bytes on Linux) is refused, so at most 107 bytes fit.
    bool makeAddress (const juce::File& socketFile, sockaddr_un& address)
    {
        const auto path = socketFile.getFullPathName().toStdString();
        address = {};
        address.sun_family = AF_UNIX;

        if (path.empty() || path.size() >= sizeof (address.sun_path))
            return false;

        std::copy (path.begin(), path.end(), address.sun_path);
        return true;
    }

    // Closes the descriptor on scope exit and leaves -1 alone.
    struct ScopedDescriptor
    {
        explicit ScopedDescriptor (int d) : fd (d) {}
        ~ScopedDescriptor()
        {
            if (fd >= 0)
                (void) ::close (fd);
        }
        int fd;
    };
} // namespace

//==============================================================================
class SingleInstance::Listener : private juce::Thread, private juce::AsyncUpdater
{
public:
    // On any failure serverFd stays -1 and no thread starts. isListening then reports false and
    // the destructor has nothing to close.
    Listener (juce::File file, std::function<void (const juce::String&)> callback)
        : juce::Thread ("SingleInstance"), socketFile (std::move (file)), onCommandLine (std::move (callback))
    {
        sockaddr_un address;

        if (!makeAddress (socketFile, address))
            return;

        serverFd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (serverFd < 0)
            return;

        // A socket left behind by a crashed instance answers nobody: replace it.
        (void) ::unlink (address.sun_path);

        // The backlog holds up to 4 connections waiting while the thread handles one.
        if (::bind (serverFd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0 ||
            ::listen (serverFd, 4) != 0)
        {
            (void) ::close (serverFd);
            serverFd = -1;
            return;
        }

        (void) ::chmod (address.sun_path, 0600);
        // The thread starts only once the socket is bound, listening and restricted to its owner.
        startThread();
    }

    ~Listener() override
    {
        // The order matters. The exit flag is set first, and shutdown makes the blocked accept
        // fail so run returns. The thread stops before the descriptor is closed, so it never uses
        // a closed or reused number. Pending updates are cancelled so the callback cannot run on a
        // destroyed object.
        signalThreadShouldExit();

        if (serverFd >= 0)
            (void) ::shutdown (serverFd, SHUT_RDWR); // wakes the blocking accept

        // Waits up to 2000 ms for run to return.
        stopThread (2000);
        cancelPendingUpdate();

        // Only a socket this object bound is closed and removed.
        if (serverFd >= 0)
        {
            (void) ::close (serverFd);
            (void) ::unlink (socketFile.getFullPathName().toRawUTF8());
        }
    }

    bool isListening() const { return serverFd >= 0; }

private:
    void run() override
    {
        while (!threadShouldExit())
        {
            // Any error other than EINTR ends the thread, including the one caused by shutdown in
            // the destructor.
            const int client = ::accept4 (serverFd, nullptr, nullptr, SOCK_CLOEXEC);

            if (client < 0)
            {
                if (errno == EINTR)
                    continue;

                return;
            }

            ScopedDescriptor connection (client);
            // Each read waits at most two seconds, so a client that never closes its writing side
            // holds the thread only briefly.
            timeval timeout { 2, 0 };
            (void) ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

            std::string received;
            char buffer[4096];

            // Reading stops at end of file, on an error or timeout, or once the cap is reached.
            // Example: sixteen full 4096-byte reads give exactly 65536 bytes, which is accepted. A
            // last read that overshoots, such as 65535 + 4096, is dropped below without a reply.
            while (received.size() < maximumCommandLineBytes)
            {
                const auto n = ::read (client, buffer, sizeof (buffer));

                if (n <= 0)
                    break;

                received.append (buffer, (size_t) n);
            }

            if (received.size() > maximumCommandLineBytes)
                continue;

            (void) ::write (client, "1", 1);

            {
                // The reply goes out before the text is queued; the lock guards only pending.
                const juce::ScopedLock sl (lock);
                pending.add (juce::String::fromUTF8 (received.data(), (int) received.size()));
            }

            // Several connections may coalesce into one async update, which delivers them all in
            // arrival order.
            triggerAsyncUpdate();
        }
    }

    void handleAsyncUpdate() override
    {
        juce::StringArray lines;

        {
            const juce::ScopedLock sl (lock);
            // Swapping under the lock and calling back outside it keeps the listener thread from
            // waiting on the callback.
            lines.swapWith (pending);
        }

        for (auto& line : lines)
            onCommandLine (line);
    }

    const juce::File socketFile;
    const std::function<void (const juce::String&)> onCommandLine;
    // Written only in the constructor, before the thread starts.
    int serverFd = -1;

    juce::CriticalSection lock;
    juce::StringArray pending; // Guarded by `lock`.
};

//==============================================================================
SingleInstance::SingleInstance (juce::File socketFile, std::function<void (const juce::String&)> onCommandLine)
    : listener (std::make_unique<Listener> (std::move (socketFile), std::move (onCommandLine)))
{
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isListening() const
{
    return listener->isListening();
}

bool SingleInstance::passToRunningInstance (const juce::File& socketFile, const juce::String& commandLine)
{
    sockaddr_un address;

    if (!makeAddress (socketFile, address))
        return false;

    ScopedDescriptor connection (::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));

    // connect fails when nothing listens on that path, so false also means no running copy
    // answered.
    if (connection.fd < 0 || ::connect (connection.fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        return false;

    timeval timeout { 2, 0 };
    (void) ::setsockopt (connection.fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    const auto text = commandLine.toStdString();

    // Checked after connecting. Oversized text is never sent, which matches the listener's cap.
    if (text.size() > maximumCommandLineBytes)
        return false;

    for (size_t written = 0; written < text.size();)
    {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const auto n = ::send (connection.fd, text.data() + written, text.size() - written, MSG_NOSIGNAL);

        if (n <= 0)
            return false;

        written += (size_t) n;
    }

    (void) ::shutdown (connection.fd, SHUT_WR);

    // Shutting down the write half ends the listener's read loop. The reply must then arrive
    // within the two-second timeout, and only a '1' counts as delivered.
    char ack = 0;
    return ::read (connection.fd, &ack, 1) == 1 && ack == '1';
}
SingleInstance::LockState SingleInstance::acquireInstanceLock (const juce::File& lockFile)
{
    // O_CLOEXEC keeps spawned programs from inheriting the descriptor, and with it the lock.
    const int fd = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);

    if (fd < 0)
        return LockState::unavailable;

    // flock locks belong to the open file description, so a second call in this process opens a
    // new one and reports heldByAnother. The kernel releases the lock when the process exits, also
    // after a crash.
    if (::flock (fd, LOCK_EX | LOCK_NB) == 0)
        return LockState::acquired; // the descriptor stays open, and the lock held, until the process ends

    // Only EWOULDBLOCK means another holder; other errors report unavailable.
    const auto state = errno == EWOULDBLOCK ? LockState::heldByAnother : LockState::unavailable;
    (void) ::close (fd);
    return state;
}
} // namespace platform
