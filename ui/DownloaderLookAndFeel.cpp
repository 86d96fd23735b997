/*
 * Styles the application's controls and dialogs: it sets a few default colours, paints flat
 * buttons and alert boxes with a coloured title band, and leaves text editors without an outline.
 * It also draws focus rings that sit just outside the focused control. The constructor registers
 * the object with the desktop as a focus listener, and the destructor unregisters it, so the
 * desktop never holds a pointer to a destroyed object. Every time the keyboard focus moves,
 * globalFocusChanged turns on the outline for the newly focused control, and
 * createFocusOutlineForComponent then supplies the ring that is drawn. The static dialog helpers
 * take no state and can be called from any dialog.
 */
#include "ui/DownloaderLookAndFeel.h"

DownloaderLookAndFeel::DownloaderLookAndFeel()
{
    setColour (juce::TextEditor::backgroundColourId, palette::editorBackground);
    setColour (juce::PopupMenu::backgroundColourId, palette::editorBackground);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xFF4C4C4C));
    juce::Desktop::getInstance().addFocusChangeListener (this);
}

DownloaderLookAndFeel::~DownloaderLookAndFeel()
{
    juce::Desktop::getInstance().removeFocusChangeListener (this);
}

void DownloaderLookAndFeel::drawDialogPanel (juce::Graphics& g, juce::Rectangle<int> bounds, const juce::String& title,
                                             juce::Rectangle<int> titleArea)
{
    juce::Path panel;
    // The panel is inset by 1 pixel so that the 1-pixel stroke lies entirely inside `bounds` and
    // is not clipped at the edges.
    panel.addRoundedRectangle (bounds.toFloat().reduced (1.0f), 10.0f);
    g.setColour (palette::windowBackground);
    g.fillPath (panel);
    g.setColour (juce::Colour (0xFF555555));
    g.strokePath (panel, juce::PathStrokeType (1.0f));

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (20.0f, juce::Font::bold));
    g.drawText (title, titleArea, juce::Justification::centredLeft, true);
}

void DownloaderLookAndFeel::styleDialogContents (juce::TextEditor& details, const juce::String& text,
                                                 juce::TextButton& accentButton)
{
    details.setMultiLine (true, true);
    details.setReadOnly (true);
    details.setCaretVisible (false);
    details.setScrollbarsShown (true);
    details.setColour (juce::TextEditor::backgroundColourId, juce::Colour (0xFF222222));
    details.setColour (juce::TextEditor::textColourId, juce::Colours::white);
    details.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    details.setFont (juce::Font (15.0f));
    details.setText (text, false);
    details.setEscapeAndReturnKeysConsumed (false); // they reach the dialog's buttons

    accentButton.setColour (juce::TextButton::buttonColourId, palette::accent);
    accentButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
}

void DownloaderLookAndFeel::layOutDialog (juce::Rectangle<int> bounds, juce::Component& details,
                                          juce::Component& mainButton, juce::Component& otherButton, int otherWidth)
{
    // For example, with 500x300 bounds and an inset of 15, the title strip takes y 15 to 50. The
    // button row takes y 255 to 285, and the details fill (15, 50, 470, 195). The main button
    // spans x 385 to 485, and the other button ends at x 375.
    auto area = bounds.reduced (15);
    area.removeFromTop (35);
    auto buttons = area.removeFromBottom (30);
    area.removeFromBottom (10);
    details.setBounds (area);
    mainButton.setBounds (buttons.removeFromRight (100));
    buttons.removeFromRight (10);
    otherButton.setBounds (buttons.removeFromRight (otherWidth));
}

void DownloaderLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                  const juce::Colour& backgroundColour, bool isMouseOverButton,
                                                  bool isButtonDown)
{
    // `hasKeyboardFocus (true)` also counts focus held by a child of the button. A focused button
    // is drawn more saturated (1.3) than an unfocused one (0.9), and a disabled button is drawn at
    // half alpha.
    auto baseColour = backgroundColour.withMultipliedSaturation (button.hasKeyboardFocus (true) ? 1.3f : 0.9f)
                          .withMultipliedAlpha (button.isEnabled() ? 1.0f : 0.5f);

    // Pressing shifts the colour further (0.2) than hovering does (0.05). Both are applied on top
    // of the focus and enabled adjustments.
    if (isButtonDown || isMouseOverButton)
        baseColour = baseColour.contrasting (isButtonDown ? 0.2f : 0.05f);

    // The half-pixel inset keeps the fill on whole pixels: a 100x30 button is filled over (0.5,
    // 0.5, 99, 29).
    const juce::Rectangle<float> area (0.5f, 0.5f, (float) button.getWidth() - 1.0f, (float) button.getHeight() - 1.0f);
    g.setColour (baseColour);

    if (!(button.isConnectedOnLeft() || button.isConnectedOnRight() || button.isConnectedOnTop() ||
          button.isConnectedOnBottom()))
    {
        g.fillRect (area);
        return;
    }

    const bool left = button.isConnectedOnLeft(), right = button.isConnectedOnRight();
    const bool top = button.isConnectedOnTop(), bottom = button.isConnectedOnBottom();

    juce::Path path;
    // Each corner flag is true only when neither of the two edges meeting at that corner is
    // connected. The corner size passed here is 0.
    path.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), 0.0f, 0.0f, !(left || top),
                              !(right || top), !(left || bottom), !(right || bottom));
    g.fillPath (path);
}

void DownloaderLookAndFeel::drawAlertBox (juce::Graphics& g, juce::AlertWindow& alert, const juce::Rectangle<int>&,
                                          juce::TextLayout& textLayout)
{
    const auto width = (float) alert.getWidth(), height = (float) alert.getHeight();

    g.setGradientFill (
        juce::ColourGradient::vertical (palette::editorBackground, 0.0f, palette::windowBackground, height));
    g.fillAll();

    const bool warning = alert.getAlertType() == juce::MessageBoxIconType::WarningIcon;
    // The band is 20 pixels high, or the whole box height when the box is shorter than that.
    const auto band = juce::Rectangle<float> (0.0f, 0.0f, width, juce::jmin (20.0f, height));

    g.setColour (warning ? palette::accent : palette::complementary);
    g.fillRect (band);

    g.setColour (juce::Colours::black);
    g.setFont (15.0f);
    // The band says what the box is about: its own title.
    const auto title = alert.getName().isNotEmpty() ? alert.getName() : juce::String (warning ? "Alert" : "Notice");
    g.drawText (title, band.reduced (10.0f, 4.0f), juce::Justification::centred, true);

    // The text is placed by this arithmetic and not from the area the caller passes in. For a
    // 400x150 box it goes at (10, 30) with size 380x110. The width and height are clamped at 0 so
    // a tiny box never produces a negative size.
    textLayout.draw (g, { 10.0f, band.getHeight() + 10.0f, juce::jmax (0.0f, width - 20.0f),
                          juce::jmax (0.0f, height - band.getHeight() - 20.0f) });
}

std::unique_ptr<juce::FocusOutline> DownloaderLookAndFeel::createFocusOutlineForComponent (juce::Component& control)
{
    // A window of its own (a message box, the main window) needs no ring; the framework would
    // draw it as another window, which X11 is slow to take down.
    if (control.isOnDesktop())
        return nullptr;

    struct Ring : public juce::FocusOutline::OutlineWindowProperties
    {
        juce::Rectangle<int> getOutlineBounds (juce::Component& c) override
        {
            // With a gap of 3, a 100x30 control gets a 106x36 outline window, centred on the
            // control's screen bounds.
            return c.getScreenBounds().expanded (focusRingGap);
        }

        void drawOutline (juce::Graphics& g, int width, int height) override
        {
            g.setColour (focusRing);
            // The rounded rectangle is inset by 1 pixel so that the 2-pixel stroke fits inside the
            // outline window.
            g.drawRoundedRectangle (juce::Rectangle<float> ((float) width, (float) height).reduced (1.0f), 4.0f, 2.0f);
        }
    };

    return std::make_unique<juce::FocusOutline> (std::make_unique<Ring>());
}

void DownloaderLookAndFeel::globalFocusChanged (juce::Component* focused)
{
    // A null pointer (focus lost) and desktop windows are both skipped, which matches
    // createFocusOutlineForComponent returning no ring for desktop windows.
    if (focused != nullptr && !focused->isOnDesktop())
        focused->setHasFocusOutline (true);
}

void DownloaderLookAndFeel::drawTextEditorOutline (juce::Graphics&, int, int, juce::TextEditor&) {}
