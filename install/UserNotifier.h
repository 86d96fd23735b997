#pragma once

#include <JuceHeader.h>

namespace downloader
{
/** How the install road talks to the user: asynchronous message boxes and pages opened in the
    default browser.

    Every call returns at once. The hooks are empty by default, which means the real thing (JUCE's
    asynchronous alert windows, the default browser); tests install their own to capture what the
    user would see. Message thread only, hooks included.
*/
struct UserNotifier
{
    /** Shows a box with the warning icon and one button. */
    static void showWarning (const juce::String& title, const juce::String& message);

    /** Shows a box with the warning icon and two buttons; `onClosed` receives 1 for the first
        button and 0 for the second (or the escape key).
    */
    static void showChoice (const juce::String& title, const juce::String& message, const juce::String& firstButton,
                            const juce::String& secondButton, std::function<void (int)> onClosed);

    /** Opens a page in the default browser. */
    static void openUrl (const juce::URL& page);

    using WarningHook = std::function<void (const juce::String& title, const juce::String& message)>;
    using ChoiceHook =
        std::function<void (const juce::String& title, const juce::String& message, const juce::String& firstButton,
                            const juce::String& secondButton, std::function<void (int)> onClosed)>;
    using UrlHook = std::function<void (const juce::URL& page)>;

    /** Replacements for tests; an empty function restores the real behaviour. */
    static WarningHook warningHook;
    static ChoiceHook choiceHook;
    static UrlHook urlHook;
};
} // namespace downloader
