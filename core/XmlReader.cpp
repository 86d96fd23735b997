#include "core/XmlReader.h"

namespace downloader
{
juce::String XmlReader::refusalFor (const juce::String& text)
{
    auto p = text.getCharPointer();

    // The prolog: white space and processing instructions (the XML declaration among them).
    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (!(p[0] == '<' && p[1] == '?'))
            break;

        const auto end = p.indexOf (juce::CharPointer_ASCII ("?>"));

        if (end < 0)
            return "unterminated processing instruction";

        p += end + 2;
    }

    if (p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
        return "processing instruction inside the document";

    auto d = p;

    for (auto declaration = d.indexOf (juce::CharPointer_ASCII ("<!")); declaration >= 0;)
    {
        d += declaration + 2;

        if (juce::CharacterFunctions::compareIgnoreCaseUpTo (d, juce::CharPointer_ASCII ("ENTITY"), 6) == 0)
            return "entity declarations are not accepted";

        declaration = d.indexOf (juce::CharPointer_ASCII ("<!"));
    }

    // Character references must be well formed: JUCE's reader folds any character into the
    // number, steps over the end of a cut-off one, and writes whatever number results as a
    // character, making text that later reads past its buffer.
    auto r = p;

    for (auto reference = r.indexOf (juce::CharPointer_ASCII ("&#")); reference >= 0;)
    {
        r += reference + 2;
        const bool hex = *r == 'x' || *r == 'X';
        auto q = hex ? r + 1 : r;
        juce::int64 value = 0;
        int digits = 0;

        for (;; ++q, ++digits)
        {
            const auto digit = hex ? juce::CharacterFunctions::getHexDigitValue (*q)
                                   : (*q >= '0' && *q <= '9' ? (int) (*q - '0') : -1);

            if (digit < 0 || digits > 8)
                break;

            value = value * (hex ? 16 : 10) + digit;
        }

        if (digits == 0 || digits > 8 || *q != ';' || value < 1 || value > 0x10ffff ||
            (value >= 0xd800 && value <= 0xdfff))
            return "malformed character reference";

        reference = r.indexOf (juce::CharPointer_ASCII ("&#"));
    }

    // JUCE's reader takes an unknown entity's name as its text, and reads that text as markup
    // when it starts with "<"; no well-formed document has "&<".
    if (p.indexOf (juce::CharPointer_ASCII ("&<")) >= 0)
        return "markup inside an entity reference";

    return {};
}

juce::String XmlReader::textFrom (const void* data, size_t size)
{
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return {};

    return juce::String::createStringFromData (data, (int) size);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse (const juce::String& text, juce::String* error)
{
    if (const auto refusal = refusalFor (text); refusal.isNotEmpty())
    {
        if (error != nullptr)
            *error = refusal;

        return nullptr;
    }

    juce::XmlDocument document (text);
    auto element = document.getDocumentElement();

    if (error != nullptr)
    {
        *error = element != nullptr ? juce::String() : document.getLastParseError();

        if (element == nullptr && error->isEmpty())
            *error = "not an XML document";
    }

    return element;
}
} // namespace downloader
