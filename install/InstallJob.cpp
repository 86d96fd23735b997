#include "install/InstallJob.h"

#include "core/DownloaderAnalytics.h"
#include "install/BackgroundDownload.h"
#include "install/InstallerStaging.h"

namespace downloader
{
InstallJob::InstallJob (Item& itemToInstall, UserInteraction& userToTell) : item (itemToInstall), user (userToTell) {}

void InstallJob::attachTo (Item& item, UserInteraction& user)
{
    if (dynamic_cast<InstallJob*> (item.work.get()) == nullptr)
        item.work = std::make_unique<InstallJob> (item, user);
}

InstallJob::~InstallJob()
{
    withdrawRequest();
    download.reset(); // stops the transfer and joins its thread: no callback after this
    cancelPendingUpdate();
    discardTemporaryDownload (temporaryFile);
}

juce::Result InstallJob::start (const Item::InstallPlan& newPlan)
{
    // An earlier transfer stops first, so nothing it reports can mix with the new one.
    download.reset();
    downloadSucceeded = false;
    plan = newPlan;

    discardTemporaryDownload (temporaryFile);
    temporaryFile = makeTemporaryDownload();
    const auto target = temporaryFile->getFile();

    log ("Downloading " + plan.productName + " from " + plan.urlText + " to " + target.getFullPathName());

    // Busy before the task exists: a short download may finish before the task is returned.
    item.downloading = true;
    item.active = true;

    download = BackgroundDownload::start (plan.url, target, this);

    if (download == nullptr)
    {
        item.downloading = false;
        item.active = item.installing.load();
        discardTemporaryDownload (temporaryFile);
        return juce::Result::fail ("Failed to start download from '" + plan.urlText + "' for " + plan.productName);
    }

    triggerAsyncUpdate();
    return juce::Result::ok();
}

void InstallJob::cancel()
{
    download.reset();

    if (item.downloading)
    {
        item.active = false;
        item.downloading = false;
        downloadSucceeded = false;
        discardTemporaryDownload (temporaryFile);
        triggerAsyncUpdate();
    }
}

void InstallJob::progress (juce::URL::DownloadTask*, juce::int64 bytes, juce::int64 totalLength)
{
    item.bytesDownloaded = bytes;
    item.totalBytes = totalLength;
    item.downloading = true;
    triggerAsyncUpdate();
}

void InstallJob::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto code = task->statusCode();
    log ("Finished downloading " + plan.urlText + " " + (success ? "successfully" : "unsuccessfully") +
         " status code " + juce::String (code));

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

    downloadSucceeded = success;
    item.downloading = false;
    triggerAsyncUpdate();
}

void InstallJob::handleAsyncUpdate()
{
    {
        juce::String title, message;

        {
            const juce::ScopedLock sl (boxLock);
            std::swap (title, pendingBoxTitle);
            std::swap (message, pendingBoxMessage);
        }

        if (title.isNotEmpty())
            user.showWarning (title, message);
    }

    if (downloadSucceeded.exchange (false) && !stageAndInstall())
        discardTemporaryDownload (temporaryFile);

    if (!item.downloading)
    {
        download.reset();

        // The download has been staged (or failed): what is left of it goes.
        discardTemporaryDownload (temporaryFile);
    }

    if (!item.downloading && !item.installing)
    {
        log ("Clearing active flag for " + plan.productName);
        item.active = false;
    }

    item.notifyListeners();
}

bool InstallJob::stageAndInstall()
{
    const auto name = plan.productName;

    if (temporaryFile == nullptr || plan.installerName.isEmpty())
    {
        DownloaderAnalytics::logError (plan.unexpectedError, name);
        user.showWarning ("Tarvex Software Manager", "Unexpected error downloading " + name);
        return false;
    }

    const auto downloaded = temporaryFile->getFile();

    if (auto valid = validateDownloadedFile (downloaded, name); valid.failed())
    {
        user.showWarning ("Download Error", valid.getErrorMessage());
        return false;
    }

    const auto staged = prepareInstaller (downloaded, plan.installerName, name, user);

    if (staged == juce::File() || !staged.existsAsFile())
        return false;

    stagedInstaller = staged;
    installer = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();
    requestId = runInstaller (stagedInstaller, *this, name, user);

    if (requestId != 0)
        item.installing = true;
    else
        installer.reset();

    return true;
}

void InstallJob::installationFinished (juce::Result result)
{
    requestId = 0;
    installer.reset();

    if (result.failed())
        showHelperRefusal (result.getErrorMessage());
    else if (stagedInstaller.existsAsFile() && !stagedInstaller.deleteFile())
        juce::Logger::writeToLog ("Failed to delete staged installer: " + stagedInstaller.getFullPathName());

    item.installing = false;
    item.active = false;
    discardTemporaryDownload (temporaryFile);
    triggerAsyncUpdate();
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

    user.askChoice (UserInteraction::Icon::warning, "Installation Error", message, { "OK", "Manual Downloads" },
                    [&userToTell = user, page = plan.manualDownloadsPage] (int button)
                    {
                        if (button == 0)
                            (void) userToTell.openUrl (page);
                    });
}

void InstallJob::withdrawRequest()
{
    if (installer != nullptr)
    {
        (*installer)->forgetRequest (requestId);
        installer.reset();
    }

    requestId = 0;
}

void InstallJob::log (const juce::String& line) const
{
    juce::Logger::writeToLog (plan.logPrefix + line);
}
} // namespace downloader
