/*
 * Builds the account-level services from a settings file, first applying two process-wide
 * installer settings taken from it, then creating both agreement managers. Each agreement is an
 * EULAManager::Agreement whose lambdas read the accepted version from the settings tree, store a
 * new one and save at once, and log an analytics event on acceptance or rejection. The lambdas
 * hold references to settings and to betaServerClient. Both are declared before the managers, so
 * they are built earlier and destroyed later.
 */
#include "app/ProductServices.h"

#include "core/DownloaderAnalytics.h"
#include "install/InstallerCache.h"
#include "install/PackageInstaller.h"

namespace downloader
{
// The body runs after every member, including the catalogue and betaServerClient, has been
// constructed, so both managers can refer to them.
ProductServices::ProductServices (juce::File settingsFile, std::function<void()> onLicenceRejected)
    : settings (std::move (settingsFile))
{
    // The cache of verified installers follows the settings: kept unless switched off, within a size cap.
    InstallerCache::Policy policy;
    policy.keepInstallers = (bool) settings.tree.getProperty ("keepInstallers", true);
    // The setting is in megabytes and defaults to the current limit shifted down by 20. Negative
    // values are clamped to 0 before shifting back: 512 gives 536870912 bytes, and -5 gives 0.
    policy.limitBytes = juce::jmax ((juce::int64) 0, (juce::int64) (int) settings.tree.getProperty (
                                                         "installerCacheLimitMB", (int) (policy.limitBytes >> 20)))
                        << 20;
    InstallerCache::setPolicy (policy);

    // Installs go to everyone's folders through the helper unless the user chose their own.
    PackageInstaller::setInstallFor (PackageInstaller::fromSetting (settings.tree.getProperty ("installFor")));

    // The managers are made in the body, not as member initialisers, because their agreements need
    // the finished settings and beta client.
    eulaManager = std::make_unique<EULAManager> (makeEulaAgreement (*configuration, settings, onLicenceRejected));
    ndaManager = std::make_unique<EULAManager> (makeNdaAgreement (*configuration, settings, betaServerClient));
}

EULAManager::Agreement ProductServices::makeEulaAgreement (const Configuration& configuration,
                                                           DownloaderSettings& settings,
                                                           std::function<void()> onLicenceRejected)
{
    const auto site = configuration.getSiteUrl();

    return { "End User License Agreement",
             juce::URL (site + "/eula/info.xml"),
             "eula",
             site + "/license",
             [&settings] { return (int) settings.tree.getProperty ("accepted_eula_version", 0); },
             [&settings] (int version)
             {
                 juce::Logger::writeToLog ("Setting accepted EULA version to " + juce::String (version));
                 settings.tree.setProperty ("accepted_eula_version", version, nullptr);
                 settings.save();
             },
             [] (int version)
             { DownloaderAnalytics::logEssentialEvent ("eula_accepted", "version_" + juce::String (version)); },
             [onLicenceRejected] (int version)
             {
                 // A rejected version below 1, such as 0, is logged as "no_version" instead of
                 // "version_0".
                 DownloaderAnalytics::logEssentialEvent (
                     "eula_rejected", version < 1 ? juce::String ("no_version") : "version_" + juce::String (version));

                 if (onLicenceRejected != nullptr)
                     onLicenceRejected();
             } };
}

EULAManager::Agreement ProductServices::makeNdaAgreement (const Configuration& configuration,
                                                          DownloaderSettings& settings,
                                                          BetaServerClient& betaServerClient)
{
    // The beta client is captured by reference, so the user id is read when the event is logged,
    // not when the agreement is built.
    auto describe = [&betaServerClient] (int version)
    { return "version_" + juce::String (version) + " user_" + juce::String (betaServerClient.betaUserId); };

    return { "Beta Tester Non-Disclosure Agreement",
             juce::URL (configuration.getBaseUrl() + "nda/info.xml"),
             "nda",
             {},
             [&settings] { return (int) settings.tree.getProperty ("accepted_nda_version", 0); },
             [&settings] (int version)
             {
                 juce::Logger::writeToLog ("Setting accepted NDA version to " + juce::String (version));
                 settings.tree.setProperty ("accepted_nda_version", version, nullptr);
                 settings.save();
             },
             [describe] (int version) { DownloaderAnalytics::logEssentialEvent ("nda_accepted", describe (version)); },
             [describe] (int version)
             { DownloaderAnalytics::logEssentialEvent ("nda_rejected", describe (version)); } };
}
} // namespace downloader
