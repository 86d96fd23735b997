#pragma once

#include "catalogue/Item.h"
#include "install/TarvexInstaller.h"

namespace downloader
{
/** The one install road every kind of item takes: the installer is downloaded into a private
    temporary file, validated, staged, handed to the privileged helper, and the helper's result
    ends the job with the staged and temporary files cleaned up.

    The job writes its item's progress and state fields (`bytesDownloaded`, `totalBytes`,
    `downloading`, `installing`, `active`) and tells the item's listeners after every step. What
    differs between kinds of item (addresses, log prefixes, box texts, analytics titles) comes in
    as data with each start.

    N.B. the download's `progress` and `finished` run on the download's own thread; they only store
    values and post an update. Everything else, listener calls included, happens on the message
    thread. Destroying the job stops its download, deletes its temporary file and withdraws an
    outstanding helper request, so nothing reaches a job or item that is gone.
*/
class InstallJob : private juce::URL::DownloadTask::Listener,
                   private TarvexInstaller::Listener,
                   private juce::AsyncUpdater
{
public:
    /** What one kind of item writes and shows along the road. */
    struct Texts
    {
        /** Put before the "Downloading", "Finished downloading" and "Clearing active flag" lines. */
        juce::String logPrefix;

        /** The analytics error and the box text (before the code) for an HTTP status of 300 or more. */
        juce::String downloadFailedError, downloadFailedMessage;

        /** The analytics error when a finished download has no file or no installer name. */
        juce::String unexpectedError;

        /** The analytics error and the box text (before the helper's reply) when the helper refuses. */
        juce::String helperError, helperErrorMessage;

        /** When not empty, the helper's refusal box offers "Manual Downloads", which opens this page. */
        juce::URL manualDownloadsPage;
    };

    /** Where one install takes its installer from. */
    struct Source
    {
        /** The address fetched, with any account parameters. */
        juce::URL url;

        /** The address as the log and the messages show it (never with the account's cookie). */
        juce::String urlText;

        /** The file name the installer is staged under. */
        juce::String installerName;
    };

    explicit InstallJob (Item& item);
    ~InstallJob() override;

    /** Starts downloading; an earlier download of this job stops first and its file goes. A
        failure when no download could be started (no flag set then). Message thread.
    */
    juce::Result start (Source source, Texts texts);

    /** Stops a running download and forgets its file; a job past its download (staging, or
        installing by the helper) cannot be stopped and goes on. Message thread.
    */
    void cancel();

    /** True while a step has been posted to the message thread and not yet run. */
    using juce::AsyncUpdater::isUpdatePending;

private:
    void progress (juce::URL::DownloadTask*, juce::int64 bytes, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask*, bool success) override;
    void installationFinished (juce::Result result) override;
    void handleAsyncUpdate() override;

    /** Validates and stages the download and sends it to the helper; false when that failed. */
    bool stageAndInstall();
    void showHelperRefusal (const juce::String& reply);
    void withdrawRequest();
    void log (const juce::String& line) const;

    Item& item;
    Source source;
    Texts texts;

    std::unique_ptr<juce::URL::DownloadTask> download;
    std::unique_ptr<juce::TemporaryFile> temporaryFile;
    juce::File stagedInstaller;

    /** Set on the download's thread when a usable download has ended; taken on the message thread. */
    std::atomic<bool> downloadSucceeded { false };

    /** A box asked for on the download's thread, shown by the next update. Guarded by `boxLock`. */
    juce::CriticalSection boxLock;
    juce::String pendingBoxTitle, pendingBoxMessage;

    /** Held from the install request until its answer, so the helper connection outlives it. */
    std::unique_ptr<juce::SharedResourcePointer<TarvexInstaller>> installer;
    TarvexInstaller::RequestId requestId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallJob)
};
} // namespace downloader
