/*
 * Turns a beta build's fields, as its list reader filled them, into an install plan. planInstall
 * asks isInstallable first, so an item with no download address fails with that message and leaves
 * the plan untouched. Otherwise it copies the address, installer name, checksum, size and version
 * into the plan, with the beta build's own log prefix and error texts.
 */
#include "install/BetaItem.h"

#include "core/DeploymentSettings.h"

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

juce::Result BetaItem::planInstall (InstallPlan& plan)
{
    if (auto installable = isInstallable(); installable.failed())
        return installable;

    plan.productName = name;
    // The request carries the account's e-mail address and cookie as query parameters, while
    // urlText keeps the address without them.
    plan.url = juce::URL (downloadUrl).withParameter ("email", email).withParameter ("cookie", cookie);
    plan.urlText = downloadUrl;
    plan.installerName = installerName;
    // An empty checksum and a size of -1 pass through unchanged when the vendor gave none.
    plan.expectedSha256 = installerSha256;
    plan.expectedSize = installerSize;
    plan.version = version;
    plan.logPrefix = "BetaItem: ";
    plan.downloadFailedError = "Beta download failed";
    plan.downloadFailedMessage = "The download failed. Please try again later or contact support. Error code: ";
    plan.unexpectedError = "Unexpected error downloading beta";
    plan.helperError = "Beta Installation Error from Helper";
    plan.helperErrorMessage = juce::String ("Helper app reports code signing, download or installer error. Please "
                                            "contact ") +
                              deployment::supportEmail + " if this doesn't resolve on a second attempt.\n\nDetails: ";
    return juce::Result::ok();
}
} // namespace downloader
