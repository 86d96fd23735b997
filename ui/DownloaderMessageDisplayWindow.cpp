#include "ui/DownloaderMessageDisplayWindow.h"

namespace downloader
{
namespace
{
    const juce::Identifier dismissedHashKey { "do_not_show_hash" };
}

MessageDisplayWindow::MessageDisplayWindow (Catalogue& catalogueToWatch)
    : juce::DocumentWindow ("Tarvex Software Manager", juce::Colours::darkgrey, 0, false), catalogue (catalogueToWatch)
{
    catalogue.addListener (this);
}

MessageDisplayWindow::~MessageDisplayWindow()
{
    catalogue.removeListener (this);
}

juce::int64 MessageDisplayWindow::getDismissedHash() const
{
    return static_cast<juce::int64> (catalogue.settings.tree.getProperty (dismissedHashKey));
}

void MessageDisplayWindow::catalogueUpdated()
{
    message = catalogue.getDisplayMessage();

    if (message.isEmpty() || hashOf (message) == getDismissedHash())
        return;

    auto content = std::make_unique<Content> (*this);
    content->setSize (500, 300);
    setContentOwned (content.release(), true);

    addToDesktop();
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (500, 300);
}

void MessageDisplayWindow::closeClicked()
{
    setVisible (false);
}

void MessageDisplayWindow::doNotShowAgainClicked()
{
    const auto hash = hashOf (message);
    juce::Logger::writeToLog ("Setting last dismissed message hash to " + juce::String (hash));
    catalogue.settings.tree.setProperty (dismissedHashKey, hash, nullptr);
    catalogue.settings.save();
    setVisible (false);
}

//==============================================================================
MessageDisplayWindow::Content::Content (MessageDisplayWindow& ownerWindow) : owner (ownerWindow)
{
    addAndMakeVisible (closeButton);
    addAndMakeVisible (doNotShowButton);

    closeButton.onClick = [this] { owner.closeClicked(); };
    doNotShowButton.onClick = [this] { owner.doNotShowAgainClicked(); };
}

void MessageDisplayWindow::Content::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xFF1A1A1A));
    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::Font (16.0f));
    g.drawFittedText (owner.getMessage(), { 10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20) },
                      juce::Justification::centred, 10);
}

void MessageDisplayWindow::Content::resized()
{
    auto row = getLocalBounds().reduced (10).removeFromBottom (30);
    closeButton.setBounds (row.removeFromRight (100));
    row.removeFromRight (10);
    doNotShowButton.setBounds (row.removeFromRight (200));
}
} // namespace downloader
