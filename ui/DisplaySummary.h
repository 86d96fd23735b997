#pragma once

#include <JuceHeader.h>

/** The screens of this machine as the usage summary records them: "numDisplays", then
    "display<N>Bounds" and "display<N>Scale" for each. Message thread.
*/
juce::StringPairArray describeDisplays();

/** The whole desktop as the installed-products summary records it: "desktopSize" and the main
    screen's "scaling". Message thread.
*/
juce::StringPairArray describeDesktop();
