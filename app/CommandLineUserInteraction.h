#pragma once

#include "core/UserInteraction.h"

/** How the services talk to a person at a terminal: there is no window to show a box in, so a
    message goes to the log and is kept for the run to explain its outcome; every question is
    answered with its last button (the one Escape would press), nothing is opened and no file is
    chosen. Message thread.
*/
class CommandLineUserInteraction : public downloader::UserInteraction
{
public:
    void showMessage (Icon icon, const juce::String& title, const juce::String& message) override;
    void askChoice (Icon icon, const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                    std::function<void (int)> onClosed) override;
    bool openUrl (const juce::String& address) override;
    void chooseFolder (const juce::String& title, const juce::File& initial,
                       std::function<void (const juce::File&)> onChosen) override;
    void chooseFileToSave (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                           std::function<void (const juce::File&)> onChosen) override;

    /** The last message shown, as "title: message"; empty when none was. */
    juce::String lastMessage;

    /** Told of each message, after `lastMessage` is set; may be empty. */
    std::function<void()> onMessage;
};
