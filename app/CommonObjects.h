#pragma once

#include "app/ProductServices.h"
#include "ui/DownloaderMessageDisplayWindow.h"
#include "ui/DownloadsList.h"

#include <JuceHeader.h>

namespace downloader
{
/** The long-lived services that every screen shares, owned by the main content: the product
    services, and what only a window needs beside them.

    Members are constructed in the order declared and destroyed in reverse, after the product
    services: the server message window leaves the catalogue before it goes.
*/
class CommonObjects : public ProductServices
{
public:
    explicit CommonObjects (juce::File settingsFile);

    /** Runs the product-picture downloads. */
    juce::ThreadPool pool { 4 };

    /** Shows the server's message after a catalogue update, unless the user dismissed it for good. */
    MessageDisplayWindow messageDisplayWindow { catalogue };

    /** Makes the picture component for an image address; set by the main content. */
    std::function<std::unique_ptr<juce::Component> (const juce::String& imageUrl)> remoteImageFactory;

    /** What the downloads list shows and acts on. */
    DownloadsList::Services getListServices();

    /** The licence agreement as the window configures it: a rejection quits. */
    static EULAManager::Agreement makeEulaAgreement (const Configuration&, DownloaderSettings&);

    /** Ends the application at once, without the quit delay; a rejected licence does this. */
    static void quitNow();

    /** What quitNow() does: stops the message loop. Tests put a recorder in its place. */
    static std::function<void()>& quitAction();

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommonObjects)
};
} // namespace downloader
