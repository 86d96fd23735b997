#include "catalogue/StandardItem.h"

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
    return juce::Result::fail ("Installing products is not available in this build yet");
}

void StandardItem::cancelDownload()
{
}

juce::Result StandardItem::uninstall()
{
    return juce::Result::fail ("Uninstalling is not supported");
}
} // namespace downloader
