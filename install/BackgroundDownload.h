#pragma once

#include "core/CancellableRequest.h"

#include <juce_core/juce_core.h>

namespace downloader
{
/** A download into a file that connects, as well as transfers, on its own thread.

    juce::URL::downloadToFile connects on the calling thread, so a server that accepts the
    connection and never answers would hold the message thread for good. Here the caller only
    creates the file; destroying the task cancels it at once, connected or not: the destructor
    only cancels the request, and the task's thread, the one that reads, frees the connection
    and closes the file before it ends. As with
    downloadToFile, the listener hears progress and the end on the task's thread; a connection
    that fails ends the task unsuccessfully with status code 0.

    A download can also continue a partial file: it asks for the rest with a `Range` request
    guarded by `If-Range` (the validator the server gave for those bytes, its ETag or its
    Last-Modified date), and starts over when the server answers with the whole file instead
    (status 200), whatever it was asked. A connection that drops after the server has answered
    is tried again the same way, after each of the configured pauses in turn; the pauses are
    waits on the task's thread that destroying the task cuts short. While it runs, the task can
    hash what it writes with SHA-256, the partial file's earlier bytes included.
*/
class BackgroundDownload : public juce::URL::DownloadTask, private juce::Thread
{
public:
    /** How long things may take; tests make them short. */
    struct Timing
    {
        /** How long connecting may take, and how long the transfer may trickle, before the
            attempt fails.
        */
        int connectionTimeoutMs = 30000;

        /** One pause for each new try after a dropped connection, in order; empty: no new tries. */
        juce::Array<int> retryPausesMs { 1000, 2000, 4000 };
    };

    /** What to fetch, where to, and how. */
    struct Plan
    {
        juce::URL url;
        juce::File target;

        /** Continue the bytes already in `target` (when `validator` is known); otherwise `target`
            is replaced.
        */
        bool resume = false;

        /** The server's ETag (or Last-Modified date) of the bytes already in `target`. */
        juce::String validator;

        /** Where the validator of the file being written is kept, for a later resume; none when empty. */
        juce::File validatorFile;

        /** Hash the whole file with SHA-256 as it is written. */
        bool hash = false;

        /** The most the whole file may hold, or -1 for no limit: a server that sends more ends
            the download at once (`Failure::tooLong`), with no new try. What it announces is not
            held against it: a file that changes behind the address may be right on the next try.
        */
        juce::int64 maxBytes = -1;

        Timing timing;

        /** Told on the task's thread before each new try, with its number (1, 2, ...). */
        std::function<void (int retry)> onRetry;
    };

    /** Why a download ended without its whole file. */
    enum class Failure
    {
        none,         /**< the whole file arrived */
        noConnection, /**< no answer came */
        httpStatus,   /**< the server answered with a status of 300 or more */
        brokenOff,    /**< the connection dropped, and every new try failed too */
        writeFailed,  /**< the file could not be written (a full disk) */
        tooLong,      /**< the file is longer than the plan allows */
        cancelled     /**< the task was destroyed */
    };

    /** Starts downloading `url` (GET) into `target`, which is replaced; null when `target`
        cannot be written.
    */
    static std::unique_ptr<juce::URL::DownloadTask> start (const juce::URL& url, const juce::File& target,
                                                           juce::URL::DownloadTask::Listener* listener);

    /** Starts the download `plan` describes; null when its target cannot be written. */
    static std::unique_ptr<BackgroundDownload> start (const Plan& plan, juce::URL::DownloadTask::Listener* listener);

    /** Cancels the transfer and waits for the thread, which ends at once; the listener hears
        nothing more.
    */
    ~BackgroundDownload() override;

    /** Why the download ended; valid once the listener has heard `finished`. */
    Failure getFailure() const { return failure.load(); }

    /** The whole file's SHA-256 in lower case; empty unless hashing and the whole file arrived.
        Valid once the listener has heard `finished`.
    */
    juce::String getSha256() const;

    /** The bytes that came over the network, every try included. Any thread. */
    juce::int64 getBytesTransferred() const { return transferred.load(); }

    /** How much is read at a time: large enough for speed, small enough for steady progress. */
    static constexpr int blockSize = 128 * 1024;

private:
    class Hasher;

    BackgroundDownload (const Plan& plan, std::unique_ptr<juce::FileOutputStream> file,
                        juce::URL::DownloadTask::Listener* listener);

    void run() override;

    /** One request for the rest of the file; the outcome of the transfer. */
    CancellableRequest::Outcome attempt (bool& gotStatus);
    bool startOver();
    void keepValidator (const CancellableRequest::Reply& answer);

    const Plan plan;
    std::unique_ptr<juce::FileOutputStream> file;
    juce::URL::DownloadTask::Listener* const listener;
    std::unique_ptr<Hasher> hasher;
    juce::String validator;
    bool writeFailed = false, tooLong = false;

    std::atomic<Failure> failure { Failure::none };
    std::atomic<juce::int64> transferred { 0 };
    juce::String digest; // written by the task's thread before `finished`

    CancellableRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundDownload)
};
} // namespace downloader
