#pragma once

#include <JuceHeader.h>

/** The colours the screens share. */
namespace palette
{
const juce::Colour accent { 0xFFFA5C00 };
const juce::Colour accentHover { 0xFFFB813A };
const juce::Colour complementary { 0xFF009EFA }; // the accent's hue turned half a turn
const juce::Colour installGreen { 0xFF00FA00 };
const juce::Colour windowBackground { 0xFF1A1A1A };
const juce::Colour panel { 0xFF262626 };
const juce::Colour editorBackground { 0xFF333333 };
const juce::Colour secondaryText { 0xFF808080 };
const juce::Colour busyText { 0xFF737373 };
const juce::Colour heading { 0xFFD3D3D3 };
} // namespace palette

/** The application's look: JUCE's dark scheme with flat buttons, outline-less text editors and
    alert boxes with a coloured title band.
*/
class DownloaderLookAndFeel : public juce::LookAndFeel_V4, private juce::FocusChangeListener
{
public:
    /** Watches the keyboard focus for as long as it lives, so that whatever control takes the
        focus shows the ring.
    */
    DownloaderLookAndFeel();
    ~DownloaderLookAndFeel() override;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool isMouseOverButton, bool isButtonDown) override;

    /** A dark gradient with the box's title in a band, orange for warnings and blue otherwise. */
    void drawAlertBox (juce::Graphics&, juce::AlertWindow&, const juce::Rectangle<int>& textArea,
                       juce::TextLayout&) override;

    /** The focus ring: a blue rounded outline just outside the control that has the keyboard
        focus, for every control that asks for one (`setHasFocusOutline`).
    */
    std::unique_ptr<juce::FocusOutline> createFocusOutlineForComponent (juce::Component&) override;

    /** The ring's colour and how far it lies outside the control. */
    static inline const juce::Colour focusRing { 0xFF3DB4FF };
    static constexpr int focusRingGap = 3;

    /** Draws nothing: text editors have no outline. */
    void drawTextEditorOutline (juce::Graphics&, int width, int height, juce::TextEditor&) override;

    /** The panel of a dialog shown over the window: rounded, window-coloured, outlined in grey,
        with `title` in bold white in `titleArea`.
    */
    static void drawDialogPanel (juce::Graphics&, juce::Rectangle<int> bounds, const juce::String& title,
                                 juce::Rectangle<int> titleArea);

    /** The read-only, scrolling text of such a dialog, holding `text`, and the one of its
        buttons drawn in the accent colour.
    */
    static void styleDialogContents (juce::TextEditor& details, const juce::String& text,
                                     juce::TextButton& accentButton);

    /** Places a dialog's parts within `bounds`: the title's strip on top, the text, and the
        buttons on a row at the bottom, the main one (100 wide) at the right and the other
        (`otherWidth` wide) beside it.
    */
    static void layOutDialog (juce::Rectangle<int> bounds, juce::Component& details, juce::Component& mainButton,
                              juce::Component& otherButton, int otherWidth);

private:
    /** Runs just before the desktop draws the ring of a newly focused control. */
    void globalFocusChanged (juce::Component* focused) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderLookAndFeel)
};
