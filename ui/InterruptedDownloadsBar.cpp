/*
 * A strip that lists interrupted downloads by product name, with Continue and Dismiss buttons
 * whose actions the caller supplies. The names are fixed at construction and feed both the painted
 * sentence and the component's title and help text. The painted text stops short of the Continue
 * button, which resized places.
 */
#include "ui/InterruptedDownloadsBar.h"

#include "ui/DownloaderLookAndFeel.h"

InterruptedDownloadsBar::InterruptedDownloadsBar (juce::StringArray productNames, std::function<void()> onContinue,
                                                  std::function<void()> onDismiss)
    : names (std::move (productNames))
{
    continueButton.setColour (juce::TextButton::buttonColourId, palette::accent);
    continueButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    continueButton.onClick = std::move (onContinue);
    dismissButton.onClick = std::move (onDismiss);
    addAndMakeVisible (continueButton);
    addAndMakeVisible (dismissButton);
    // The count sentence and the joined names also become the component's title and help text,
    // which accessibility clients read.
    setTitle (describe (names.size()));
    setHelpText (names.joinIntoString (", "));
}

juce::String InterruptedDownloadsBar::describe (int count)
{
    // Only a count of exactly 1 takes the singular; 0 reads "0 downloads were interrupted".
    return count == 1 ? juce::String ("1 download was interrupted")
                      : juce::String (count) + " downloads were interrupted";
}

void InterruptedDownloadsBar::paint (juce::Graphics& g)
{
    g.fillAll (palette::panel);
    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (14.0f));
    const auto text = describe (names.size()) + ": " + names.joinIntoString (", ");
    // The text ends 10 pixels before Continue, so it depends on resized having placed the buttons.
    // Text that is too long is cut with an ellipsis.
    g.drawText (text, getLocalBounds().reduced (20, 0).withRight (continueButton.getX() - 10),
                juce::Justification::centredLeft, true);
}

void InterruptedDownloadsBar::resized()
{
    // From the right, inside a 20 by 5 pixel inset: Dismiss, 90 wide, then a 10-pixel gap, then
    // Continue, 100 wide.
    auto area = getLocalBounds().reduced (20, 5);
    dismissButton.setBounds (area.removeFromRight (90));
    area.removeFromRight (10);
    continueButton.setBounds (area.removeFromRight (100));
}
