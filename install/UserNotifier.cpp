/*
 * Routes each user-facing call to its test hook when one is set. Otherwise it goes to JUCE's
 * asynchronous alert windows or the default browser, and a set hook replaces that behaviour
 * entirely.
 */
#include "install/UserNotifier.h"

namespace downloader
{
// Empty until a test assigns them, so the real behaviour is the default.
UserNotifier::WarningHook UserNotifier::warningHook;
UserNotifier::ChoiceHook UserNotifier::choiceHook;
UserNotifier::UrlHook UserNotifier::urlHook;

void UserNotifier::showWarning (const juce::String& title, const juce::String& message)
{
    if (warningHook)
    {
        warningHook (title, message);
        return;
    }

    // Returns at once; nothing reports when this box is closed.
    juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message);
}

void UserNotifier::showChoice (const juce::String& title, const juce::String& message, const juce::String& firstButton,
                               const juce::String& secondButton, std::function<void (int)> onClosed)
{
    if (choiceHook)
    {
        choiceHook (title, message, firstButton, secondButton, std::move (onClosed));
        return;
    }

    const auto options = juce::MessageBoxOptions()
                             .withIconType (juce::MessageBoxIconType::WarningIcon)
                             .withTitle (title)
                             .withMessage (message)
                             .withButton (firstButton)
                             .withButton (secondButton);

    juce::AlertWindow::showAsync (options,
                                  [onClosed = std::move (onClosed)] (int result)
                                  {
                                      // An empty onClosed is allowed: the box still shows, and its
                                      // closing is ignored.
                                      if (onClosed)
                                          onClosed (result);
                                  });
}

void UserNotifier::openUrl (const juce::URL& page)
{
    if (urlHook)
    {
        urlHook (page);
        return;
    }

    (void) page.launchInDefaultBrowser();
}
} // namespace downloader
