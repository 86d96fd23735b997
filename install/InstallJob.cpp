#include "install/InstallJob.h"

#include "analytics/DownloaderAnalytics.h"
#include "install/BackgroundDownload.h"
#include "install/InstallerStaging.h"
#include "install/UserNotifier.h"

namespace downloader
{
InstallJob::InstallJob (Item& itemToInstall) : item (itemToInstall) {}

InstallJob::~InstallJob()
{
    withdrawRequest();
    download.reset(); // stops the transfer and joins its thread: no callback after this
    cancelPendingUpdate();
    discardTemporaryDownload (temporaryFile);
}

juce::Result InstallJob::start (Source newSource, Texts newTexts)
{
    // An earlier transfer stops first, so nothing it reports can mix with the new one.
    download.reset();
    downloadSucceeded = false;
    source = std::move (newSource);
    texts = std::move (newTexts);

    discardTemporaryDownload (temporaryFile);
    temporaryFile = makeTemporaryDownload();
    const auto target = temporaryFile->getFile();

    log ("Downloading " + item.getName() + " from " + source.urlText + " to " + target.getFullPathName());

    // Busy before the task exists: a short download may finish before the task is returned.
    item.downloading = true;
    item.active = true;

    download = BackgroundDownload::start (source.url, target, this);

    if (download == nullptr)
    {
        item.downloading = false;
        item.active = item.installing.load();
        discardTemporaryDownload (temporaryFile);
        return juce::Result::fail ("Failed to start download from '" + source.urlText + "' for " + item.getName());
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
    log ("Finished downloading " + source.urlText + " " + (success ? "successfully" : "unsuccessfully") +
         " status code " + juce::String (code));

    if (code <= 0 && !success)
    {
        // The server never answered: the same report as a download that could not start.
        const auto message = "Failed to start download from '" + source.urlText + "' for " + item.getName();
        DownloaderAnalytics::logError ("Install failed", message);

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Install failed";
        pendingBoxMessage = message;
    }
    else if (code >= 300)
    {
        DownloaderAnalytics::logError (texts.downloadFailedError, "Error code: " + juce::String (code));

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Download failed";
        pendingBoxMessage = texts.downloadFailedMessage + juce::String (code);
        success = false;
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
            UserNotifier::showWarning (title, message);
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
        log ("Clearing active flag for " + item.getName());
        item.active = false;
    }

    item.notifyListeners();
}

bool InstallJob::stageAndInstall()
{
    const auto name = item.getName();

    if (temporaryFile == nullptr || source.installerName.isEmpty())
    {
        DownloaderAnalytics::logError (texts.unexpectedError, name);
        UserNotifier::showWarning ("Tarvex Software Manager", "Unexpected error downloading " + name);
        return false;
    }

    const auto downloaded = temporaryFile->getFile();

    if (auto valid = validateDownloadedFile (downloaded, name); valid.failed())
    {
        UserNotifier::showWarning ("Download Error", valid.getErrorMessage());
        return false;
    }

    const auto staged = prepareInstaller (downloaded, source.installerName, name);

    if (staged == juce::File() || !staged.existsAsFile())
        return false;

    stagedInstaller = staged;
    installer = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();
    requestId = runInstaller (stagedInstaller, *this, name);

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
    DownloaderAnalytics::logError (texts.helperError, reply + " when installing " + item.getName());
    const auto message = texts.helperErrorMessage + reply;

    if (texts.manualDownloadsPage.isEmpty())
    {
        UserNotifier::showWarning ("Installation Error", message);
        return;
    }

    UserNotifier::showChoice ("Installation Error", message, "OK", "Manual Downloads",
                              [page = texts.manualDownloadsPage] (int button)
                              {
                                  if (button == 0)
                                      UserNotifier::openUrl (page);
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
    juce::Logger::writeToLog (texts.logPrefix + line);
}
} // namespace downloader
