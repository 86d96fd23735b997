#pragma once

#include "agreements/EULAManager.h"
#include "catalogue/Catalogue.h"
#include "core/DownloaderConfiguration.h"
#include "core/DownloaderSettings.h"
#include "install/BetaServerClient.h"

namespace downloader
{
/** The services of the signed-in account's products that need no window: the settings, the
    catalogue, the agreements and the beta builds, wired to each other and to the cache of
    verified installers. The window's shared objects build on them, and the command line uses
    them as they are, so both install by the same rules.

    Members are constructed in the order declared and destroyed in reverse: the agreement managers
    and the beta client stop their threads before the catalogue and the settings (saved once more)
    go. Message thread.
*/
class ProductServices
{
public:
    /** Keeps the settings in `settingsFile`; a rejected licence agreement calls `onLicenceRejected`. */
    ProductServices (juce::File settingsFile, std::function<void()> onLicenceRejected);
    virtual ~ProductServices() = default;

    /** Keeps the shared configuration alive while the services exist. */
    juce::SharedResourcePointer<Configuration> configuration;

    /** The user's settings. */
    DownloaderSettings settings;

    /** The products of the signed-in account. */
    Catalogue catalogue { *configuration, settings };

    /** The end-user licence agreement. */
    std::unique_ptr<EULAManager> eulaManager;

    /** The beta builds offered to testers. */
    BetaServerClient betaServerClient { *configuration };

    /** The testers' non-disclosure agreement. */
    std::unique_ptr<EULAManager> ndaManager;

    /** The two agreements as this application configures them. A rejected licence calls
        `onLicenceRejected`.
    */
    static EULAManager::Agreement makeEulaAgreement (const Configuration&, DownloaderSettings&,
                                                     std::function<void()> onLicenceRejected);
    static EULAManager::Agreement makeNdaAgreement (const Configuration&, DownloaderSettings&, BetaServerClient&);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ProductServices)
};
} // namespace downloader
