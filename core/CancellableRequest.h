#pragma once

#include <juce_core/juce_core.h>

/** One HTTP request at a time that another thread can cut short: every fetch of the application
    goes through this class, from a session cookie to a product download.

    The thread that sends the request (the "requesting thread", never the message thread) makes,
    drives and frees the connection; nothing else ever touches it. cancel(), from any thread, only
    raises a flag and wakes the requesting thread's wait on the socket, so a request that is
    connecting, waiting for an answer or reading returns at once with Outcome::cancelled, and so
    does every later one until reset(). A worker is therefore stopped by signalling it, cancelling
    its request and waiting for it (stopWorker()), never by killing it, so every lock it holds is
    released on the way out.

    Requests follow redirects, send GET parameters in the address or POST parameters as a form
    body, and use no time limit unless Options::connectionTimeoutMs asks for one.
*/
class CancellableRequest
{
public:
    CancellableRequest() = default;
    ~CancellableRequest() = default;

    /** How a request is sent. */
    struct Options
    {
        bool usePost = false;        /**< POST the URL's parameters as a form; otherwise GET */
        int connectionTimeoutMs = 0; /**< > 0: the most a connection may take, and how long the
                                          transfer may run slower than 100 bytes a second */
        int maxRedirects = 5;        /**< 0: redirects are not followed */
        juce::StringArray headers;   /**< extra request headers, each "Name: value" */
        int receiveBufferBytes = 0;  /**< > 0: the size of the pieces handed to the receiver (fewer,
                                          larger pieces for a long download) */

        Options withPost (bool post) const
        {
            auto o = *this;
            o.usePost = post;
            return o;
        }
        Options withConnectionTimeout (int ms) const
        {
            auto o = *this;
            o.connectionTimeoutMs = ms;
            return o;
        }
        Options withHeaders (const juce::StringArray& extraHeaders) const
        {
            auto o = *this;
            o.headers = extraHeaders;
            return o;
        }
        Options withReceiveBuffer (int bytes) const
        {
            auto o = *this;
            o.receiveBufferBytes = bytes;
            return o;
        }
        Options withMaxRedirects (int redirects) const
        {
            auto o = *this;
            o.maxRedirects = redirects;
            return o;
        }
    };

    enum class Outcome
    {
        completed,    /**< the whole reply arrived, whatever its HTTP status */
        noConnection, /**< no answer came: refused, unreachable, timed out before a status line */
        brokenOff,    /**< an answer began and the transfer failed before its end */
        cancelled,    /**< cancel() cut it short, or came before it started */
        stopped       /**< the receiver asked to stop */
    };

    /** What is known of the answer; filled in before the receiver hears of the first data. */
    struct Reply
    {
        Outcome outcome = Outcome::noConnection;
        int statusCode = 0;             /**< 0 when no answer came */
        juce::StringPairArray headers;  /**< of the last answer after redirects; repeated names joined by "," */
        juce::int64 contentLength = -1; /**< -1 when the server did not say */

        bool completed() const noexcept { return outcome == Outcome::completed; }
    };

    /** Hears each piece of the body as it arrives, on the requesting thread; returns false to end
        the request (Outcome::stopped).
    */
    using Receiver = std::function<bool (const void* data, size_t size, const Reply& answer)>;

    /** Sends the request and hands the body to `receiver` as it arrives. Requesting thread. */
    Reply send (const juce::URL& url, const Options& options, const Receiver& receiver);

    /** Sends the request and collects the body into `body` (emptied first). At most
        `maximumBytes` are kept when it is >= 0; a longer body still counts as completed. Only a
        completed request leaves anything in `body`. Requesting thread.
    */
    Reply read (const juce::URL& url, const Options& options, juce::MemoryBlock& body, juce::int64 maximumBytes = -1);

    /** The text of a body, as JUCE reads a stream's text (UTF-8, or UTF-16 with a byte-order mark). */
    static juce::String textOf (const juce::MemoryBlock& body);

    /** Sends the request and reads the whole body as text. Called on the worker thread.
        Returns false (and leaves `body` empty) when no whole reply came or the request was
        cancelled; otherwise true, whatever the HTTP status.
    */
    bool readText (const juce::URL& url, bool usePost, juce::String& body);

    /** Sends the request and parses the whole body as an XML document with XmlReader. Returns
        nullptr for no reply, a body that does not parse, or a cancelled request. Called on the
        worker thread.
    */
    std::unique_ptr<juce::XmlElement> readXml (const juce::URL& url, bool usePost);

    /** Cuts the request in flight short and refuses new ones until reset(). Any thread; returns
        at once.
    */
    void cancel();

    /** Allows requests again after cancel(). Call only while no worker uses this object. */
    void reset();

    /** Stops `worker`, which uses this object for its requests: asks it to exit and wakes it,
        waits up to `graceMs` for it to end by itself, then cancels its request and waits for
        it to return. The thread is never killed, so it always releases what it holds.
        Returns true when the request had to be cancelled. Call reset() before restarting.
    */
    bool stopWorker (juce::Thread& worker, int graceMs);

    /** True after cancel() until reset(). Any thread. */
    bool isCancelled() const { return cancelled.load(); }

private:
    juce::CriticalSection lock; // guards `wakeable`; held only briefly, never while waiting
    void* wakeable = nullptr;   // the requesting thread's transfer while it runs, for cancel() to wake
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CancellableRequest)
};
