#pragma once

#include "agreements/EULAManager.h"
#include "catalogue/Catalogue.h"
#include "core/DownloaderConfiguration.h"
#include "core/DownloaderSettings.h"
#include "install/BetaServerClient.h"
#include "ui/DownloaderMessageDisplayWindow.h"
#include "ui/DownloadsList.h"

#include <JuceHeader.h>

namespace downloader
{
/** The long-lived services that every screen shares, owned by the main content.

    Members are constructed in the order declared and destroyed in reverse: the agreement
    managers and the beta client stop their threads before the catalogue, the settings (saved once
    more) and the thread pool go.
*/
class CommonObjects
{
public:
    explicit CommonObjects (juce::File settingsFile);

    /** Runs the product-picture downloads. */
    juce::ThreadPool pool { 4 };

    /** Keeps the shared configuration alive while the services exist. */
    juce::SharedResourcePointer<Configuration> configuration;

    /** The user's settings. */
    DownloaderSettings settings;

    /** The products of the signed-in account. */
    Catalogue catalogue { *configuration, settings };

    /** Shows the server's message after a catalogue update, unless the user dismissed it for good. */
    MessageDisplayWindow messageDisplayWindow { catalogue };

    /** The end-user licence agreement. */
    std::unique_ptr<EULAManager> eulaManager;

    /** The beta builds offered to testers. */
    BetaServerClient betaServerClient { *configuration };

    /** The testers' non-disclosure agreement. */
    std::unique_ptr<EULAManager> ndaManager;

    /** Makes the picture component for an image address; set by the main content. */
    std::function<std::unique_ptr<juce::Component> (const juce::String& imageUrl)> remoteImageFactory;

    /** What the downloads list shows and acts on. */
    DownloadsList::Services getListServices();

    /** The two agreements as this application configures them. */
    static EULAManager::Agreement makeEulaAgreement (const Configuration&, DownloaderSettings&);
    static EULAManager::Agreement makeNdaAgreement (const Configuration&, DownloaderSettings&, BetaServerClient&);

    /** Ends the application at once, without the quit delay; a rejected licence does this. */
    static void quitNow();

    /** What quitNow() does: stops the message loop. Tests put a recorder in its place. */
    static std::function<void()>& quitAction();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommonObjects)
};
} // namespace downloader
