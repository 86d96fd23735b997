#pragma once

#include <juce_core/juce_core.h>

#include <pugixml.hpp>

#include <string_view>

namespace downloader
{
/** XML that comes from outside (a reply of the web service, a file on disk), parsed by pugixml
    and checked once, for readers that walk its nodes directly. `XmlReader` hands the same
    document on as JUCE's element tree.

    Text reads as JUCE's own reader gives it: line ends as "\n", CDATA sections as text,
    comments, processing instructions and the document type left out, text runs that are all
    white space dropped. Entities are the five predefined ones and character references; a
    declared entity is never expanded, an unknown one stays as it is written. What pugixml
    refuses, a reference to a character no document may hold, and a web page (an outer element
    named "html") are no document. Reading walks no part of the tree (nothing here recurses,
    however deep a document nests), so a large reply costs little more than pugixml's parse.

    The nodes belong to the tree and live as long as it does. Any thread; one tree per thread.
*/
class XmlTree
{
public:
    XmlTree() = default;

    /** Reads `size` bytes of UTF-8; false with the reason in `error` (when given). */
    bool read (const void* utf8, size_t size, juce::String* error = nullptr);

    /** The same for text. */
    bool read (const juce::String& text, juce::String* error = nullptr);

    /** The outer element of the document read last; null before a document was read. */
    pugi::xml_node root() const { return document.document_element(); }

    /** True when the element's name equals `lowerCaseName` ignoring case. */
    static bool isNamed (const pugi::xml_node& element, std::string_view lowerCaseName);

    /** The same for a name already taken from its element (`pugi::xml_node::name`). */
    static bool isName (const char* name, std::string_view lowerCaseName);

    /** The first child element named `lowerCaseName` ignoring case, or null. */
    static pugi::xml_node firstChild (const pugi::xml_node& parent, std::string_view lowerCaseName);

    /** The element's name. */
    static juce::String nameOf (const pugi::xml_node& element);

    /** All text inside the element, in document order, with references replaced (JUCE's
        `getAllSubText`); empty for an element without text.
    */
    static juce::String text (const pugi::xml_node& element);

    /** Text as `text` or `attribute` gives it, read in place when it is one run that needs no
        replacing (the usual case) and copied otherwise. Valid while its tree lives.
    */
    class TextView
    {
    public:
        operator juce::StringRef() const
        {
            return inPlace != nullptr ? juce::StringRef (inPlace) : juce::StringRef (copy);
        }

    private:
        friend class XmlTree;
        const char* inPlace = nullptr;
        juce::String copy;
    };

    /** The element's text, as `text` gives it, without a copy where none is needed. */
    static TextView textView (const pugi::xml_node& element);

    /** The attribute's value, as `attribute` gives it, without a copy where none is needed. */
    static TextView attributeView (const pugi::xml_node& element, const char* name);

    /** The attribute's value with references replaced; the first one when the name is written
        twice; empty when absent. Attribute names are exact.
    */
    static juce::String attribute (const pugi::xml_node& element, const char* name);

    /** A run of text (a text node's or attribute's value) with references replaced. */
    static juce::String decoded (const char* raw);

    /** Text of the document as it stands (a name, a CDATA section), or any UTF-8 text. */
    static juce::String verbatim (std::string_view raw);

private:
    pugi::xml_document document;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (XmlTree)
};
} // namespace downloader
