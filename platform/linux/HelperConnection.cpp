/*
 * Connects to a Unix domain socket and exchanges newline-terminated JSON lines with a helper.
 * open() must run once before send(); it always starts a reader thread, even when connect fails,
 * and that thread reports the outcome through the ended callback. The reader splits incoming bytes
 * into lines, passes replies with integer ids to replied, and sends a ping whenever 20 seconds
 * pass with no data. send() and the ping share writeLock, so their lines never interleave. The
 * destructor sets closing, which makes the reader return without calling ended.
 */
#include "platform/HelperConnection.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform
{
namespace
{
    // Poll timeout for the reader; when it expires with nothing received, a ping is written
    // instead.
    constexpr int keepAliveMs = 20000;

    // The helper's replies carry an installer's whole output; anything beyond this is not a reply.
    constexpr size_t maxReplyLine = 16 * 1024 * 1024;

    // Replies carrying this id answer the reader's pings and are dropped rather than passed to
    // replied.
    const char* const keepAliveId = "keepalive";
} // namespace

HelperConnection::HelperConnection (juce::File socketFileToUse, Callbacks callbacksToUse)
    : socketFile (std::move (socketFileToUse)), callbacks (std::move (callbacksToUse))
{
}

HelperConnection::~HelperConnection()
{
    closing = true;

    // Shutting down wakes a reader blocked in poll or recv so the join below returns; the
    // descriptor is closed only after that.
    if (fd >= 0)
        (void) ::shutdown (fd, SHUT_RDWR);

    if (reader.joinable())
    {
        // The owner must not destroy a connection from inside its own callbacks; if it happens
        // anyway the reader only returns after that callback, touching nothing of ours.
        jassert (reader.get_id() != std::this_thread::get_id());

        if (reader.get_id() == std::this_thread::get_id())
            reader.detach();
        else
            reader.join();
    }

    if (fd >= 0)
        (void) ::close (fd);
}

bool HelperConnection::open()
{
    jassert (fd < 0 && !reader.joinable());

    fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    if (fd < 0)
        return false;

    const auto path = socketFile.getFullPathName().toStdString();
    sockaddr_un address {};
    address.sun_family = AF_UNIX;

    // A path too long to fit with its terminator skips connect, leaving established false so the
    // reader reports refused.
    if (path.size() < sizeof (address.sun_path))
    {
        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

        int result;

        do
            result = ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address));
        while (result != 0 && errno == EINTR);

        established = result == 0;
    }

    reader = std::thread ([this] { readReplies(); });
    // Returns true even when connect failed; that failure arrives later through ended.
    return true;
}

bool HelperConnection::send (const juce::var& request)
{
    if (!established || finished || closing)
        return false;

    const auto line = juce::JSON::toString (request, true).toStdString();

    if (line.size() > maxRequestLine)
        return false;

    return writeLine (line);
}

bool HelperConnection::writeLine (const std::string& line)
{
    // The lock is held for the whole loop so a partial send cannot be split by another thread's
    // line.
    const std::string data = line + "\n";
    const std::lock_guard<std::mutex> guard (writeLock);
    size_t done = 0;

    while (done < data.size())
    {
        const auto sent = ::send (fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);

        if (sent < 0 && errno == EINTR)
            continue;

        // A zero-byte send counts as failure, so the loop cannot spin forever.
        if (sent <= 0)
            return false;

        done += (size_t) sent;
    }

    return true;
}

void HelperConnection::handleLine (const std::string& line, bool& protocolError)
{
    const auto reply = juce::JSON::parse (juce::String::fromUTF8 (line.data(), (int) line.size()));
    const auto id = reply.getProperty ("id", {});

    // Unparseable text yields a non-object, so it ends the reader just like an error answer.
    if (!reply.isObject() || reply.hasProperty ("error"))
    {
        // A "bad request" answer: the helper closes the connection after it.
        protocolError = true;
        return;
    }

    if (id.isString() && id.toString() == keepAliveId)
        return;

    // Ids that are neither strings nor integers are ignored without ending the connection.
    if (!(id.isInt() || id.isInt64()) || !callbacks.replied)
        return;

    callbacks.replied ((juce::int64) id, reply);
}

void HelperConnection::readReplies()
{
    auto ending = Ending::refused;

    if (established)
    {
        ending = Ending::interrupted;
        std::string pending;
        char buffer[16384];

        for (;;)
        {
            pollfd waiting { fd, POLLIN, 0 };
            const int ready = ::poll (&waiting, 1, keepAliveMs);

            // Checked right after poll, because the destructor's shutdown wakes it and ended must
            // not run then.
            if (closing)
                return;

            if (ready < 0 && errno == EINTR)
                continue;

            if (ready < 0)
                break;

            if (ready == 0)
            {
                auto keepAlive = std::make_unique<juce::DynamicObject>();
                keepAlive->setProperty ("id", keepAliveId);
                keepAlive->setProperty ("method", "ping");

                if (!writeLine (juce::JSON::toString (juce::var (keepAlive.release()), true).toStdString()))
                    break;

                continue;
            }

            const auto got = ::recv (fd, buffer, sizeof (buffer), 0);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0 || closing)
                break;

            pending.append (buffer, (size_t) got);
            bool protocolError = false;

            // Each complete line is handled in turn. For example, with pending "1\n2", line "1" is
            // handled and "2" waits for more bytes. After a protocol error, the remaining lines
            // are left unhandled.
            for (auto newline = pending.find ('\n'); newline != std::string::npos && !protocolError;
                 newline = pending.find ('\n'))
            {
                const auto line = pending.substr (0, newline);
                pending.erase (0, newline + 1);
                handleLine (line, protocolError);
            }

            // Unterminated data past the limit cannot be a reply, so the connection is dropped.
            if (protocolError || pending.size() > maxReplyLine)
                break;
        }
    }

    if (closing)
        return;

    // finished is set before ended runs, so any send made from inside that callback already fails.
    finished = true;
    const auto ended = callbacks.ended;

    if (ended)
        ended (ending);
}
} // namespace platform
