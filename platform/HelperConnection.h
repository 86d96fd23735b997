#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform
{
/** One connection to the privileged helper's Unix socket, speaking its JSON-lines protocol:
    one request object per line out, one reply object per line back, matched by "id".

    Requests go out from any thread. Replies and the end of the connection are reported on the
    connection's own reader thread ("N.B. every callback runs on that thread"); `ended` is always
    the last call, and nothing is called once the destructor has started.

    While the connection is otherwise quiet a keep-alive ping (id "keepalive") goes out every
    20 seconds, so that the helper's idle deadline never ends a healthy connection. Its replies
    are not reported.
*/
class HelperConnection
{
public:
    /** Why a connection ended. */
    enum class Ending
    {
        refused,     ///< no socket file, or nobody listening on it
        interrupted, ///< an established connection closed, or the peer broke the protocol
        socketFailed ///< no socket could be created at all
    };

    struct Callbacks
    {
        /** A reply object whose "id" is an integer, with that id. */
        std::function<void (juce::int64 id, const juce::var& reply)> replied;

        /** The connection is over; called once, last. */
        std::function<void (Ending)> ended;
    };

    HelperConnection (juce::File socketFile, Callbacks callbacks);

    /** Closes the connection and waits for the reader thread, unless called from it. */
    ~HelperConnection();

    /** Connects and starts the reader thread. False when no socket could be created (no callback
        is made then); a refused connection is reported through `ended` from the reader thread.
    */
    bool open();

    /** Sends `request` (an object) as one line. False when the connection is not established or
        has ended, or when the line would exceed the helper's limit of 64 KiB.
    */
    bool send (const juce::var& request);

    /** The longest request line the helper accepts, without its newline. */
    static constexpr size_t maxRequestLine = 64 * 1024;

private:
    void readReplies();
    bool writeLine (const std::string& line);
    void handleLine (const std::string& line, bool& protocolError);

    const juce::File socketFile;
    const Callbacks callbacks;

    int fd = -1;
    bool established = false;
    std::atomic<bool> closing { false };
    std::atomic<bool> finished { false };
    std::mutex writeLock; // guards writes to fd
    std::thread reader;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperConnection)
};
} // namespace platform
