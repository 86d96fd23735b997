#pragma once

#include "account/keld_client.h"
#include "catalogue/Catalogue.h"
#include "core/DownloaderConfiguration.h"
#include "core/DownloaderSettings.h"

#include <JuceHeader.h>

/** The application started with "--save-support-bundle=PATH": no window, no helper installation,
    no analytics. With a stored session it downloads the catalogue first, so that the bundle lists
    the products; then it writes the bundle, says where on the standard output (or why not on the
    standard error) and ends the application with 0 or 1. Message thread only.
*/
class SupportBundleRun
{
public:
    /** The path given with "--save-support-bundle=", or an empty string. */
    static juce::String destinationFrom (const juce::StringArray& arguments);

    /** Starts the run for `destination` (relative paths are taken from the working folder). */
    explicit SupportBundleRun (const juce::String& destination);

private:
    void writeAndQuit();

    const juce::File destination;
    juce::SharedResourcePointer<downloader::Configuration> configuration;
    downloader::DownloaderSettings settings;
    KeldClient client;
    downloader::Catalogue catalogue { *configuration, settings };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SupportBundleRun)
};
