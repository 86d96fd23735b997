/*
 * Turns JUCE's display list into key/value pairs. For two screens, `describeDisplays` gives
 * "numDisplays" = "2" followed by bounds and scale entries for display0 and display1.
 * `describeDesktop` gives the total desktop bounds and the primary display's scale.
 */
#include "ui/DisplaySummary.h"

juce::StringPairArray describeDisplays()
{
    juce::StringPairArray pairs;
    const auto& displays = juce::Desktop::getInstance().getDisplays().displays;

    pairs.set ("numDisplays", juce::String (displays.size()));

    for (int i = 0; i < displays.size(); ++i)
    {
        pairs.set ("display" + juce::String (i) + "Bounds", displays.getReference (i).totalArea.toString());
        pairs.set ("display" + juce::String (i) + "Scale", juce::String (displays.getReference (i).scale));
    }

    return pairs;
}

juce::StringPairArray describeDesktop()
{
    juce::StringPairArray pairs;
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    pairs.set ("desktopSize", displays.getTotalBounds (true).toString());

    const auto* main = displays.getPrimaryDisplay();
    // With no primary display the scaling is recorded as 1.
    pairs.set ("scaling", juce::String (main != nullptr ? main->scale : 1.0));
    return pairs;
}
