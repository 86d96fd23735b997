/*
 * Runs one HTTP request with libcurl on the calling thread, so that another thread can cancel it.
 * send builds a Transfer, configures it, and drives it through a multi handle, polling so that
 * cancel can wake the wait. The body reaches the caller's receiver in chunks, and the status and
 * headers are gathered just before the first chunk. read collects the body in memory with an
 * optional cap, and readText and readXml build on read. cancel and reset take the lock around the
 * cancelled flag and the wakeable handle.
 */
#include "core/CancellableRequest.h"

#include "core/XmlReader.h"

#include <curl/curl.h>

namespace
{
/** One transfer, made, driven and freed by the requesting thread alone. */
struct Transfer
{
    Transfer()
    {
        // A function-local static, so curl's global setup runs on the first transfer only. Its
        // result is kept just to make the call happen once.
        static const bool initialised = curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void) initialised;
        easy = curl_easy_init();
        multi = curl_multi_init();
    }

    ~Transfer()
    {
        // A handle still attached to the multi handle must be removed before either is cleaned up;
        // added records whether it was attached.
        if (multi != nullptr && easy != nullptr && added)
            curl_multi_remove_handle (multi, easy);

        if (easy != nullptr)
            curl_easy_cleanup (easy);

        if (multi != nullptr)
            curl_multi_cleanup (multi);

        curl_slist_free_all (headerList);
    }

    static size_t receiveHeader (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        // Curl passes one header line per call, line break included, so headerText gathers the raw
        // lines of the current answer.
        const auto line = juce::String::fromUTF8 (data, (int) (size * count));

        // Each answer (a redirect, a "100 Continue", the final one) starts with its status line.
        if (line.startsWith ("HTTP/"))
            t.headerText.clear();

        t.headerText << line;
        return size * count;
    }

    static size_t receiveBody (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);

        // The headers of the final answer are complete once the first body chunk arrives, so
        // status and headers are read here once, before the receiver first sees reply.
        if (!t.answered)
        {
            t.answered = true;
            t.readAnswer();
        }

        // An absent or empty receiver accepts everything. Returning 0 makes curl abort the
        // transfer; stoppedByReceiver lets send report this as stopped rather than broken off.
        if (t.receiver != nullptr && *t.receiver && !(*t.receiver) (data, size * count, t.reply))
        {
            t.stoppedByReceiver = true;
            return 0;
        }

