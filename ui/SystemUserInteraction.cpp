#include "ui/SystemUserInteraction.h"

namespace downloader
{
namespace
{
    juce::MessageBoxIconType iconType (UserInteraction::Icon icon)
    {
        return icon == UserInteraction::Icon::info ? juce::MessageBoxIconType::InfoIcon
                                                   : juce::MessageBoxIconType::WarningIcon;
    }
} // namespace

void SystemUserInteraction::showMessage (Icon icon, const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (iconType (icon), title, message);
}

void SystemUserInteraction::askChoice (Icon icon, const juce::String& title, const juce::String& message,
                                       const juce::StringArray& buttons, std::function<void (int)> onClosed)
{
    auto options = juce::MessageBoxOptions().withIconType (iconType (icon)).withTitle (title).withMessage (message);

    for (auto& button : buttons)
        options = options.withButton (button);

    juce::AlertWindow::showAsync (options,
                                  [onClosed = std::move (onClosed)] (int result)
                                  {
                                      if (onClosed)
                                          onClosed (result);
                                  });
}

bool SystemUserInteraction::openUrl (const juce::String& address)
{
    // A mail link is no web address: the system's handler opens both.
    return juce::Process::openDocument (address, {});
}

void SystemUserInteraction::chooseFolder (const juce::String& title, const juce::File& initial,
                                          std::function<void (const juce::File&)> onChosen)
{
    folderChooser = std::make_unique<juce::FileChooser> (title, initial);
    folderChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                                [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser)
                                {
                                    if (onChosen)
                                        onChosen (chooser.getResult());
                                });
}

void SystemUserInteraction::chooseFileToSave (const juce::String& title, const juce::File& initial,
                                              const juce::String& pattern,
                                              std::function<void (const juce::File&)> onChosen)
{
    folderChooser = std::make_unique<juce::FileChooser> (title, initial, pattern);
    folderChooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::canSelectFiles |
                                    juce::FileBrowserComponent::warnAboutOverwriting,
                                [onChosen = std::move (onChosen)] (const juce::FileChooser& chooser)
                                {
                                    if (onChosen)
                                        onChosen (chooser.getResult());
                                });
}
} // namespace downloader
