#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** How the services talk to the user: messages, choices, pages opened outside the application
    and folders chosen.

    The application makes the real one (windows and the system's browser) and passes it down to
    whatever needs it, so services never open a window themselves; tests pass a recording one.
    Every call returns at once; answers come through the callbacks. Message thread only.
*/
class UserInteraction
{
public:
    virtual ~UserInteraction() = default;

    enum class Icon
    {
        info,
        warning
    };

    /** Shows a message with one button. */
    virtual void showMessage (Icon icon, const juce::String& title, const juce::String& message) = 0;

    /** Shows a message with a button for each of `buttons`; `onClosed` receives 1 for the first,
        2 for the second of three, and 0 for the last (or the escape key), as JUCE's alert windows
        count them.
    */
    virtual void askChoice (Icon icon, const juce::String& title, const juce::String& message,
                            const juce::StringArray& buttons, std::function<void (int)> onClosed) = 0;

    /** Opens a web page or mail link, given as text, with the system's handler; true when it could. */
    virtual bool openUrl (const juce::String& address) = 0;

    bool openUrl (const juce::URL& page) { return openUrl (page.toString (true)); }

    /** Asks for a folder, starting at `initial`; `onChosen` receives it, or an empty file when
        the user cancelled.
    */
    virtual void chooseFolder (const juce::String& title, const juce::File& initial,
                               std::function<void (const juce::File&)> onChosen) = 0;

    /** Asks where to save a file, starting at `initial` and offering files matching `pattern`
        ("*.zip"); `onChosen` receives the file, or an empty file when the user cancelled.
    */
    virtual void chooseFileToSave (const juce::String& title, const juce::File& initial, const juce::String& pattern,
                                   std::function<void (const juce::File&)> onChosen) = 0;

    /** Shorthand for a warning message. */
    void showWarning (const juce::String& title, const juce::String& message)
    {
        showMessage (Icon::warning, title, message);
    }
};
} // namespace downloader
