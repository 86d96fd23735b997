#pragma once

#include "core/UserInteraction.h"

#include <JuceHeader.h>

namespace downloader
{
/** The real user interaction: JUCE's asynchronous alert windows, its file chooser and the
    system's handler for web pages and mail links. Made by the application, passed down.
*/
class SystemUserInteraction : public UserInteraction
{
public:
    SystemUserInteraction() = default;

    void showMessage (Icon icon, const juce::String& title, const juce::String& message) override;
    void askChoice (Icon icon, const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                    std::function<void (int)> onClosed) override;
    bool openUrl (const juce::String& address) override;
    using UserInteraction::openUrl;
    void chooseFolder (const juce::String& title, const juce::File& initial,
                       std::function<void (const juce::File&)> onChosen) override;
    void chooseFileToSave (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                           std::function<void (const juce::File&)> onChosen) override;

private:
    std::unique_ptr<juce::FileChooser> folderChooser; // the open folder or file chooser

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SystemUserInteraction)
};
} // namespace downloader
