#include "install/BetaItem.h"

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

    return juce::Result::fail ("Installing beta builds is not available in this build yet");
}

void BetaItem::cancelDownload()
{
}
} // namespace downloader
