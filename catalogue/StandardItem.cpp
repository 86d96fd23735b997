#include "catalogue/StandardItem.h"

#include "app/DownloaderConfiguration.h"

namespace downloader
{
StandardItem::StandardItem (juce::String email, juce::String cookie, juce::String vst2FolderSetting)
    : accountEmail (std::move (email)), sessionCookie (std::move (cookie)), vst2Folder (std::move (vst2FolderSetting))
{
}

StandardItem::~StandardItem() = default;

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
    auto url = downloadUrl;

    if (privateDownload)
        url = url.withParameter ("email", accountEmail).withParameter ("cookie", sessionCookie);

    return job.start ({ url, downloadUrl.toString (true), installerName }, installTexts());
}

void StandardItem::cancelDownload()
{
    job.cancel();
}

juce::Result StandardItem::uninstall()
{
    return juce::Result::fail ("Not implemented");
}

InstallJob::Texts StandardItem::installTexts() const
{
    InstallJob::Texts texts;
    texts.downloadFailedError = "Download failed";
    texts.downloadFailedMessage = "The download failed.  Please try again later or contact support. Error code: ";
    texts.unexpectedError = "Unexpected error downloading";
    texts.helperError = "Installation Error from Helper";
    texts.helperErrorMessage = "Helper app reports code signing, download or installer error. Please contact support if "
                               "this doesn't resolve on a second attempt. You can manually download individual "
                               "installers from " +
                               siteHostName + " if you need to. \n\nDetails: ";
    texts.manualDownloadsPage = juce::URL (juce::SharedResourcePointer<Configuration>()->getSiteUrl() + "/downloads");
    return texts;
}
} // namespace downloader
