/*
 * Answers a catalogue product's install queries through its optional install checker and fills an
 * install plan from catalogue fields. Without a checker the product counts as not installed, in no
 * place, with no location and no version. Installability depends on ownership, on whether the
 * download is private, and on an installer being named.
 */
#include "catalogue/StandardItem.h"

#include "core/DownloaderConfiguration.h"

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

InstallPlace StandardItem::getInstalledPlace()
{
    return installChecker != nullptr ? installChecker->getInstalledPlace() : InstallPlace::nowhere;
}

juce::File StandardItem::getInstalledLocation()
{
    return installChecker != nullptr ? installChecker->getInstalledLocation() : juce::File();
}

VersionNumber StandardItem::getInstalledVersion()
{
    return installChecker != nullptr ? installChecker->getInstalledVersion() : VersionNumber();
}

juce::Result StandardItem::isInstallable()
{
    // Installable when the product is owned or has a demo (any non-private download counts as
    // one), and only once the catalogue names an installer.
    if (isOwned() || hasDemo())
    {
        if (installerName.isNotEmpty())
            return juce::Result::ok();

        return juce::Result::fail ("Not available yet - download at " + siteHostName);
    }

    return juce::Result::fail ("You don't have a license for this product and it doesn't have a demo");
}

juce::Result StandardItem::planInstall (InstallPlan& plan)
{
    plan.productName = name;
    plan.url = downloadUrl;

    // A private download carries the account's e-mail address and cookie as parameters. urlText
    // below is built from downloadUrl, so that text never contains them.
    if (privateDownload)
        plan.url = plan.url.withParameter ("email", accountEmail).withParameter ("cookie", sessionCookie);

    plan.urlText = downloadUrl.toString (true);
    plan.installerName = installerName;
    plan.expectedSha256 = installerSha256;
    plan.expectedSize = installerSize;
    plan.version = latestVersion.toString();
    plan.downloadFailedError = "Download failed";
    plan.downloadFailedMessage = "The download failed.  Please try again later or contact support. Error code: ";
    plan.unexpectedError = "Unexpected error downloading";
    plan.helperError = "Installation Error from Helper";
    plan.helperErrorMessage = "Helper app reports code signing, download or installer error. Please contact support if "
                              "this doesn't resolve on a second attempt. You can manually download individual "
                              "installers from " +
                              siteHostName + " if you need to. \n\nDetails: ";
    // The manual downloads page comes from the shared configuration's site address, not from
    // siteHostName.
    plan.manualDownloadsPage = juce::URL (juce::SharedResourcePointer<Configuration>()->getSiteUrl() + "/downloads");
    return juce::Result::ok();
}

juce::Result StandardItem::uninstall()
{
    return juce::Result::fail ("Not implemented");
}
} // namespace downloader
