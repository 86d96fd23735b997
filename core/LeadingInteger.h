#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** The decimal integer that `text` starts with, after leading blanks: an optional sign and the
    digits that follow it, anything after them ignored ("+4" and "4th" read 4, "-2" reads -2);
    0 when no digit follows. Numbers in replies are read this way.
*/
int leadingInteger (juce::StringRef text);
} // namespace downloader
