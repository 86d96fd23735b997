#include "install/BetaItem.h"

#include "analytics/DownloaderAnalytics.h"
#include "app/DeploymentSettings.h"
#include "install/BackgroundDownload.h"
#include "install/InstallerStaging.h"
#include "install/UserNotifier.h"

namespace downloader
{
BetaItem::BetaItem (juce::String productName, juce::String accountEmail, juce::String sessionCookie)
    : name (std::move (productName)), email (std::move (accountEmail)), cookie (std::move (sessionCookie))
{
}

BetaItem::~BetaItem()
{
    leaveInstaller();
    downloadTask.reset(); // stops the transfer and joins its thread: no callback after this
    cancelPendingUpdate();
    discardTemporaryDownload (tempDownload);
}

juce::Result BetaItem::isInstallable()
{
    if (downloadUrl.isEmpty())
        return juce::Result::fail ("No installer available for this platform");

    return juce::Result::ok();
}

juce::Result BetaItem::install()
{
    if (auto installable = isInstallable(); installable.failed())
        return installable;

    // An earlier transfer stops first, so nothing it reports can mix with the new one.
    downloadTask.reset();
    downloadSucceeded = false;

    discardTemporaryDownload (tempDownload);
    tempDownload = makeTemporaryDownload();
    const auto target = tempDownload->getFile();

    juce::Logger::writeToLog ("BetaItem: Downloading " + name + " from " + downloadUrl + " to " +
                              target.getFullPathName());

    auto url = juce::URL (downloadUrl).withParameter ("email", email).withParameter ("cookie", cookie);

    downloading = true;
    active = true;

    downloadTask = BackgroundDownload::start (url, target, this);

    if (downloadTask == nullptr)
    {
        downloading = false;
        active = false;
        discardTemporaryDownload (tempDownload);
        return juce::Result::fail ("Failed to start download from '" + downloadUrl + "' for " + name);
    }

    triggerAsyncUpdate();
    return juce::Result::ok();
}

void BetaItem::cancelDownload()
{
    downloadTask.reset();

    if (downloading)
    {
        active = false;
        downloading = false;
        downloadSucceeded = false;
        discardTemporaryDownload (tempDownload);
        triggerAsyncUpdate();
    }
}

void BetaItem::progress (juce::URL::DownloadTask*, juce::int64 bytes, juce::int64 totalLength)
{
    bytesDownloaded = bytes;
    totalBytes = totalLength;
    downloading = true;
    triggerAsyncUpdate();
}

void BetaItem::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto code = task->statusCode();
    juce::Logger::writeToLog ("BetaItem: Finished downloading " + downloadUrl + " " +
                              (success ? "successfully" : "unsuccessfully") + " status code " + juce::String (code));

    if (code <= 0 && ! success)
    {
        // The server never answered: the same report as a download that could not start.
        const auto message = "Failed to start download from '" + downloadUrl + "' for " + name;
        DownloaderAnalytics::logError ("Install failed", message);

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Install failed";
        pendingBoxMessage = message;
    }
    else if (code >= 300)
    {
        DownloaderAnalytics::logError ("Beta download failed", "Error code: " + juce::String (code));

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Download failed";
        pendingBoxMessage =
            "The download failed. Please try again later or contact support. Error code: " + juce::String (code);
        success = false;
    }

    downloadSucceeded = success;
    downloading = false;
    triggerAsyncUpdate();
}

void BetaItem::handleAsyncUpdate()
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

    if (downloadSucceeded)
    {
        bool failed = true;

        if (tempDownload != nullptr && installerName.isNotEmpty())
        {
            const auto downloaded = tempDownload->getFile();

            if (auto valid = validateDownloadedFile (downloaded, name); valid.failed())
            {
                UserNotifier::showWarning ("Download Error", valid.getErrorMessage());
            }
            else
            {
                const auto staged = prepareInstaller (downloaded, installerName, name);

                if (staged != juce::File() && staged.exists() && !staged.isDirectory())
                {
                    failed = false;
                    stagedInstaller = staged;
                    installer = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();

                    if (runInstaller (stagedInstaller, this, name))
                        installing = true;
                    else
                        installer.reset();

                    downloadSucceeded = false;
                }
            }
        }
        else
        {
            DownloaderAnalytics::logError ("Unexpected error downloading beta", name);
            UserNotifier::showWarning ("Tarvex Software Manager", "Unexpected error downloading " + name);
        }

        // A beta item gives up at once: not busy any more, its download gone.
        if (failed)
        {
            downloadSucceeded = false;
            active = false;
            discardTemporaryDownload (tempDownload);
        }
    }

    if (!downloading)
    {
        downloadTask.reset();

        if (!downloadSucceeded)
            discardTemporaryDownload (tempDownload);
    }

    if (!downloadSucceeded && !downloading && !installing)
    {
        juce::Logger::writeToLog ("BetaItem: Clearing active flag for " + name);
        active = false;
    }

    notifyListeners();
}

void BetaItem::installationFinished (juce::Result result)
{
    if (!installing)
        return; // an answer to a request that is not ours

    if (result.failed())
    {
        const auto message = result.getErrorMessage();
        DownloaderAnalytics::logError ("Beta Installation Error from Helper", message + " when installing " + name);
        UserNotifier::showWarning (
            "Installation Error",
            juce::String ("Helper app reports code signing, download or installer error. Please contact ") +
                deployment::supportEmail + " if this doesn't resolve on a second attempt.\n\nDetails: " + message);
    }
    else if (stagedInstaller.existsAsFile() && !stagedInstaller.deleteFile())
    {
        juce::Logger::writeToLog ("Failed to delete staged installer: " + stagedInstaller.getFullPathName());
    }

    leaveInstaller();
    installing = false;
    active = false;
    discardTemporaryDownload (tempDownload);
    triggerAsyncUpdate();
}

void BetaItem::leaveInstaller()
{
    if (installer != nullptr)
    {
        (*installer)->removeListener (this);
        installer.reset();
    }
}
} // namespace downloader
