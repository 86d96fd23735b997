#pragma once

#include <JuceHeader.h>

/** Where the main window opens and how small it may get, worked out from the work areas of the
    connected displays (the screen less panels and docks), and whether a saved window state may be
    restored on them. Pure rules; the application applies them.
*/
struct WindowPlacement
{
    static constexpr int preferredWidth = 1000, preferredHeight = 900;

    /** The smallest content that still shows the header, the mailing band, a section heading
        and three product rows.
    */
    static constexpr int minimumWidth = 1000, minimumHeight = 690;

    /** Room kept above the content for a window manager's title bar, so it is never off the top,
        and below it, so that a frame put where the content was asked for still fits.
    */
    static constexpr int titleBarAllowance = 40;

    /** The preferred size where `workArea` holds it, smaller where it does not, centred in the
        work area between the title bar's room and as much at the bottom.
    */
    static juce::Rectangle<int> initialBounds (juce::Rectangle<int> workArea);

    /** The resize limits on `workArea`: never larger than the work area allows. */
    static juce::Point<int> minimumSize (juce::Rectangle<int> workArea);

    /** True when `state` (as `juce::ResizableWindow::getWindowStateAsString` writes it) is a
        sensible size whose top edge, where the title bar is, lies on one of `workAreas`. A
        corrupt, absurd or off-screen state is not restored.
    */
    static bool isRestorable (const juce::String& state, const juce::Array<juce::Rectangle<int>>& workAreas);
};
