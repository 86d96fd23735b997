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

    /** What a box comes over: the control that has the keyboard and its window, or else the
        active window, or else the first that shows.
    */
    struct Below
    {
        juce::Component::SafePointer<juce::Component> window, focused;
    };

    Below whatIsBelow()
    {
        Below below;

        // The window of the control that has the keyboard, unless that is another box.
        if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && focused->isShowing())
        {
            if (auto* window = focused->getTopLevelComponent(); dynamic_cast<juce::AlertWindow*> (window) == nullptr)
            {
                below.window = window;
                below.focused = focused;
                return below;
            }
        }

        below.window = juce::TopLevelWindow::getActiveTopLevelWindow();

        for (int i = 0; below.window == nullptr && i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
            if (auto* window = juce::TopLevelWindow::getTopLevelWindow (i);
                window != nullptr && window->isShowing() && dynamic_cast<juce::AlertWindow*> (window) == nullptr)
                below.window = window;

        return below;
    }

    /** Once a box has gone, the keyboard goes back to the window it came over, and to the control
        that had it there: without a window manager nobody else gives it back, and every key would be
        lost. The framework itself would hand the window's focus to its first control, because the
        box took the focus before the window heard that it had lost it.
    */
    void giveKeyboardBack (const Below& below)
    {
        if (below.window == nullptr || !below.window->isShowing())
            return;

        below.window->toFront (true);

        if (auto* control = below.focused.getComponent();
            control != nullptr && control->isShowing() && below.window->isParentOf (control) &&
            control->getWantsKeyboardFocus() && !control->isCurrentlyBlockedByAnotherModalComponent())
            control->grabKeyboardFocus();
    }
} // namespace

void SystemUserInteraction::showMessage (Icon icon, const juce::String& title, const juce::String& message)
{
    auto options = juce::MessageBoxOptions()
                       .withIconType (iconType (icon))
                       .withTitle (title)
                       .withMessage (message)
                       .withButton ("OK");
    juce::AlertWindow::showAsync (options, [below = whatIsBelow()] (int) { giveKeyboardBack (below); });
}

void SystemUserInteraction::askChoice (Icon icon, const juce::String& title, const juce::String& message,
                                       const juce::StringArray& buttons, std::function<void (int)> onClosed)
{
    auto options = juce::MessageBoxOptions().withIconType (iconType (icon)).withTitle (title).withMessage (message);

    for (auto& button : buttons)
        options = options.withButton (button);

    juce::AlertWindow::showAsync (options,
                                  [onClosed = std::move (onClosed), below = whatIsBelow()] (int result)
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
