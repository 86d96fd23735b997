/*
 * Drives one item's install: a download (continued from a partial file, or replaced by a copy from
 * the installer cache), a check of its size and SHA-256, staging, and handing the installer to the
 * privileged helper. Download callbacks (`progress`, `finished`, `onRetry`) only set item flags,
 * `downloadSucceeded` and a pending warning under `boxLock`, then trigger an async update.
 * `handleAsyncUpdate` shows the warning, stages and installs (or waits while held), discards
 * leftovers and finally clears the active flag. `installationFinished` ends the install step,
 * caching a verified installer or deleting it.
 */
#include "install/InstallJob.h"

#include "core/DownloaderAnalytics.h"
#include "install/InstallerCache.h"
#include "install/InstallerStaging.h"
#include "platform/Paths.h"

#include <openssl/evp.h>

namespace downloader
{
namespace
{
    // One timing shared by the process: `setTimingForNewJobs` replaces it, and each job takes its
    // timing from it in its constructor.
    BackgroundDownload::Timing& timingForNewJobs()
    {
        static BackgroundDownload::Timing timing;
        return timing;
    }

    /** A name for the partial download of `plan`: the SHA-256 of its address (without the account's
    cookie) and installer name, so nothing from the network becomes part of the path.
*/
    juce::String partialNameFor (const Item::InstallPlan& plan)
    {
        // The newline keeps address and name apart, so "ab" plus "c" and "a" plus "bc" give
        // different keys.
        const auto key = (plan.urlText + "\n" + plan.installerName).toStdString();
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        // On a digest failure the name is empty, and `start` falls back to a temporary file.
        if (EVP_Digest (key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1)
            return {};

        // A SHA-256 digest is 32 bytes, 64 hex characters; the first 32 characters are kept.
        return juce::String::toHexString (digest, (int) length, 0).substring (0, 32);
    }
} // namespace

InstallJob::InstallJob (Item& itemToInstall, UserInteraction& userToTell)
    : item (itemToInstall), user (userToTell), timing (timingForNewJobs())
{
}

void InstallJob::attachTo (Item& item, UserInteraction& user, std::function<void()> onStep)
{
    // An existing InstallJob on the item is reused with its state; a new one is made only when the
    // item's work is empty or of another kind. `onStep` is replaced either way.
    auto* job = dynamic_cast<InstallJob*> (item.work.get());

    if (job == nullptr)
    {
        item.work = std::make_unique<InstallJob> (item, user);
        job = static_cast<InstallJob*> (item.work.get());
    }

    job->onStep = std::move (onStep);
}

void InstallJob::setTimingForNewJobs (const BackgroundDownload::Timing& newTiming)
{
    timingForNewJobs() = newTiming;
}

juce::File InstallJob::partialDownloadsFolder()
{
    return platform::Paths::cacheFolder().getChildFile ("Partial downloads");
}

InstallJob::~InstallJob()
{
    // The installer is told to forget this job's request before the job goes.
    withdrawRequest();

    // Quitting midway keeps a partial download that can continue: it has its validator.
    const bool keepPartial = item.downloading && download != nullptr && validatorFile.existsAsFile();
    download.reset(); // stops the transfer and joins its thread: no callback after this
    // With the transfer stopped, dropping a queued update keeps it from running on a destroyed
    // job.
    cancelPendingUpdate();
    discardTemporaryDownload (temporaryFile);

    // Outside a download in progress, the partial file and its validator are always removed.
    if (!keepPartial)
    {
        (void) partialFile.deleteFile();
        (void) validatorFile.deleteFile();
    }
}

juce::Result InstallJob::start (const Item::InstallPlan& newPlan)
{
    // An earlier transfer stops first, so nothing it reports can mix with the new one.
    download.reset();
    // Every flag and speed sample from an earlier plan is reset before the new plan is used.
    downloadSucceeded = false;
    plan = newPlan;
    user.productName = plan.productName;
    verified = false;
    waiting = false;
    item.waitingToInstall = false;
    item.lastOutcome = {};
    user.lastWarning = {};
    item.resuming = false;
    item.bytesPerSecond = 0;
    samples = 0;
    smoothedRate = 0;
    sampleTime = 0;

    // Files left by the earlier plan go before stale partials are swept and the new partial name
    // is chosen.
    discardDownloads();
    forgetStalePartials();

    // A verified cached installer skips the network entirely.
    if (startFromCache())
        return juce::Result::ok();

    juce::File target;
    BackgroundDownload::Plan downloadPlan;
    downloadPlan.url = plan.url;
    downloadPlan.timing = timing;
    // Hashing runs only when a checksum is expected; `maxBytes` lets the transfer stop once it
    // passes the vendor's size, reported as `tooLong`.
    downloadPlan.hash = plan.expectedSha256.isNotEmpty();
    downloadPlan.maxBytes = plan.expectedSize;
    // After a dropped connection the speed samples restart, so the rate measures the resumed
    // connection only.
    downloadPlan.onRetry = [this] (int retry)
    {
        log ("Connection dropped while downloading " + plan.productName + ", resuming (try " + juce::String (retry) +
             " of " + juce::String (timing.retryPausesMs.size()) + ")");
        item.resuming = true;
        item.bytesPerSecond = 0;
        samples = 0;
        triggerAsyncUpdate();
    };

    const auto name = partialNameFor (plan);

    // When the name is empty or the folder cannot be made, the download goes to a temporary file
    // and cannot be continued later.
    if (name.isNotEmpty() && partialDownloadsFolder().createDirectory())
    {
        // A partial file left by an earlier run continues when its validator came with it.
        partialFile = partialDownloadsFolder().getChildFile (name + ".part");
        validatorFile = partialDownloadsFolder().getChildFile (name + ".validator");
        downloadPlan.validatorFile = validatorFile;

        // A partial file without its validator is not continued; the download starts from zero.
        if (partialFile.existsAsFile() && validatorFile.existsAsFile())
        {
            downloadPlan.resume = true;
            downloadPlan.validator = validatorFile.loadFileAsString().trim();
        }

        target = partialFile;
    }
    else
    {
        temporaryFile = makeTemporaryDownload();
        target = temporaryFile->getFile();
    }

    downloadPlan.target = target;
    log ("Downloading " + plan.productName + " from " + plan.urlText + " to " + target.getFullPathName());

    if (downloadPlan.resume)
        log ("Continuing the partial download of " + plan.productName + " from " +
             juce::String (partialFile.getSize()) + " bytes");

    // Busy before the task exists: a short download may finish before the task is returned.
    item.downloading = true;
    item.active = true;

    download = BackgroundDownload::start (downloadPlan, this);

    if (download == nullptr)
    {
        item.downloading = false;
        // The item stays active only if an install of it is still running.
        item.active = item.installing.load();
        discardDownloads();
        return juce::Result::fail ("Failed to start download from '" + plan.urlText + "' for " + plan.productName);
    }

    // The first update shows the item as downloading.
    triggerAsyncUpdate();
    return juce::Result::ok();
}

void InstallJob::forgetStalePartials()
{
    // A download left by quitting waits a week for the product to be installed again.
    const auto limit = juce::Time::getCurrentTime() - juce::RelativeTime::days (7);

    // Only the top level is searched, and every file there counts, whichever item left it. For
    // example, a file last modified eight days ago is deleted.
    for (auto& file : partialDownloadsFolder().findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getLastModificationTime() < limit)
            (void) file.deleteFile();
}

bool InstallJob::startFromCache()
{
    // The cache is only used with a known checksum and when the policy keeps installers.
    if (plan.expectedSha256.isEmpty() || !InstallerCache::getPolicy().keepInstallers)
        return false;

    const auto cached = InstallerCache().find (plan.expectedSha256);

    // A default File means the cache holds no installer with this checksum.
    if (cached == juce::File())
        return false;

    // Staging moves its file: a copy goes, and the cache keeps its own.
    temporaryFile = makeTemporaryDownload();

    if (!cached.copyFileTo (temporaryFile->getFile()))
    {
        discardTemporaryDownload (temporaryFile);
        return false;
    }

    log ("Using the verified installer of " + plan.productName + " from the cache: " + cached.getFullPathName());
    // Set as a successful hash check would set it, so `installationFinished` treats the copy like
    // a checked download.
    verified = true;
    item.bytesDownloaded = cached.getSize();
    item.totalBytes = cached.getSize();
    item.active = true;
    // The update then stages the copy exactly as it would a finished download.
    downloadSucceeded = true;
    triggerAsyncUpdate();
    return true;
}

void InstallJob::cancel()
{
    // The transfer stops first in every case, so no callback can undo what follows.
    download.reset();

    // A download that finished while held waits here with its file; cancelling ends it and removes
    // the file.
    if (waiting)
    {
        log ("Cancelled the install of " + plan.productName + " while it waited");
        waiting = false;
        item.waitingToInstall = false;
        item.active = false;
        item.lastOutcome = { Item::Outcome::Kind::cancelled, {} };
        discardDownloads();
        triggerAsyncUpdate();
    }
    else if (item.downloading)
    {
        item.lastOutcome = { Item::Outcome::Kind::cancelled, {} };
        item.active = false;
        item.downloading = false;
        item.resuming = false;
        downloadSucceeded = false;
        discardDownloads();
        triggerAsyncUpdate();
    }
    else if (downloadSucceeded.exchange (false))
    {
        // The download has ended (or the installer came from the cache) and its update has not
        // come yet: without this, that update would find the job held and wait for ever.
        log ("Cancelled the install of " + plan.productName + " before it went on");
        item.lastOutcome = { Item::Outcome::Kind::cancelled, {} };
        item.active = false;
        discardDownloads();
        triggerAsyncUpdate();
    }
}

void InstallJob::holdInstall (bool hold)
{
    // Releasing the hold sets `downloadSucceeded` again, so the next update stages the waiting
    // download.
    held = hold;

    if (!held && waiting)
    {
        // The download that waited goes on as if it had just ended.
        waiting = false;
        item.waitingToInstall = false;
        downloadSucceeded = true;
        triggerAsyncUpdate();
    }
}

void InstallJob::progress (juce::URL::DownloadTask*, juce::int64 bytes, juce::int64 totalLength)
{
    item.bytesDownloaded = bytes;
    item.totalBytes = totalLength;
    item.downloading = true;
    // Bytes arriving again mean the resumed connection is working.
    item.resuming = false;
    measureSpeed (bytes);
    triggerAsyncUpdate();
}

void InstallJob::measureSpeed (juce::int64 bytes)
{
    const auto now = juce::Time::getMillisecondCounter();

    // The first call, or a byte count lower than the last one (a download restarted from zero),
    // only sets a new baseline.
    if (samples == 0 || bytes < sampleBytes)
    {
        sampleTime = now;
        sampleBytes = bytes;
        samples = 1;
        return;
    }

    const auto elapsed = now - sampleTime;

    // Calls less than 500 ms apart keep the old baseline, so short intervals do not skew the rate.
    if (elapsed < 500)
        return;

    // For example, 1,000,000 more bytes in 800 ms give 1,250,000 bytes per second.
    const auto rate = (double) (bytes - sampleBytes) * 1000.0 / (double) elapsed;
    // The first rate is taken as is; later ones are blended, e.g. a smoothed 1,000,000 and a new
    // 2,000,000 give 1,300,000. The item shows a rate only from the third sample on, after two
    // measured intervals.
    smoothedRate = samples == 1 ? rate : smoothedRate * 0.7 + rate * 0.3;
    sampleTime = now;
    sampleBytes = bytes;
    ++samples;

    // Steady after a few measurements: the first ones still include the connection's start.
    item.bytesPerSecond = samples >= 3 ? smoothedRate : 0.0;
}

bool InstallJob::verifyDownload (juce::URL::DownloadTask& task)
{
    // With neither a size nor a checksum the download passes and `verified` stays false.
    if (plan.expectedSha256.isEmpty() && plan.expectedSize < 0)
        return true;

    const auto size = task.getLengthDownloaded();
    juce::String problem;

    // The size is checked first; on a size mismatch the hash is not looked at.
    if (plan.expectedSize >= 0 && size != plan.expectedSize)
    {
        problem = "Size mismatch for " + plan.productName + ": expected " + juce::String (plan.expectedSize) +
                  " bytes, got " + juce::String (size);
    }
    else if (plan.expectedSha256.isNotEmpty())
    {
        // The task, not `download`: a short download can end before `start` has stored it.
        auto* background = dynamic_cast<BackgroundDownload*> (&task);
        const auto actual = background != nullptr ? background->getSha256() : juce::String();

        if (actual != plan.expectedSha256)
            problem = "Checksum mismatch for " + plan.productName + ": expected SHA-256 " + plan.expectedSha256 +
                      ", got " + (actual.isNotEmpty() ? actual : juce::String ("none"));
    }

    if (problem.isEmpty())
    {
        // Only a matching checksum makes the installer verified, so a size check alone never makes
        // it eligible for the cache.
        verified = plan.expectedSha256.isNotEmpty();
        return true;
    }

    // The warning is only queued; the caller turns the result into a failed download.
    reportDamaged (problem);
    return false;
}

void InstallJob::reportDamaged (const juce::String& problem)
{
    log (problem);
    DownloaderAnalytics::logError ("Download damaged", problem);

    // The box is written from the download's callbacks and read in `handleAsyncUpdate`, hence the
    // lock.
    const juce::ScopedLock sl (boxLock);
    pendingBoxTitle = "Download damaged";
    pendingBoxMessage = "The download of " + plan.productName +
                        " was damaged on the way: it does not match the installer the server describes. Nothing was "
                        "installed. Please try again.";
}

void InstallJob::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto code = task->statusCode();
    log ("Finished downloading " + plan.urlText + " " + (success ? "successfully" : "unsuccessfully") +
         " status code " + juce::String (code));

