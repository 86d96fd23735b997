/*
 * Builds the window's shared services on ProductServices and gives the base and its licence
 * agreements quitNow as their quit action. getListServices lends the downloads list references
 * into these services.
 */
#include "app/CommonObjects.h"

#include "ui/DisplaySummary.h"

namespace downloader
{
CommonObjects::CommonObjects (juce::File settingsFile) : ProductServices (std::move (settingsFile), quitNow)
{
    catalogue.describeDesktop = describeDesktop;
}

EULAManager::Agreement CommonObjects::makeEulaAgreement (const Configuration& configuration,
                                                         DownloaderSettings& settings)
{
    return ProductServices::makeEulaAgreement (configuration, settings, quitNow);
}

std::function<void()>& CommonObjects::quitAction()
{
    // A function-local static, made on first call and shared by every quitNow, so replacing it
    // changes how all of them quit.
    static std::function<void()> action = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    return action;
}

void CommonObjects::quitNow()
{
    quitAction()();
}

DownloadsList::Services CommonObjects::getListServices()
{
    return { catalogue, betaServerClient, *eulaManager, *ndaManager, remoteImageFactory };
}
} // namespace downloader