        return size * count;
    }

    /** Status, length and headers of the answer so far. */
    void readAnswer()
    {
        long code = 0;

        if (curl_easy_getinfo (easy, CURLINFO_RESPONSE_CODE, &code) == CURLE_OK)
            reply.statusCode = (int) code;

        curl_off_t length = -1;

        if (curl_easy_getinfo (easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
            reply.contentLength = (juce::int64) length;

        reply.headers.clear();
        const auto lines = juce::StringArray::fromLines (headerText);

        // The first line is the status line.
        for (int i = 1; i < lines.size(); ++i)
        {
            if (lines[i].isEmpty())
                continue;

            // A repeated header name joins its values with commas: two Set-Cookie lines "a=1" and
            // "b=2" give "a=1,b=2".
            const auto name = lines[i].upToFirstOccurrenceOf (": ", false, false);
            const auto value = lines[i].fromFirstOccurrenceOf (": ", false, false);
            const auto before = reply.headers[name];
            reply.headers.set (name, before.isNotEmpty() ? before + "," + value : value);
        }
    }

    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    curl_slist* headerList = nullptr;
    bool added = false, answered = false, stoppedByReceiver = false;
    juce::String headerText;
    const CancellableRequest::Receiver* receiver = nullptr;
    CancellableRequest::Reply reply;
};

bool configure (Transfer& t, const juce::URL& url, const CancellableRequest::Options& options)
{
    auto* curl = t.easy;
    // Parameters go into the address only for GET; a POST sends them in the body below.
    const auto address = url.toString (!options.usePost);
    const auto userAgent = juce::String ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    // NOSIGNAL keeps curl from using signals for its timeouts, which matters off the main thread.
    // Any option that fails ends the setup with false.
    if (curl_easy_setopt (curl, CURLOPT_URL, address.toRawUTF8()) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_USERAGENT, userAgent.toRawUTF8()) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_MAXREDIRS, (long) options.maxRedirects) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, Transfer::receiveHeader) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_HEADERDATA, &t) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, Transfer::receiveBody) != CURLE_OK ||
        curl_easy_setopt (curl, CURLOPT_WRITEDATA, &t) != CURLE_OK)
        return false;

    if (options.receiveBufferBytes > 0 &&
        curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, (long) options.receiveBufferBytes) != CURLE_OK)
        return false;

    // A header line must stay one line: anything with a line break is not sent.
    for (auto& header : options.headers)
        if (!header.containsAnyOf ("\r\n"))
            t.headerList = curl_slist_append (t.headerList, header.toRawUTF8());

    if (options.usePost)
    {
        // The parameters as a form body, as juce::URL writes them, then any data of its own.
        juce::MemoryOutputStream body;
        // The query string starts with '?', which is dropped: parameters a=1 and b=2 give the body
        // "a=1&b=2". Any raw post data follows directly, with no separator.
        body << url.getQueryString().fromFirstOccurrenceOf ("?", false, false);
        body << url.getPostDataAsMemoryBlock();

        t.headerList = curl_slist_append (t.headerList, "Content-Type: application/x-www-form-urlencoded");

        // The size is set before COPYPOSTFIELDS, so curl copies exactly that many bytes, binary
        // ones included. Because curl keeps its own copy, the local stream may go when this block
        // ends.
        if (curl_easy_setopt (curl, CURLOPT_POST, 1L) != CURLE_OK ||
            curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.getDataSize()) != CURLE_OK ||
            curl_easy_setopt (curl, CURLOPT_COPYPOSTFIELDS, body.getData()) != CURLE_OK)
            return false;
    }

    if (t.headerList != nullptr && curl_easy_setopt (curl, CURLOPT_HTTPHEADER, t.headerList) != CURLE_OK)
        return false;

    if (options.connectionTimeoutMs > 0)
    {
        // Rounded up to whole seconds, so 2500 ms gives 3. A transfer slower than 100 bytes per
        // second for that long is aborted by curl.
        const auto seconds = ((long) options.connectionTimeoutMs + 999) / 1000;

        if (curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, (long) options.connectionTimeoutMs) != CURLE_OK ||
            curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, 100L) != CURLE_OK ||
            curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, seconds) != CURLE_OK)
            return false;
    }

    return true;
}
} // namespace

