#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Reads XML that comes from outside (a reply of the web service, a file on disk) with JUCE's
    reader, after refusing the constructs that reader cannot take safely, none of which any of
    our documents uses:
    - a processing instruction after the prolog: JUCE 7's reader loops for ever on one inside an
      element when text follows it;
    - an entity declaration: JUCE 7's reader expands declared entities recursively without a
      limit, so one that names itself recurses until the stack runs out;
    - a malformed character reference ("&#x4" at the end, "&#1x;", "&#99999999;"): JUCE 7's
      reader steps over the end of the text or makes text that is not UTF-8, and either reads
      past a buffer;
    - "&<": JUCE 7's reader reads an unknown entity's name as markup.
    Callable from any thread.
*/
class XmlReader
{
public:
    /** The document's outer element, or null with the reason in `error` (when given). */
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String* error = nullptr);

    /** Downloaded bytes as text: UTF-8 with or without its byte-order mark, or UTF-16 with its
        mark. (JUCE's own conversion reads one byte past a body that is nothing but the mark.)
    */
    static juce::String textFrom (const void* data, size_t size);

    /** The reason to refuse `text` before parsing it, or an empty string. */
    static juce::String refusalFor (const juce::String& text);
};
} // namespace downloader
