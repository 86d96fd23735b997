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

    /** The window a box comes over: the active one, or else the first that shows. */
    juce::Component::SafePointer<juce::Component> windowBelow()
    {
        if (auto* active = juce::TopLevelWindow::getActiveTopLevelWindow())
            return active;

        for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i);
                window != nullptr && window->isShowing() && dynamic_cast<juce::AlertWindow*> (window) == nullptr)
                return window;

        return nullptr;
    }

    /** Once a box has gone, the keyboard goes back to the window it came over: without a window
        manager nobody else gives it back, and every key would be lost.
    */
    void giveKeyboardBack (const juce::Component::SafePointer<juce::Component>& window)
    {
        if (window != nullptr && window->isShowing())
            window->toFront (true);
    }
} // namespace

void SystemUserInteraction::showMessage (Icon icon, const juce::String& title, const juce::String& message)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (iconType (icon))
                       .withTitle (title)
                       .withMessage (message)
                       .withButton ("OK");
    juce::AlertWindow::showAsync (options, [below = windowBelow()] (int) { giveKeyboardBack (below); });
}

void SystemUserInteraction::askChoice (Icon icon, const juce::String& title, const juce::String& message,
                                       const juce::StringArray& buttons, std::function<void (int)> onClosed)
{
    auto options = juce::MessageBoxOptions().withIconType (iconType (icon)).withTitle (title).withMessage (message);

    for (auto& button : buttons)
        options = options.withButton (button);

    juce::AlertWindow::showAsync (options,
                                  [onClosed = std::move (onClosed), below = windowBelow()] (int result)
                                  {
                                      giveKeyboardBack (below);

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
