/*
 * Reads newline-terminated JSON requests from one client socket, hands each to a fresh
 * HelperService and writes back one reply line per request, in order. serve buffers received bytes
 * until a newline, passes the line to handleLine, then writes the reply with send. Both reading
 * and sending are bounded by the configured idle timeout, and the deadline restarts after each
 * reply. handleLine checks the id and method and reports through keepOpen whether the connection
 * may go on; a rejected line or a thrown exception ends the connection after the bad-request
 * reply.
 */
#include "ClientConnection.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <sys/socket.h>

#include "HelperService.h"
#include "SystemLog.h"

namespace tarvexhelper
{

namespace
{
    using json = nlohmann::json;

    // Used for every malformed request; its id is null because the request's own id may be missing
    // or unreadable.
    const std::string badRequest = R"({"id":null,"error":"bad request"})";

    /** A string field that may be absent or null; false if it is present as anything else. */
    bool optionalString (const json& request, const char* key, std::optional<std::string>& value)
    {
        const auto found = request.find (key);

        // Absent and null both leave value untouched (nullopt in every caller), so "path":null
        // counts as leaving the field out.
        if (found == request.end() || found->is_null())
            return true;

        // A number, array or object is refused rather than converted; every caller turns that into
        // a bad request.
        if (!found->is_string())
            return false;

        value = found->get<std::string>();
        return true;
    }
} // namespace

ClientConnection::ClientConnection (const HelperConfig& c, UniqueFd s, PeerIdentity p)
    : config (c), socket (std::move (s)), peer (std::move (p))
{
}

std::string ClientConnection::handleLine (const std::string& line, bool& keepOpen) const
{
    // Every early return leaves keepOpen false, so only a request that reaches a known method
    // keeps the connection.
    keepOpen = false;
    // The non-throwing parse: with allow_exceptions false, malformed JSON yields a discarded value
    // instead of an exception.
    const auto request = json::parse (line, nullptr, false);

    if (request.is_discarded() || !request.is_object())
        return badRequest;

    const auto id = request.find ("id");
    const auto method = request.find ("method");

    // The id must be an integer or a string, so {"id":1.5,...} or a missing method fails here; an
    // accepted id is echoed unchanged in the reply.
    if (id == request.end() || !(id->is_number_integer() || id->is_string()) || method == request.end() ||
        !method->is_string())
        return badRequest;

    const auto name = method->get<std::string>();
    std::optional<std::string> path, user, product;
    json reply { { "id", *id } };

    // A ping is answered before any optional field is checked and before a service is built, so
    // stray fields never affect it.
    if (name == "ping")
    {
        keepOpen = true;
        return reply.dump();
    }

    if (!optionalString (request, "path", path))
        return badRequest;

    // Built per request from the connection's config, peer and raw socket descriptor, all of which
    // outlive it here.
    const HelperService service (config, peer, socket.get());

    if (name == "install")
    {
        if (!optionalString (request, "product", product))
            return badRequest;

        SystemLog::write ("install requested by " + peer.describe());
        // install returns a bare reply string, which goes under "reply".
        reply["reply"] = service.install (path, product);
    }
    else if (name == "receipt" || name == "uninstall")
    {
        if (!optionalString (request, "product", product))
            return badRequest;

        SystemLog::write (name + " requested by " + peer.describe());
        // receipt and uninstall return whole objects with their own "reply" key; update merges
        // them beside the id.
        reply.update (name == "receipt" ? service.receipt (product) : service.uninstall (product));
    }
    else if (name == "fixFileOwnership")
    {
        if (!optionalString (request, "user", user))
            return badRequest;

        reply["reply"] = service.fixFileOwnership (path, user);
    }
    else
    {
        // An unknown method is a bad request and ends the connection.
        return badRequest;
    }

    // Reached by any known method whatever its reply code, so a refused install still leaves the
    // connection open.
    keepOpen = true;

    // The installer's output is not always valid UTF-8.
    return reply.dump (-1, ' ', false, json::error_handler_t::replace);
}

bool ClientConnection::send (const std::string& line) const
{
    using Clock = std::chrono::steady_clock;
    // One deadline covers the whole reply rather than each chunk, so a client that takes a byte
    // now and then still runs out after idleTimeoutSeconds.
    const auto deadline = Clock::now() + std::chrono::seconds (config.idleTimeoutSeconds);
    const std::string data = line + "\n";
    std::size_t done = 0;

    while (done < data.size())
    {
        // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE; MSG_DONTWAIT turns a full socket
        // buffer into EAGAIN, so the wait goes through poll and the deadline.
        const auto sent = ::send (socket.get(), data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent < 0 && errno == EINTR)
            continue;

        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            pollfd waiting { socket.get(), POLLOUT, 0 };
            // Once the deadline has passed, poll is skipped and ready stays 0, which ends the
            // send.
            const int ready = left > 0 ? ::poll (&waiting, 1, (int) left) : 0;

            if (ready < 0 && errno == EINTR)
                continue;

            // Covers both a timeout and a poll error other than EINTR.
            if (ready <= 0)
            {
                SystemLog::write ("connection of " + peer.describe() + " closed: it does not take its reply");
                return false;
            }

            continue;
        }

        // Any other send error, or a zero return, ends the connection without a log line.
        if (sent <= 0)
            return false;

        done += (std::size_t) sent;
    }

