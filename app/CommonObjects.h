#pragma once

#include "app/DownloaderConfiguration.h"
#include "app/DownloaderSettings.h"
#include "catalogue/Catalogue.h"

namespace downloader
{
/** The long-lived services that every screen shares, owned by the main content.

    Members are constructed in the order declared and destroyed in reverse.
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

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommonObjects)
};
} // namespace downloader
