#pragma once

#include "core/XmlTree.h"

#include <juce_core/juce_core.h>

namespace downloader
{
/** Reads XML that comes from outside (a reply of the web service, a file on disk) as `XmlTree`
    does, and hands it on as JUCE's element tree, for readers of small documents.

    The tree is the one JUCE's own reader would make of a well-formed document (see `XmlTree`
    for what is taken), with the first of two attributes of the same name kept; a name JUCE's
    tree cannot hold and a document nested deeper than any of ours are refused besides. Callable
    from any thread.
*/
class XmlReader
{
public:
    /** The document's outer element, or null with the reason in `error` (when given). */
    static std::unique_ptr<juce::XmlElement> parse (const juce::String& text, juce::String* error = nullptr);

    /** The same for bytes in UTF-8. */
    static std::unique_ptr<juce::XmlElement> parse (const void* utf8, size_t size, juce::String* error = nullptr);

    /** Downloaded bytes as text: UTF-8 with or without its byte-order mark, or UTF-16 with its
        mark. (JUCE's own conversion reads one byte past a body that is nothing but the mark.)
    */
    static juce::String textFrom (const void* data, size_t size);

    /** How deep elements may nest; no document of ours comes near it. */
    static constexpr int maximumDepth = 64;
};
} // namespace downloader