    return true;
}

void ClientConnection::serve()
{
    using Clock = std::chrono::steady_clock;
    const auto idleLimit = std::chrono::seconds (config.idleTimeoutSeconds);
    auto deadline = Clock::now() + idleLimit;

    std::string pending;
    char buffer[16384];

    for (;;)
    {
        const auto newline = pending.find ('\n');

        if (newline == std::string::npos)
        {
            // This check runs before each further read, so pending can exceed maxRequestLine by at
            // most one buffer (16384 bytes) before the connection ends.
            if (pending.size() > config.maxRequestLine)
            {
                SystemLog::write ("connection of " + peer.describe() + " closed: request line too long");
                (void) send (badRequest);
                return;
            }

            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (deadline - Clock::now()).count();
            pollfd waiting { socket.get(), POLLIN, 0 };
            const int ready = left > 0 ? ::poll (&waiting, 1, (int) left) : 0;

            if (ready < 0 && errno == EINTR)
                continue;

            // Only a timeout counts as idle; a poll error other than EINTR falls through to recv,
            // and a failure there ends the loop.
            if (ready == 0)
            {
                SystemLog::write ("connection of " + peer.describe() + " closed: idle");
                return;
            }

            const auto got = ::recv (socket.get(), buffer, sizeof (buffer), 0);

            if (got < 0 && errno == EINTR)
                continue;

            // Zero means the client closed its end; either way serve returns and the socket closes
            // with the connection.
            if (got <= 0)
                return;

            pending.append (buffer, (std::size_t) got);
            continue;
        }

        // A line can arrive complete in one read and still be over the limit.
        if (newline > config.maxRequestLine)
        {
            SystemLog::write ("connection of " + peer.describe() + " closed: request line too long");
            (void) send (badRequest);
            return;
        }

        const auto line = pending.substr (0, newline);
        // Only this line and its newline are dropped; requests already received stay in pending
        // and are served next without another read.
        pending.erase (0, newline + 1);

        bool keepOpen = false;
        std::string reply;

        // The parse itself does not throw, but anything thrown further down ends the connection
        // after a bad-request reply.
        try
        {
            reply = handleLine (line, keepOpen);
        }
        catch (const std::exception& e)
        {
            SystemLog::write ("request of " + peer.describe() + " failed: " + e.what());
            reply = badRequest;
            keepOpen = false;
        }

        if (!keepOpen)
            SystemLog::write ("connection of " + peer.describe() + " closed: bad request");

        if (!send (reply) || !keepOpen)
            return;

        // The idle deadline restarts only after a reply is fully sent, so time spent serving a
        // request never counts against the next one.
        deadline = Clock::now() + idleLimit;
    }
}

} // namespace tarvexhelper