    auto* background = dynamic_cast<BackgroundDownload*> (task);
    const auto failure = background != nullptr ? background->getFailure() : BackgroundDownload::Failure::none;

    // The cases are checked in order: no status and failure means the server never answered; a
    // status of 300 or more fails even a transfer that reports success, e.g. 404 gives "Download
    // failed" with 404 appended; only a success with a lower status reaches the verification.
    if (code <= 0 && !success)
    {
        // The server never answered: the same report as a download that could not start.
        const auto message = "Failed to start download from '" + plan.urlText + "' for " + plan.productName;
        DownloaderAnalytics::logError ("Install failed", message);

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Install failed";
        pendingBoxMessage = message;
    }
    else if (code >= 300)
    {
        DownloaderAnalytics::logError (plan.downloadFailedError, "Error code: " + juce::String (code));

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Download failed";
        pendingBoxMessage = plan.downloadFailedMessage + juce::String (code);
        success = false;
    }
    else if (!success && failure == BackgroundDownload::Failure::tooLong)
    {
        // Longer than the vendor's size: stopped as soon as that was clear.
        reportDamaged ("Size mismatch for " + plan.productName + ": expected " + juce::String (plan.expectedSize) +
                       " bytes, got more");
    }
    else if (!success && failure == BackgroundDownload::Failure::writeFailed)
    {
        log ("Could not write the download of " + plan.productName + " to " +
             task->getTargetLocation().getFullPathName());
        DownloaderAnalytics::logError (plan.downloadFailedError, "Download could not be written after " +
                                                                     juce::String (item.bytesDownloaded.load()) +
                                                                     " bytes");

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Download failed";
        pendingBoxMessage = "The download of " + plan.productName +
                            " could not be saved: the disk may be full. Please free some space and try again.";
    }
    else if (!success)
    {
        // The server answered, then the connection ended before the whole file had come.
        DownloaderAnalytics::logError (plan.downloadFailedError, "Download broke off after " +
                                                                     juce::String (item.bytesDownloaded.load()) +
                                                                     " bytes");

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Download failed";
        pendingBoxMessage = "The download of " + plan.productName +
                            " broke off before it was complete. Please check your connection and try again.";
    }
    else if (!verifyDownload (*task))
    {
        success = false;
    }

