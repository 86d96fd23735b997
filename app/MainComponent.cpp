#include "app/MainComponent.h"

#include "analytics/DownloaderAnalytics.h"

MainComponent::MainComponent() = default;

MainComponent::~MainComponent() = default;

bool MainComponent::needsOwnershipRepair (const juce::File& supportFolder,
                                          const std::function<bool (const juce::File&)>& canWrite)
{
    if (! supportFolder.exists())
        return false;

    if (! canWrite (supportFolder))
        return true;

    for (const auto& entry : juce::RangedDirectoryIterator (supportFolder, true, "*", juce::File::findFilesAndDirectories))
    {
        if (! canWrite (entry.getFile()))
            return true;
    }

    return false;
}

void MainComponent::showStartContent (const juce::File& supportFolder)
{
    if (needsOwnershipRepair (supportFolder))
    {
        juce::Logger::writeToLog ("Support folder " + supportFolder.getFullPathName()
                                  + " holds files the user cannot write: the ownership repair comes first");
        DownloaderAnalytics::logEssentialEvent ("ownership_scanner_shown", {});
        showingOwnershipRepair = true;
    }
    else
    {
        juce::Logger::writeToLog ("Support folder needs no ownership repair: starting the downloader");
        createDownloader();
    }
}

void MainComponent::createDownloader()
{
    showingOwnershipRepair = false;
    showingDownloader = true;
    resized();
}

void MainComponent::showCloseProgress()
{
    closeProgress = std::make_unique<CloseProgress>();
    closeProgress->setAlwaysOnTop (true);
    closeProgress->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*closeProgress);
    closeProgress->setBounds (0, (getHeight() - 70) / 2, getWidth(), 70);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1a1a));
}

void MainComponent::resized()
{
}

//==============================================================================
MainComponent::CloseProgress::CloseProgress()
{
    startTimer (25);
}

void MainComponent::CloseProgress::timerCallback()
{
    elapsed += 25;
    repaint();
}

void MainComponent::CloseProgress::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));

    const int innerW = juce::jmax (w - 10, 0), innerH = juce::jmax (h - 10, 0);
    g.setColour (juce::Colours::white);
    g.drawText ("Please wait", juce::Rectangle<int> (5, 5, innerW, innerH), juce::Justification::centred, true);

    const juce::Rectangle<int> bar ((innerW - 40) / 2 + 5, (innerH - 6) / 2 + 17, 40, 6);
    g.drawRect (bar, 1);
    g.fillRect (bar.withWidth (juce::jmax (0, juce::roundToInt (elapsed / 1250.0 * 40))));
}
