#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Orders two texts as `a.compareNatural (b, false)` does (digit runs by their value, case
    ignored, white space runs as one), with the same sign. Texts in ASCII, the usual product
    names, are compared here without JUCE's per-character Unicode look-ups; any other is
    handed to JUCE.
*/
int compareNaturally (const juce::String& a, const juce::String& b);
} // namespace downloader
