/*
 * Shows the result of an Install all or Update all run, as the summary's own text, with Close and
 * Retry failed buttons whose actions the caller supplies. Retry is added as a hidden child and
 * shown only when the summary lists failures. The panel title tells an update run from a section
 * install by comparing the summary's title with the queue's update-all title.
 */
#include "ui/InstallAllSummaryDialog.h"

#include "install/InstallQueue.h"
#include "ui/DownloaderLookAndFeel.h"

InstallAllSummaryDialog::InstallAllSummaryDialog (downloader::RunSummary summaryToShow, std::function<void()> onRetry,
                                                  std::function<void()> onClose)
    : summary (std::move (summaryToShow))
{
    DownloaderLookAndFeel::styleDialogContents (details, summary.describe(), retryButton);
    addAndMakeVisible (details);

    retryButton.onClick = std::move (onRetry);
    closeButton.onClick = std::move (onClose);
    addChildComponent (retryButton);
    // This is decided once here; the summary is const, so it cannot change while the dialog is
    // open.
    retryButton.setVisible (!summary.failed.empty());
    addAndMakeVisible (closeButton);
}

bool InstallAllSummaryDialog::keyPressed (const juce::KeyPress& key)
{
    // Return and Escape both close: the summary decides nothing.
    if (key.isKeyCode (juce::KeyPress::returnKey) || key.isKeyCode (juce::KeyPress::escapeKey))
    {
        closeButton.triggerClick();
        return true;
    }

    return false;
}

void InstallAllSummaryDialog::paint (juce::Graphics& g)
{
    // A title equal to InstallQueue::updateAllTitle marks an update run; any other title is shown
    // as a section name.
    DownloaderLookAndFeel::drawDialogPanel (g, getLocalBounds(),
                                            summary.title == downloader::InstallQueue::updateAllTitle
                                                ? juce::String ("Update all finished")
                                                : "Install all finished: " + summary.title,
                                            { 15, 10, getWidth() - 30, 28 });
}

void InstallAllSummaryDialog::resized()
{
    DownloaderLookAndFeel::layOutDialog (getLocalBounds(), details, closeButton, retryButton, 120);
}
