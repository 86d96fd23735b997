#include "core/XmlTree.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace downloader
{
namespace
{
    /** The bytes as they stand: JUCE copies text of its own encoding without looking at it. */
    juce::String fromUtf8 (const char* text, size_t size)
    {
        return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + size));
    }

    juce::String fromUtf8 (const char* text)
    {
        return fromUtf8 (text, std::strlen (text));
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

        // Eight hex digits pass 0x7fffffff: the value is kept wide enough for any of them.
        std::int64_t value = 0;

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
        return allowed ? (juce::juce_wchar) value : -1;
    }

    /** The first ";" at or after a position, for positions that only grow: each byte is looked
        at once, however many "&" come before one ";".
    */
    class NextSemicolon
    {
    public:
        explicit NextSemicolon (std::string_view textToSearch) : text (textToSearch) {}

        size_t from (size_t position)
        {
            if (!searched || (found != std::string_view::npos && found < position))
            {
                found = text.find (';', position);
                searched = true;
            }

            return found;
        }

    private:
        std::string_view text;
        size_t found = std::string_view::npos;
        bool searched = false;
    };

    void appendUtf8 (std::string& text, juce::juce_wchar character)
    {
        char bytes[8] = {};
        juce::CharPointer_UTF8 (bytes).write (character);
        text += bytes;
    }

    /** Appends text as the document holds it (when `decoded` is given), with the predefined
        entities and character references replaced as JUCE's reader replaces them; any other
        entity's name stays as it is written, since no entity is ever declared for us. False for a
        reference to a character that a document cannot hold (NUL, a surrogate, beyond Unicode),
        which makes the document ill-formed.
    */
    bool decode (std::string_view source, std::string* decoded)
    {
        static const std::pair<std::string_view, char> predefined[] = {
            { "amp", '&' }, { "lt", '<' }, { "gt", '>' }, { "quot", '"' }, { "apos", '\'' }
        };

        size_t position = 0;
        NextSemicolon semicolons { source };

        while (position < source.size())
        {
            const auto ampersand = source.find ('&', position);

            if (decoded != nullptr)
                decoded->append (source.substr (position, ampersand - position));

            if (ampersand == std::string_view::npos)
                break;

            const auto semicolon = semicolons.from (ampersand);
            const auto name = semicolon == std::string_view::npos
                                  ? std::string_view()
                                  : source.substr (ampersand + 1, semicolon - ampersand - 1);
            position = ampersand + 1;

            if (!name.empty() && name[0] == '#')
            {
                const auto character = referencedCharacter (name);

                if (character < 0)
                    return false;

                if (decoded != nullptr)
                    appendUtf8 (*decoded, character);

                position = semicolon + 1;
                continue;
            }

            const auto* known = std::find_if (std::begin (predefined), std::end (predefined),
                                              [&] (const auto& entity) { return entity.first == name; });

            if (!name.empty() && known != std::end (predefined))
            {
                if (decoded != nullptr)
                    *decoded += known->second;

                position = semicolon + 1;
            }
            else if (decoded != nullptr)
            {
                *decoded += '&';
            }
        }

        return true;
    }

    bool hasValidReferences (const char* raw)
    {
        return std::strchr (raw, '&') == nullptr || decode (raw, nullptr);
    }

    bool isText (const pugi::xml_node& node)
    {
        return node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata;
    }

    /** The node after `node` in document order that lies inside `top`, or null. */
    pugi::xml_node nextInside (pugi::xml_node node, const pugi::xml_node& top)
    {
        if (auto child = node.first_child())
            return child;

        while (node != top)
        {
            if (auto sibling = node.next_sibling())
                return sibling;

            node = node.parent();
        }

        return {};
    }

    /** True when no text or attribute value under `root` refers to a character a document
        cannot hold.
    */
    bool allReferencesValid (const pugi::xml_node& root)
    {
        for (auto node = root; node; node = nextInside (node, root))
        {
            if (node.type() == pugi::node_pcdata && !hasValidReferences (node.value()))
                return false;

            for (auto attribute = node.first_attribute(); attribute; attribute = attribute.next_attribute())
                if (!hasValidReferences (attribute.value()))
                    return false;
        }

        return true;
    }

    /** True when every character reference the bytes hold names a character a document may
        hold. A reference that looks wrong in the bytes may be no reference at all (in a comment,
        in a CDATA section, or cut by markup), so only then is the tree asked.
    */
    bool referencesValid (std::string_view bytes, const pugi::xml_node& root)
    {
        NextSemicolon semicolons { bytes };

        for (auto ampersand = bytes.find ("&#"); ampersand != std::string_view::npos;
             ampersand = bytes.find ("&#", ampersand + 1))
        {
            const auto semicolon = semicolons.from (ampersand);

            if (semicolon == std::string_view::npos)
                break;

            if (referencedCharacter (bytes.substr (ampersand + 1, semicolon - ampersand - 1)) < 0)
                return allReferencesValid (root);
        }

        return true;
    }

    bool refuse (juce::String reason, juce::String* error)
    {
        if (error != nullptr)
            *error = std::move (reason);

        return false;
    }

    char lowerAscii (char c)
    {
        return c >= 'A' && c <= 'Z' ? (char) (c - 'A' + 'a') : c;
    }
} // namespace

