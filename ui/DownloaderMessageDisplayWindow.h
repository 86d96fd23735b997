#pragma once

#include "catalogue/Catalogue.h"

#include <JuceHeader.h>

namespace downloader
{
/** A small always-on-top window for the text the server sends with the version check.

    After every catalogue update it shows a non-empty message unless the user asked never to see
    that same text again; that wish is kept in the setting "do_not_show_hash" as the text's
    64-bit hash. It has no title-bar buttons: only its "CLOSE" and "DO NOT SHOW AGAIN" hide it.
    Message thread only.
*/
class MessageDisplayWindow : public juce::DocumentWindow, public Catalogue::Listener
{
public:
    /** Built off screen; listens to `catalogue` for its whole life. */
    explicit MessageDisplayWindow (Catalogue& catalogue);
    ~MessageDisplayWindow() override;

    /** Copies the catalogue's message and shows it, unless it is empty or dismissed for good. */
    void catalogueUpdated() override;
    void itemStatusChanged (Item*) override {}

    /** The hash kept for a dismissed message: juce::String::hashCode64. */
    static juce::int64 hashOf (const juce::String& text) { return text.hashCode64(); }

    /** The hash of the message the user last asked not to see again; 0 when none. */
    juce::int64 getDismissedHash() const;

    /** Escape closes the message, as CLOSE does. */
    bool keyPressed (const juce::KeyPress&) override;

    /** Tab follows the buttons' reading order, but the window's keyboard goes to CLOSE first. */
    std::unique_ptr<juce::ComponentTraverser> createKeyboardFocusTraverser() override;

    /** Hides the window; nothing is remembered. */
    void closeClicked();

    /** Remembers the current message's hash in the settings, saves them, hides the window. */
    void doNotShowAgainClicked();

    /** The message taken at the last catalogue update. */
    const juce::String& getMessage() const noexcept { return message; }

    /** The window's content while a message is shown. */
    class Content : public juce::Component
    {
    public:
        explicit Content (MessageDisplayWindow& owner);

        void paint (juce::Graphics&) override;
        void resized() override;

        juce::TextButton closeButton { "CLOSE" };
        juce::TextButton doNotShowButton { "DO NOT SHOW AGAIN" };

    private:
        MessageDisplayWindow& owner;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Content)
    };

private:
    /** Hides the window and gives the keyboard back to the window below. */
    void hideAndReturnFocus();

    juce::String message;
    Catalogue& catalogue;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageDisplayWindow)
};
} // namespace downloader
