#include "ui/InstallAllSummaryDialog.h"

#include "ui/DownloaderLookAndFeel.h"

InstallAllSummaryDialog::InstallAllSummaryDialog (downloader::RunSummary summaryToShow, std::function<void()> onRetry,
                                                  std::function<void()> onClose)
    : summary (std::move (summaryToShow))
{
    details.setMultiLine (true, true);
    details.setReadOnly (true);
    details.setCaretVisible (false);
    details.setScrollbarsShown (true);
    details.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF222222));
    details.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    details.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    details.setFont (juce::Font (15.0f));
    details.setText (summary.describe(), false);
    addAndMakeVisible (details);

    retryButton.setColour (juce::TextButton::buttonColourId, palette::accent);
    retryButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    retryButton.onClick = std::move (onRetry);
    closeButton.onClick = std::move (onClose);
    closeButton.addShortcut (juce::KeyPress (juce::KeyPress::escapeKey));
    closeButton.addShortcut (juce::KeyPress (juce::KeyPress::returnKey));
    addChildComponent (retryButton);
    retryButton.setVisible (!summary.failed.empty());
    addAndMakeVisible (closeButton);
}

void InstallAllSummaryDialog::paint (juce::Graphics& g)
{
    DownloaderLookAndFeel::drawDialogPanel (g, getLocalBounds(), "Install all finished: " + summary.title,
                                            { 15, 10, getWidth() - 30, 28 });
}

void InstallAllSummaryDialog::resized()
{
    auto area = getLocalBounds().reduced (15);
    area.removeFromTop (35);
    auto buttons = area.removeFromBottom (30);
    area.removeFromBottom (10);
    details.setBounds (area);
    closeButton.setBounds (buttons.removeFromRight (100));
    buttons.removeFromRight (10);
    retryButton.setBounds (buttons.removeFromRight (120));
}
