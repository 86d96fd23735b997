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
*/
class BackgroundDownload : public juce::URL::DownloadTask, private juce::Thread
{
public:
    /** Starts downloading `url` (GET) into `target`, which is replaced; null when `target`
        cannot be written.
    */
    static std::unique_ptr<juce::URL::DownloadTask> start (const juce::URL& url, const juce::File& target,
                                                           juce::URL::DownloadTask::Listener* listener);

    /** Cancels the transfer and waits for the thread, which ends at once; the listener hears
        nothing more.
    */
    ~BackgroundDownload() override;

    /** How much is read at a time: large enough for speed, small enough for steady progress. */
    static constexpr int blockSize = 128 * 1024;

    /** How long connecting may take, and how long the transfer may trickle, before the download
        fails.
    */
    static constexpr int connectionTimeoutMs = 30000;

private:
    BackgroundDownload (const juce::URL& url, std::unique_ptr<juce::FileOutputStream> file,
                        juce::URL::DownloadTask::Listener* listener);

    void run() override;

    const juce::URL url;
    std::unique_ptr<juce::FileOutputStream> file;
    juce::URL::DownloadTask::Listener* const listener;

    CancellableRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BackgroundDownload)
};
} // namespace downloader