CancellableRequest::Reply CancellableRequest::send (const juce::URL& url, const Options& options,
                                                    const Receiver& receiver)
{
    Transfer t;
    t.receiver = &receiver;

    // Any setup failure returns a reply whose outcome keeps its default value.
    if (t.easy == nullptr || t.multi == nullptr || !configure (t, url, options) ||
        curl_multi_add_handle (t.multi, t.easy) != CURLM_OK)
        return t.reply;

    t.added = true;

    {
        const juce::ScopedLock sl (lock);

        // Checked under the lock before wakeable is published. A cancel that came earlier is seen
        // here, and one that comes later can wake the poll.
        if (cancelled)
        {
            t.reply.outcome = Outcome::cancelled;
            return t.reply;
        }

        wakeable = t.multi;
    }

    auto result = CURLE_OK;

    for (;;)
    {
        int running = 0;

        if (curl_multi_perform (t.multi, &running) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }

        // After a cancel the loop ends on its next pass, leaving the transfer unfinished; it is
        // reported as cancelled below.
        if (running == 0 || cancelled)
            break;

        // cancel() wakes this wait; the time-out only bounds it for curl's own timers.
        if (curl_multi_poll (t.multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
        {
            result = CURLE_FAILED_INIT;
            break;
        }
    }

    {
        // From here on cancel() no longer reaches the transfer, so it can be freed.
        const juce::ScopedLock sl (lock);
        wakeable = nullptr;
    }

    int left = 0;

    // Takes curl's final result for this handle. If no DONE message arrived, as after a cancel,
    // result keeps the value the loop left.
    while (auto* message = curl_multi_info_read (t.multi, &left))
        if (message->msg == CURLMSG_DONE && message->easy_handle == t.easy)
            result = message->data.result;

    // Read again after the transfer, so a reply with no body still gets its status and headers.
    t.readAnswer();

    // A cancel takes precedence over a receiver stop, which takes precedence over curl's result. A
    // failure with no status code means no answer arrived at all.
    if (cancelled)
        t.reply.outcome = Outcome::cancelled;
    else if (t.stoppedByReceiver)
        t.reply.outcome = Outcome::stopped;
    else if (result == CURLE_OK)
        t.reply.outcome = Outcome::completed;
    else
        t.reply.outcome = t.reply.statusCode == 0 ? Outcome::noConnection : Outcome::brokenOff;

    return t.reply;
}

CancellableRequest::Reply CancellableRequest::read (const juce::URL& url, const Options& options,
                                                    juce::MemoryBlock& body, juce::int64 maximumBytes)
{
    body.reset();
    bool full = false;

    auto reply = send (url, options,
                       [&] (const void* data, size_t size, const Reply&)
                       {
                           // A negative maximum means no cap. Otherwise the last chunk is cut to
                           // the cap: with a maximum of 1000, 900 bytes held and a 300-byte chunk,
                           // 100 bytes are appended, full becomes true and the transfer stops.
                           auto wanted = (juce::int64) size;

                           if (maximumBytes >= 0)
                               wanted = juce::jmin (wanted, maximumBytes - (juce::int64) body.getSize());

                           body.append (data, (size_t) wanted);
                           full = maximumBytes >= 0 && (juce::int64) body.getSize() >= maximumBytes;
                           return !full;
                       });

    // Reaching the cap stops the transfer through the receiver. That is the intended end, so it is
    // reported as completed.
    if (full && reply.outcome == Outcome::stopped)
        reply.outcome = Outcome::completed;

    // A transfer that broke off is no reply: the lenient XML reader would make something of its
    // first part (a sign-in's "<success" without its cookie, a shorter catalogue).
    if (!reply.completed())
        body.reset();

    return reply;
}

juce::String CancellableRequest::textOf (const juce::MemoryBlock& body)
{
    // JUCE's createStringFromData recognises a byte-order mark and otherwise reads the bytes as
    // UTF-8.
    return juce::String::createStringFromData (body.getData(), (int) body.getSize());
}

bool CancellableRequest::readText (const juce::URL& url, bool usePost, juce::String& body)
{
    juce::MemoryBlock bytes;
    const auto reply = read (url, Options().withPost (usePost), bytes);
    body = textOf (bytes);
    return reply.completed();
}

std::unique_ptr<juce::XmlElement> CancellableRequest::readXml (const juce::URL& url, bool usePost)
{
    juce::String body;

    // A failed read gives null without parsing.
    if (!readText (url, usePost, body))
        return {};

    return downloader::XmlReader::parse (body);
}

void CancellableRequest::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;

    // Waking is all another thread may do to the transfer; curl allows it from any thread.
    if (wakeable != nullptr)
        curl_multi_wakeup (static_cast<CURLM*> (wakeable));
}

void CancellableRequest::reset()
{
    const juce::ScopedLock sl (lock);
    // Only clears the flag. Until reset is called after a cancel, every send returns at once as
    // cancelled.
    cancelled = false;
}

// Asks the worker to end and waits up to graceMs. Only if it is still running after that is the
// request cancelled and the wait made unbounded. Returns true only when cancel was needed, and
// false when the worker was not running or ended in time. A graceMs of zero or less goes straight
// to cancel.
bool CancellableRequest::stopWorker (juce::Thread& worker, int graceMs)
{
    if (!worker.isThreadRunning())
        return false;

    worker.signalThreadShouldExit();
    // Wakes the worker if it is blocked in its own wait, so it can see the exit request.
    worker.notify();

    if (graceMs > 0 && worker.waitForThreadToExit (graceMs))
        return false;

    cancel();
    (void) worker.waitForThreadToExit (-1);
    return true;
}