    // The result is stored before `downloading` is cleared and the update is triggered, so the
    // update sees both.
    downloadSucceeded = success;
    item.resuming = false;
    item.downloading = false;
    triggerAsyncUpdate();
}

void InstallJob::handleAsyncUpdate()
{
    {
        juce::String title, message;

        {
            const juce::ScopedLock sl (boxLock);
            // Swapping empties the pending box, so each warning is shown once.
            std::swap (title, pendingBoxTitle);
            std::swap (message, pendingBoxMessage);
        }

        if (title.isNotEmpty())
            user.showWarning (title, message);
    }

    // The exchange consumes the success, so several queued updates stage the download only once.
    if (downloadSucceeded.exchange (false))
    {
        // While held, the downloaded file stays and the job waits for `holdInstall (false)`.
        if (held)
        {
            log ("Waiting to install " + plan.productName);
            waiting = true;
            item.waitingToInstall = true;
        }
        else if (!stageAndInstall())
        {
            discardDownloads();
        }
    }

    // Once nothing is downloading or waiting, the transfer is released and any file not moved by
    // staging is removed.
    if (!item.downloading && !waiting)
    {
        download.reset();

        // The download has been staged (or failed): what is left of it goes.
        discardDownloads();
    }

    // The job becomes idle only when it is neither downloading, installing nor waiting.
    if (!item.downloading && !item.installing && !waiting)
        becomeIdle();

    item.notifyListeners();

    if (onStep != nullptr)
        onStep();
}

void InstallJob::becomeIdle()
{
    log ("Clearing active flag for " + plan.productName);
    item.active = false;

    // An ending with no recorded outcome counts as a failure, described by the last warning shown
    // if there was one; e.g. a refused install records the refusal text shown by
    // `showHelperRefusal`.
    if (item.lastOutcome.kind == Item::Outcome::Kind::none)
        item.lastOutcome = { Item::Outcome::Kind::failed,
                             user.lastWarning.isNotEmpty()
                                 ? user.lastWarning
                                 : "The install of " + plan.productName + " did not finish." };
}

bool InstallJob::stageAndInstall()
{
    const auto name = plan.productName;
    // A temporary file (from the cache or a fallback download) takes precedence over the partial
    // file.
    const auto downloaded = temporaryFile != nullptr ? temporaryFile->getFile() : partialFile;

    if ((temporaryFile == nullptr && partialFile == juce::File()) || plan.installerName.isEmpty())
    {
        DownloaderAnalytics::logError (plan.unexpectedError, name);
        user.showWarning ("Tarvex Software Manager", "Unexpected error downloading " + name);
        return false;
    }

    if (auto valid = validateDownloadedFile (downloaded, name); valid.failed())
    {
        user.showWarning ("Download Error", valid.getErrorMessage());
        return false;
    }

    const auto staged = prepareInstaller (downloaded, plan.installerName, name, user);

    if (staged == juce::File() || !staged.existsAsFile())
        return false;

    stagedInstaller = staged;
    installer = PackageInstaller::obtain (PackageInstaller::getInstallFor());
    // A request id of 0 means the installer did not take the request; the installer is released,
    // and the next update finds nothing running and ends the job.
    requestId = runInstaller (stagedInstaller, installer->get(), *this, name, user, item.getId());

    if (requestId != 0)
        item.installing = true;
    else
        installer.reset();

    return true;
}

void InstallJob::installationFinished (juce::Result result)
{
    // The request is over, so its id and the installer are released before anything else.
    requestId = 0;
    installer.reset();

    if (result.failed())
    {
        showHelperRefusal (result.getErrorMessage());
    }
    else if (verified && stagedInstaller.existsAsFile() && InstallerCache().keep (stagedInstaller, plan.expectedSha256))
    {
        log ("Kept the verified installer of " + plan.productName + " in the cache");
    }
    else if (stagedInstaller.existsAsFile() && !stagedInstaller.deleteFile())
    {
        juce::Logger::writeToLog ("Failed to delete staged installer: " + stagedInstaller.getFullPathName());
    }

    // On failure the outcome stays unset here; `becomeIdle` records it with the warning just
    // shown.
    if (result.wasOk())
        item.lastOutcome = { Item::Outcome::Kind::installed, {} };

    item.installing = false;
    item.active = false;
    discardDownloads();
    triggerAsyncUpdate();
}

void InstallJob::discardDownloads()
{
    discardTemporaryDownload (temporaryFile);

    // The validator goes with the partial file, so nothing is left to continue.
    if (partialFile != juce::File())
    {
        (void) partialFile.deleteFile();
        (void) validatorFile.deleteFile();
    }
}

void InstallJob::showHelperRefusal (const juce::String& reply)
{
    DownloaderAnalytics::logError (plan.helperError, reply + " when installing " + plan.productName);
    const auto message = plan.helperErrorMessage + reply;

    if (plan.manualDownloadsPage.isEmpty())
    {
        user.showWarning ("Installation Error", message);
        return;
    }

    // The callback captures the underlying user and a copy of the page, not the job, so it can run
    // after the job is gone.
    user.askChoice (UserInteraction::Icon::warning, "Installation Error", message, { "OK", "Manual Downloads" },
                    [&userToTell = user.getUser(), page = plan.manualDownloadsPage] (int button)
                    {
                        if (button == 0)
                            (void) userToTell.openUrl (page);
                    });
}

void InstallJob::withdrawRequest()
{
    if (installer != nullptr)
    {
        // The installer is told to forget the request before it is released.
        installer->get().forgetRequest (requestId);
        installer.reset();
    }

    requestId = 0;
}

juce::String InstallJob::ReportingUser::titleNamingProduct (const juce::String& title,
                                                            const juce::String& message) const
{
    // For example, "Download failed" with product "Synth" and a message not naming it becomes
    // "Download failed: Synth".
    if (productName.isEmpty() || title.contains (productName) || message.contains (productName))
        return title;

    return title + ": " + productName;
}

void InstallJob::ReportingUser::showMessage (Icon icon, const juce::String& title, const juce::String& message)
{
    // Warnings are remembered so `becomeIdle` can describe a failure with the last one.
    if (icon == Icon::warning)
        lastWarning = message;

    user.showMessage (icon, titleNamingProduct (title, message), message);
}

void InstallJob::ReportingUser::askChoice (Icon icon, const juce::String& title, const juce::String& message,
                                           const juce::StringArray& buttons, std::function<void (int)> onClosed)
{
    if (icon == Icon::warning)
        lastWarning = message;

    user.askChoice (icon, titleNamingProduct (title, message), message, buttons, std::move (onClosed));
}

void InstallJob::ReportingUser::chooseFolder (const juce::String& title, const juce::File& initial,
                                              std::function<void (const juce::File&)> onChosen)
{
    // Choosers pass through with their titles unchanged.
    user.chooseFolder (title, initial, std::move (onChosen));
}

void InstallJob::ReportingUser::chooseFileToSave (const juce::String& title, const juce::File& initial,
                                                  const juce::String& pattern,
                                                  std::function<void (const juce::File&)> onChosen)
{
    user.chooseFileToSave (title, initial, pattern, std::move (onChosen));
}

void InstallJob::log (const juce::String& line) const
{
    // Every line carries the plan's prefix.
    juce::Logger::writeToLog (plan.logPrefix + line);
}
} // namespace downloader
