#include "core/LogLine.h"

namespace downloader
{
juce::String logLine (const juce::String& text, int maximumLength)
{
    // Each break or tab becomes one blank, so the length stays the same.
    auto line = text.replaceCharacters ("\r\n\t", "   ");
    return line.length() > maximumLength ? line.substring (0, maximumLength) + "..." : line;
}
} // namespace downloader
