/*
 * Screens XML text before juce::XmlDocument sees it. refusalFor skips the leading white space and
 * processing instructions. It then refuses any later processing instruction, any ENTITY
 * declaration, and a character reference that runs to the end of the text. parse returns null with
 * that reason, or JUCE's own error, or the parsed element.
 */
#include "app/XmlReader.h"

namespace downloader
{
juce::String XmlReader::refusalFor (const juce::String& text)
{
    auto p = text.getCharPointer();

    // The prolog: white space and processing instructions (the XML declaration among them).
    for (;;)
    {
        p.incrementToEndOfWhitespace();

        if (! (p[0] == '<' && p[1] == '?'))
            break;

        const auto end = p.indexOf (juce::CharPointer_ASCII ("?>"));

        if (end < 0)
            return "unterminated processing instruction";

        // This steps past the closing "?>"; end is the offset of "?>", so adding 2 lands just
        // after it.
        p += end + 2;
    }

    if (p.indexOf (juce::CharPointer_ASCII ("<?")) >= 0)
        return "processing instruction inside the document";

    auto d = p;

    for (auto declaration = d.indexOf (juce::CharPointer_ASCII ("<!")); declaration >= 0;)
    {
        d += declaration + 2;

        // The comparison ignores case, so "<!entity" is refused too. A "<!DOCTYPE" passes, but any
        // ENTITY inside it is caught by the next search.
        if (juce::CharacterFunctions::compareIgnoreCaseUpTo (d, juce::CharPointer_ASCII ("ENTITY"), 6) == 0)
            return "entity declarations are not accepted";

        declaration = d.indexOf (juce::CharPointer_ASCII ("<!"));
    }

    // A character reference cut off by the end of the text takes JUCE's reader past the end.
    auto r = p;

    for (auto reference = r.indexOf (juce::CharPointer_ASCII ("&#")); reference >= 0;)
    {
        r += reference + 2;
        auto q = r;

        if (*q == 'x' || *q == 'X')
            ++q;

        // Digits are scanned as hex even without an x; only reaching the end of the text matters.
        // "&#65" at the very end is refused, while "&#65;" passes.
        while (juce::CharacterFunctions::getHexDigitValue (*q) >= 0)
            ++q;

        if (q.isEmpty())
            return "unterminated character reference";

        reference = r.indexOf (juce::CharPointer_ASCII ("&#"));
    }

    return {};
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

        // This covers JUCE returning no element while giving no error text.
        if (element == nullptr && error->isEmpty())
            *error = "not an XML document";
    }

    return element;
}
} // namespace downloader
