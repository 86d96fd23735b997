#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Outside text (a reply body, a server's message) made fit for one line of the log: line
    breaks and tabs become blanks and the text is cut to `maximumLength` characters, with "..."
    after a cut.
*/
juce::String logLine (const juce::String& text, int maximumLength = 1000);
} // namespace downloader
