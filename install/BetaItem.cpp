#include "install/BetaItem.h"

#include "app/DeploymentSettings.h"

namespace downloader
{
BetaItem::BetaItem (juce::String productName, juce::String accountEmail, juce::String sessionCookie)
    : name (std::move (productName)), email (std::move (accountEmail)), cookie (std::move (sessionCookie))
{
}

BetaItem::~BetaItem() = default;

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

    const auto url = juce::URL (downloadUrl).withParameter ("email", email).withParameter ("cookie", cookie);
    return job.start ({ url, downloadUrl, installerName }, installTexts());
}

void BetaItem::cancelDownload()
{
    job.cancel();
}

InstallJob::Texts BetaItem::installTexts()
{
    InstallJob::Texts texts;
    texts.logPrefix = "BetaItem: ";
    texts.downloadFailedError = "Beta download failed";
    texts.downloadFailedMessage = "The download failed. Please try again later or contact support. Error code: ";
    texts.unexpectedError = "Unexpected error downloading beta";
    texts.helperError = "Beta Installation Error from Helper";
    texts.helperErrorMessage = juce::String ("Helper app reports code signing, download or installer error. Please "
                                             "contact ") +
                               deployment::supportEmail + " if this doesn't resolve on a second attempt.\n\nDetails: ";
    return texts;
}
} // namespace downloader
