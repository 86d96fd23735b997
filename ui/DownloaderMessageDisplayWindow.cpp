/*
 * Shows the catalogue's display message in its own always-on-top window whenever the catalogue
 * reports an update. A message is skipped when it is empty or when hashOf gives it the hash stored
 * in the settings. Close and Escape only hide the window. "Do not show again" stores the message's
 * hash and saves the settings first, so later updates carrying the same text return early. The
 * text is kept in `message`: Content paints it through getMessage, and doNotShowAgainClicked
 * hashes that same text. The focus traverser makes the Close button the first control to get the
 * keyboard.
 */
#include "ui/DownloaderMessageDisplayWindow.h"

namespace downloader
{
namespace
{
    const juce::Identifier dismissedHashKey { "do_not_show_hash" };
}

// The zero means the title bar has no buttons. The false means the window is not placed on the
// desktop here; catalogueUpdated adds it once there is a message to show.
MessageDisplayWindow::MessageDisplayWindow (Catalogue& catalogueToWatch)
    : juce::DocumentWindow ("Tarvex Software Manager", juce::Colours::darkgrey, 0, false), catalogue (catalogueToWatch)
{
    // The window passes the keyboard on to its buttons instead of keeping it: a window that
    // wanted it took it back from CLOSE whenever the desktop gave the window the focus, and then
    // no button showed that it had the keyboard.
    setWantsKeyboardFocus (false);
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

    // An unchanged message that was already dismissed returns here without building the window or
    // showing it.
    if (message.isEmpty() || hashOf (message) == getDismissedHash())
        return;

    auto content = std::make_unique<Content> (*this);
    content->setSize (500, 300);
    // Every update that reaches this point builds a fresh Content, and the window takes ownership
    // of it.
    setContentOwned (content.release(), true);

    addToDesktop();
    setVisible (true);
    setAlwaysOnTop (true);
    centreWithSize (500, 300);

    // The message takes the keyboard: Return or Escape closes it, Tab reaches both buttons.
    toFront (true);

    // The focus is grabbed later, on the message loop, after the window has come forward. The
    // SafePointer and the isShowing check drop the request if the Content was replaced or hidden
    // in the meantime.
    if (auto* shown = dynamic_cast<Content*> (getContentComponent()))
        juce::MessageManager::callAsync (
            [button = juce::Component::SafePointer<juce::Component> (&shown->closeButton)]
            {
                if (button != nullptr && button->isShowing())
                    button->grabKeyboardFocus();
            });
}

bool MessageDisplayWindow::keyPressed (const juce::KeyPress& key)
{
    // Escape behaves exactly like the Close button. Every other key goes to DocumentWindow.
    if (key.isKeyCode (juce::KeyPress::escapeKey))
    {
        closeClicked();
        return true;
    }

    return juce::DocumentWindow::keyPressed (key);
}

std::unique_ptr<juce::ComponentTraverser> MessageDisplayWindow::createKeyboardFocusTraverser()
{
    struct CloseFirst : juce::KeyboardFocusTraverser
    {
        explicit CloseFirst (MessageDisplayWindow& w) : window (w) {}

        juce::Component* getDefaultComponent (juce::Component* parent) override
        {
            // The traverser falls back to the default order when the window has no Content or the
            // Close button is not showing.
            if (auto* content = dynamic_cast<Content*> (window.getContentComponent());
                content != nullptr && content->closeButton.isShowing())
                return &content->closeButton;

            return juce::KeyboardFocusTraverser::getDefaultComponent (parent);
        }

        MessageDisplayWindow& window;
    };

    return std::make_unique<CloseFirst> (*this);
}

void MessageDisplayWindow::hideAndReturnFocus()
{
    setVisible (false);

    // The keyboard goes back to the window the message came over.
    for (int i = juce::Desktop::getInstance().getNumComponents(); --i >= 0;)
    {
        auto* window = dynamic_cast<juce::TopLevelWindow*> (juce::Desktop::getInstance().getComponent (i));

        if (window != nullptr && window != this && window->isVisible() &&
            dynamic_cast<juce::AlertWindow*> (window) == nullptr)
        {
            window->toFront (true);
            break;
        }
    }
}

void MessageDisplayWindow::closeClicked()
{
    hideAndReturnFocus();
}

void MessageDisplayWindow::doNotShowAgainClicked()
{
    const auto hash = hashOf (message);
    juce::Logger::writeToLog ("Setting last dismissed message hash to " + juce::String (hash));
    // The hash is stored in the settings tree without undo, and the settings are saved before the
    // window hides.
    catalogue.settings.tree.setProperty (dismissedHashKey, hash, nullptr);
    catalogue.settings.save();
    hideAndReturnFocus();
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
    // The message is drawn inside a 10-pixel margin, fitted to at most 10 lines. The sizes are
    // clamped at 0 so a very small content area never yields a negative size.
    g.drawFittedText (owner.getMessage(), { 10, 10, juce::jmax (0, getWidth() - 20), juce::jmax (0, getHeight() - 20) },
                      juce::Justification::centred, 10);
}

void MessageDisplayWindow::Content::resized()
{
    // For a 500x300 content area, the button row is (10, 260, 480, 30). Close takes x 390 to 490,
    // and "do not show" takes x 180 to 380.
    auto row = getLocalBounds().reduced (10).removeFromBottom (30);
    closeButton.setBounds (row.removeFromRight (100));
    row.removeFromRight (10);
    doNotShowButton.setBounds (row.removeFromRight (200));
}
} // namespace downloader
