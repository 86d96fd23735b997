#include "core/XmlReader.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace downloader
{
namespace
{
    juce::String fromUtf8 (const char* text)
    {
        return juce::String (juce::CharPointer_UTF8 (text));
    }

    /** The character a reference such as "#233" or "#xE9" names (without "&" and ";"), or -1 when it
        names none that a document may hold.
    */
    juce::juce_wchar referencedCharacter (std::string_view reference)
    {
        const bool hex = reference.size() > 1 && (reference[1] == 'x' || reference[1] == 'X');
        const auto digits = reference.substr (hex ? 2 : 1);

        if (digits.empty() || digits.size() > 8)
            return -1;

        juce::juce_wchar value = 0;

        for (auto c : digits)
        {
            const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue ((juce::juce_wchar) c)
                                   : (c >= '0' && c <= '9' ? c - '0' : -1);

            if (digit < 0)
                return -1;

            value = value * (hex ? 16 : 10) + digit;
        }

        // JUCE's writer spells control characters as references (a setting saved with one reads
        // back through here), so everything but NUL, surrogates and what lies beyond Unicode is
        // taken.
        const bool allowed = value >= 1 && value <= 0x10ffff && !(value >= 0xd800 && value <= 0xdfff);
        return allowed ? value : -1;
    }

    /** Text as the document holds it, with the predefined entities and character references
        replaced as JUCE's reader replaces them; any other entity's name stays as it is written,
        since no entity is ever declared for us. False for a reference to a character that a
        document cannot hold (NUL, a surrogate, beyond Unicode), which makes the document ill-formed.
    */
    bool decodeText (const char* raw, juce::String& text)
    {
        if (std::strchr (raw, '&') == nullptr)
        {
            text = fromUtf8 (raw);
            return true;
        }

        static const std::pair<std::string_view, char> predefined[] = {
            { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' }
        };

        std::string decoded;
        const std::string_view source (raw);
        size_t position = 0;

        while (position < source.size())
        {
            const auto ampersand = source.find ('&', position);
            decoded.append (source.substr (position, ampersand - position));

            if (ampersand == std::string_view::npos)
                break;

            const auto semicolon = source.find (';', ampersand);
            const auto name = semicolon == std::string_view::npos
                                  ? std::string_view()
                                  : source.substr (ampersand + 1, semicolon - ampersand - 1);
            position = ampersand + 1;

            if (!name.empty() && name[0] == '#')
            {
                const auto character = referencedCharacter (name);

                if (character < 0)
                    return false;

                const juce::juce_wchar one[] = { character, 0 };
                decoded += juce::String (juce::CharPointer_UTF32 (one)).toStdString();
                position = semicolon + 1;
                continue;
            }

            const auto* known = std::find_if (std::begin (predefined), std::end (predefined),
                                              [&] (const auto& entity) { return entity.first == name; });

            if (!name.empty() && known != std::end (predefined))
            {
                decoded += known->second;
                position = semicolon + 1;
            }
            else
            {
                decoded += '&';
            }
        }

        text = fromUtf8 (decoded.c_str());
        return true;
    }

    /** Copies the attributes of `source`, keeping the first of two with the same name; the reason
        for refusing them, or an empty string.
    */
    juce::String copyAttributes (const pugi::xml_node& source, juce::XmlElement& destination)
    {
        for (const auto& attribute : source.attributes())
        {
            const auto name = fromUtf8 (attribute.name());

            if (!juce::XmlElement::isValidXmlName (name))
                return "not a valid attribute name: " + name.substring (0, 40);

            juce::String value;

            if (!decodeText (attribute.value(), value))
                return "a character reference to no character in attribute " + name.substring (0, 40);

            if (!destination.hasAttribute (name))
                destination.setAttribute (name, value);
        }

        return {};
    }

    /** Builds JUCE's tree of `source` without recursion, so that the depth costs no stack; the
        reason for refusing it, or an empty string. Children are copied last first and put in front,
        since adding at the end of JUCE's child list walks the whole list.
    */
    juce::String copyTree (const pugi::xml_node& source, juce::XmlElement& destination)
    {
        struct Level
        {
            pugi::xml_node next; // the child of the source element to copy next, going backwards
            juce::XmlElement* element;
        };

        std::vector<Level> stack { { source.last_child(), &destination } };

        while (!stack.empty())
        {
            auto& level = stack.back();
            const auto node = level.next;

            if (!node)
            {
                stack.pop_back();
                continue;
            }

            level.next = node.previous_sibling();

            if (node.type() == pugi::node_cdata)
            {
                level.element->prependChildElement (juce::XmlElement::createTextElement (fromUtf8 (node.value())));
                continue;
            }

            if (node.type() == pugi::node_pcdata)
            {
                juce::String text;

                if (!decodeText (node.value(), text))
                    return "a character reference to no character";

                level.element->prependChildElement (juce::XmlElement::createTextElement (text));
                continue;
            }

            if (node.type() != pugi::node_element)
                continue;

            const auto name = fromUtf8 (node.name());

            if (!juce::XmlElement::isValidXmlName (name))
                return "not a valid element name: " + name.substring (0, 40);

            if ((int) stack.size() >= XmlReader::maximumDepth)
                return "elements nested too deeply";

            auto* child = new juce::XmlElement (name);
            level.element->prependChildElement (child);

            if (auto reason = copyAttributes (node, *child); reason.isNotEmpty())
                return reason;

            stack.push_back ({ node.last_child(), child });
        }

        return {};
    }

    std::unique_ptr<juce::XmlElement> refuse (juce::String reason, juce::String* error)
    {
        if (error != nullptr)
            *error = std::move (reason);

        return nullptr;
    }
} // namespace

juce::String XmlReader::textFrom (const void* data, size_t size)
{
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return {};

    return juce::String::createStringFromData (data, (int) size);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse (const juce::String& text, juce::String* error)
{
    const auto utf8 = text.toUTF8();
    return parse (utf8.getAddress(), utf8.sizeInBytes() - 1, error);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse (const void* utf8, size_t size, juce::String* error)
{
    // References are replaced while the tree is copied, not by pugixml, which writes any number
    // it is given as a character.
    pugi::xml_document document;
    const auto parsed = document.load_buffer (utf8, size, pugi::parse_cdata | pugi::parse_eol, pugi::encoding_utf8);

    if (!parsed)
        return refuse (juce::String (parsed.description()) + " at offset " + juce::String ((juce::int64) parsed.offset),
                       error);

    const auto root = document.document_element();

    if (!root)
        return refuse ("not an XML document", error);

    const auto rootName = fromUtf8 (root.name());

    if (!juce::XmlElement::isValidXmlName (rootName))
        return refuse ("not a valid element name: " + rootName.substring (0, 40), error);

    // A web page (a server's error page or a filter's challenge) is no document of ours, however
    // well formed it is.
    if (rootName.equalsIgnoreCase ("html"))
        return refuse ("an HTML page, not an XML document", error);

    auto element = std::make_unique<juce::XmlElement> (rootName);

    if (auto reason = copyAttributes (root, *element); reason.isNotEmpty())
        return refuse (std::move (reason), error);

    if (auto reason = copyTree (root, *element); reason.isNotEmpty())
        return refuse (std::move (reason), error);

    if (error != nullptr)
        error->clear();

    return element;
}
} // namespace downloader
