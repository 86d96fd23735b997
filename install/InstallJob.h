#pragma once

#include "catalogue/Item.h"
#include "core/UserInteraction.h"
#include "install/BackgroundDownload.h"
#include "install/PackageInstaller.h"
#include "install/TarvexInstaller.h"

#include <juce_events/juce_events.h>

namespace downloader
{
/** The one install road every kind of item takes: the installer is downloaded into a private
    temporary file, validated, staged, handed to the privileged helper (or, for an install for
    the current user alone, to the UserInstaller: PackageInstaller chooses), and its result ends
    the job with the staged and temporary files cleaned up.

    When the vendor gives the installer's SHA-256 and size, the download is hashed as it arrives
    and checked against them before anything is staged; a mismatch ends the job with nothing sent
    to the helper. Such a download goes into a partial file in the private cache folder named
    after its address, so that a dropped connection continues where it stopped (the download
    tries again by itself) and a download cut short by quitting continues on the next install of
    the product. After a successful install the verified installer is kept in the
    InstallerCache, which answers the next install of the same checksum without a download.

    The job is its item's `Item::Work`: the install queue attaches it, the item owns it. It writes
    the item's progress and state fields (`bytesDownloaded`, `totalBytes`, `downloading`,
    `installing`, `active`) and tells the item's listeners after every step. What differs between
    kinds of item (addresses, log prefixes, box texts, analytics titles) comes with each start as
    the item's InstallPlan.

    The install queue may hold the job's install: a download that ends while held waits, verified
    and kept, until the hold is let go. How the job ended is left in the item's `lastOutcome`,
    with the message the user was shown for a failure.

    N.B. the download's `progress` and `finished` run on the download's own thread; they touch
    only the item's state fields and the plan. Everything else, listener calls included, happens
    on the message thread. Destroying the job stops its download, deletes its temporary file and
    withdraws an outstanding helper request, so nothing reaches a job or item that is gone.
*/
class InstallJob : public Item::Work,
                   private juce::URL::DownloadTask::Listener,
                   private TarvexInstaller::Listener,
                   private juce::AsyncUpdater
{
public:
    InstallJob (Item& item, UserInteraction& user);
    ~InstallJob() override;

    /** Gives `item` an install job talking to `user`, unless it has one, and has the job call
        `onStep` on the message thread after each of its steps (replacing an earlier one).
    */
    static void attachTo (Item& item, UserInteraction& user, std::function<void()> onStep = {});

    /** Starts downloading; an earlier download of this job stops first and its file goes. A
        failure when no download could be started (no flag set then). Message thread.
    */
    juce::Result start (const Item::InstallPlan& plan) override;

    /** Stops a running download and forgets its file, or forgets a download that waits to be
        installed; a job past its download (staging, or installing by the helper) cannot be
        stopped and goes on. Message thread.
    */
    void cancel() override;

    void holdInstall (bool hold) override;

    bool isUpdatePending() const override { return juce::AsyncUpdater::isUpdatePending(); }

    /** The time-outs and retry pauses of the downloads of jobs made from now on; tests make them short. */
    static void setTimingForNewJobs (const BackgroundDownload::Timing& timing);

    /** The folder of partial downloads in the private cache folder. */
    static juce::File partialDownloadsFolder();

private:
    void progress (juce::URL::DownloadTask*, juce::int64 bytes, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask*, bool success) override;
    void installationFinished (juce::Result result) override;
    void handleAsyncUpdate() override;

    /** Passes everything on to the user, and keeps the text of each warning as the reason the
        job failed, should it end without an install.
    */
    class ReportingUser : public UserInteraction
    {
    public:
        explicit ReportingUser (UserInteraction& user) : user (user) {}

        void showMessage (Icon, const juce::String& title, const juce::String& message) override;
        void askChoice (Icon, const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                        std::function<void (int)> onClosed) override;
        bool openUrl (const juce::String& address) override { return user.openUrl (address); }
        void chooseFolder (const juce::String& title, const juce::File& initial,
                           std::function<void (const juce::File&)> onChosen) override;
        void chooseFileToSave (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                               std::function<void (const juce::File&)> onChosen) override;

        /** The user this passes on to; it outlives the job. */
        UserInteraction& getUser() const { return user; }

        /** The last warning's message since the job started. */
        juce::String lastWarning;

        /** The product the job installs: a box whose title and text do not name it gets its
            name after the title, so that every box says what it is about.
        */
        juce::String productName;

    private:
        juce::String titleNamingProduct (const juce::String& title, const juce::String& message) const;

        UserInteraction& user;
    };

    /** Ends the job: the item is idle, and its outcome is a failure with the last warning
        unless the helper's result or a cancel has said otherwise.
    */
    void becomeIdle();

    /** Validates and stages the download and sends it to the helper; false when that failed. */
    bool stageAndInstall();
    void showHelperRefusal (const juce::String& reply);
    void withdrawRequest();
    void log (const juce::String& line) const;

    /** Starts from the verified installer in the cache; false when it holds none for the plan. */
    bool startFromCache();

    /** On the download's thread: the vendor's size and checksum against what arrived. */
    bool verifyDownload (juce::URL::DownloadTask& task);

    /** On the download's thread: logs and reports a download that does not match the vendor's
        size or checksum, and asks for its box.
    */
    void reportDamaged (const juce::String& problem);

    /** Measures the transfer speed for the row, once it is steady. Download thread. */
    void measureSpeed (juce::int64 bytes);

    /** Deletes partial downloads (and validators) untouched for seven days. */
    static void forgetStalePartials();

    /** Deletes the temporary download and the partial download with its validator. */
    void discardDownloads();

    Item& item;
    ReportingUser user;
    Item::InstallPlan plan;

    std::function<void()> onStep;

    /** Whether a finished download is to wait, and whether one waits. Message thread. */
    bool held = false, waiting = false;

    std::unique_ptr<BackgroundDownload> download;
    std::unique_ptr<juce::TemporaryFile> temporaryFile;
    juce::File stagedInstaller;

    /** The partial download and its validator (both named after the address); empty when the
        download goes into `temporaryFile`.
    */
    juce::File partialFile, validatorFile;

    /** Whether the file handed to staging has been checked against the vendor's checksum. */
    bool verified = false;

    const BackgroundDownload::Timing timing;

    /** Speed measurement; touched on the download's thread only. */
    juce::uint32 sampleTime = 0;
    juce::int64 sampleBytes = 0;
    double smoothedRate = 0;
    int samples = 0;

    /** Set on the download's thread when a usable download has ended; taken on the message thread. */
    std::atomic<bool> downloadSucceeded { false };

    /** A box asked for on the download's thread, shown by the next update. Guarded by `boxLock`. */
    juce::CriticalSection boxLock;
    juce::String pendingBoxTitle, pendingBoxMessage;

    /** The installer the setting chose (the helper, or the install for this user alone), held
        from the install request until its answer so that it outlives the request.
    */
    std::unique_ptr<PackageInstaller::Use> installer;
    TarvexInstaller::RequestId requestId = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallJob)
};
} // namespace downloader
