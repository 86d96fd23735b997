#include "catalogue/StandardItem.h"

#include "analytics/DownloaderAnalytics.h"
#include "app/DownloaderConfiguration.h"
#include "install/BackgroundDownload.h"
#include "install/InstallerStaging.h"
#include "install/UserNotifier.h"

namespace downloader
{
StandardItem::StandardItem (juce::String email, juce::String cookie, juce::String vst2FolderSetting)
    : accountEmail (std::move (email)), sessionCookie (std::move (cookie)), vst2Folder (std::move (vst2FolderSetting))
{
}

StandardItem::~StandardItem()
{
    leaveInstaller();
    downloadTask.reset(); // stops the transfer and joins its thread: no callback after this
    cancelPendingUpdate();
    discardTemporaryDownload (tempDownload);
}

bool StandardItem::isInstalled()
{
    return installChecker != nullptr && installChecker->isInstalled();
}

VersionNumber StandardItem::getInstalledVersion()
{
    return installChecker != nullptr ? installChecker->getInstalledVersion() : VersionNumber();
}

juce::Result StandardItem::isInstallable()
{
    if (isOwned() || hasDemo())
    {
        if (installerName.isNotEmpty())
            return juce::Result::ok();

        return juce::Result::fail ("Not available yet - download at " + siteHostName);
    }

    return juce::Result::fail ("You don't have a license for this product and it doesn't have a demo");
}

juce::Result StandardItem::install()
{
    // An earlier transfer stops first, so nothing it reports can mix with the new one.
    downloadTask.reset();
    downloadSucceeded = false;

    discardTemporaryDownload (tempDownload);
    tempDownload = makeTemporaryDownload();
    const auto target = tempDownload->getFile();

    juce::Logger::writeToLog ("Downloading " + name + " from " + downloadUrl.toString (true) + " to " +
                              target.getFullPathName());

    auto url = downloadUrl;

    if (privateDownload)
        url = url.withParameter ("email", accountEmail).withParameter ("cookie", sessionCookie);

    // Busy before the task exists: a short download may finish before downloadToFile returns.
    downloading = true;
    active = true;

    downloadTask = BackgroundDownload::start (url, target, this);

    if (downloadTask == nullptr)
    {
        downloading = false;
        active = installing.load();
        discardTemporaryDownload (tempDownload);
        return juce::Result::fail ("Failed to start download from '" + downloadUrl.toString (true) + "' for " + name);
    }

    triggerAsyncUpdate();
    return juce::Result::ok();
}

void StandardItem::cancelDownload()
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

juce::Result StandardItem::uninstall()
{
    return juce::Result::fail ("Not implemented");
}

void StandardItem::progress (juce::URL::DownloadTask*, juce::int64 bytes, juce::int64 totalLength)
{
    bytesDownloaded = bytes;
    totalBytes = totalLength;
    downloading = true;
    triggerAsyncUpdate();
}

void StandardItem::finished (juce::URL::DownloadTask* task, bool success)
{
    const auto code = task->statusCode();
    juce::Logger::writeToLog ("Finished downloading " + downloadUrl.toString (true) + " " +
                              (success ? "successfully" : "unsuccessfully") + " status code " + juce::String (code));

    if (code <= 0 && ! success)
    {
        // The server never answered: the same report as a download that could not start.
        const auto message = "Failed to start download from '" + downloadUrl.toString (true) + "' for " + name;
        DownloaderAnalytics::logError ("Install failed", message);

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Install failed";
        pendingBoxMessage = message;
    }
    else if (code >= 300)
    {
        DownloaderAnalytics::logError ("Download failed", "Error code: " + juce::String (code));

        const juce::ScopedLock sl (boxLock);
        pendingBoxTitle = "Download failed";
        pendingBoxMessage =
            "The download failed.  Please try again later or contact support. Error code: " + juce::String (code);
        success = false;
    }

    downloadSucceeded = success;
    downloading = false;
    triggerAsyncUpdate();
}

void StandardItem::handleAsyncUpdate()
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
            DownloaderAnalytics::logError ("Unexpected error downloading", name);
            UserNotifier::showWarning ("Tarvex Software Manager", "Unexpected error downloading " + name);
        }

        if (failed)
        {
            downloadSucceeded = false;
            discardTemporaryDownload (tempDownload);
        }
    }

    if (!downloading)
    {
        downloadTask.reset();

        // The download has been staged (or failed): what is left of it goes.
        if (!downloadSucceeded)
            discardTemporaryDownload (tempDownload);
    }

    if (!downloadSucceeded && !downloading && !installing)
    {
        juce::Logger::writeToLog ("Clearing active flag for " + name);
        active = false;
    }

    notifyListeners();
}

void StandardItem::installationFinished (juce::Result result)
{
    if (!installing)
        return; // an answer to a request that is not ours

    if (result.failed())
    {
        const auto message = result.getErrorMessage();
        DownloaderAnalytics::logError ("Installation Error from Helper", message + " when installing " + getName());

        const auto downloadsPage = juce::SharedResourcePointer<Configuration>()->getSiteUrl() + "/downloads";
        UserNotifier::showChoice (
            "Installation Error",
            "Helper app reports code signing, download or installer error. Please contact support if "
            "this doesn't resolve on a second attempt. You can manually download individual "
            "installers from " +
                siteHostName + " if you need to. \n\nDetails: " + message,
            "OK", "Manual Downloads",
            [downloadsPage] (int button)
            {
                if (button == 0)
                    UserNotifier::openUrl (juce::URL (downloadsPage));
            });
    }
    else if (stagedInstaller.existsAsFile() && !stagedInstaller.deleteFile())
    {
        juce::Logger::writeToLog ("Failed to delete staged installer: " + stagedInstaller.getFullPathName());
    }

    leaveInstaller();
    installing = false;
    active = false;
    triggerAsyncUpdate();
}

void StandardItem::leaveInstaller()
{
    if (installer != nullptr)
    {
        (*installer)->removeListener (this);
        installer.reset();
    }
}
} // namespace downloader