bool XmlTree::read (const juce::String& text, juce::String* error)
{
    const auto utf8 = text.toUTF8();
    return read (utf8.getAddress(), utf8.sizeInBytes() - 1, error);
}

bool XmlTree::read (const void* utf8, size_t size, juce::String* error)
{
    // References are replaced when text is read, not by pugixml, which writes any number it is
    // given as a character.
    const auto parsed = document.load_buffer (utf8, size, pugi::parse_cdata | pugi::parse_eol, pugi::encoding_utf8);

    if (!parsed)
    {
        document.reset();
        return refuse (juce::String (parsed.description()) + " at offset " + juce::String ((juce::int64) parsed.offset),
                       error);
    }

    const auto outer = root();

    if (!outer)
        return refuse ("not an XML document", error);

    juce::String reason;

    if (!referencesValid ({ static_cast<const char*> (utf8), size }, outer))
        reason = "a character reference to no character";
    // A web page (a server's error page or a filter's challenge) is no document of ours, however
    // well formed it is.
    else if (isNamed (outer, "html"))
        reason = "an HTML page, not an XML document";

    if (reason.isNotEmpty())
    {
        document.reset();
        return refuse (std::move (reason), error);
    }

    if (error != nullptr)
        error->clear();

    return true;
}

bool XmlTree::isNamed (const pugi::xml_node& element, std::string_view lowerCaseName)
{
    return isName (element.name(), lowerCaseName);
}

bool XmlTree::isName (const char* name, std::string_view lowerCaseName)
{
    size_t i = 0;

    for (; name[i] != 0; ++i)
    {
        // Outside ASCII, case is JUCE's business.
        if ((unsigned char) name[i] >= 0x80)
            return fromUtf8 (name).equalsIgnoreCase (fromUtf8 (lowerCaseName.data(), lowerCaseName.size()));

        if (i == lowerCaseName.size() || lowerAscii (name[i]) != lowerCaseName[i])
            return false;
    }

    return i == lowerCaseName.size();
}

pugi::xml_node XmlTree::firstChild (const pugi::xml_node& parent, std::string_view lowerCaseName)
{
    for (auto child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && isNamed (child, lowerCaseName))
            return child;

    return {};
}

juce::String XmlTree::nameOf (const pugi::xml_node& element)
{
    return fromUtf8 (element.name());
}

juce::String XmlTree::verbatim (std::string_view raw)
{
    return fromUtf8 (raw.data(), raw.size());
}

juce::String XmlTree::decoded (const char* raw)
{
    const std::string_view source (raw);

    if (source.find ('&') == std::string_view::npos)
        return fromUtf8 (source.data(), source.size());

    std::string text;
    (void) decode (source, &text); // references were checked when the document was read
    return fromUtf8 (text.data(), text.size());
}

juce::String XmlTree::text (const pugi::xml_node& element)
{
    const auto first = element.first_child();

    if (!first)
        return {};

    // Most elements hold one run of text.
    if (!first.next_sibling() && isText (first))
        return first.type() == pugi::node_cdata ? fromUtf8 (first.value()) : decoded (first.value());

    std::string all;

    for (auto node = first; node; node = nextInside (node, element))
    {
        if (node.type() == pugi::node_cdata)
            all += node.value();
        else if (node.type() == pugi::node_pcdata)
            (void) decode (node.value(), &all);
    }

    return fromUtf8 (all.data(), all.size());
}

XmlTree::TextView XmlTree::textView (const pugi::xml_node& element)
{
    TextView view;
    const auto first = element.first_child();

    if (!first)
        view.inPlace = "";
    else if (!first.next_sibling() &&
             (first.type() == pugi::node_cdata ||
              (first.type() == pugi::node_pcdata && std::strchr (first.value(), '&') == nullptr)))
        view.inPlace = first.value();
    else
        view.copy = text (element);

    return view;
}

XmlTree::TextView XmlTree::attributeView (const pugi::xml_node& element, const char* name)
{
    TextView view;
    const auto found = element.attribute (name);

    if (!found)
        view.inPlace = "";
    else if (std::strchr (found.value(), '&') == nullptr)
        view.inPlace = found.value();
    else
        view.copy = decoded (found.value());

    return view;
}

juce::String XmlTree::attribute (const pugi::xml_node& element, const char* name)
{
    const auto found = element.attribute (name);
    return found ? decoded (found.value()) : juce::String();
}
} // namespace downloader
