#include "catalogue/PluginVersionReader.h"

#include "core/XmlReader.h"

namespace downloader
{
namespace
{
    /** A manifest or version file is small; anything far larger is not one. */
    constexpr juce::int64 largestTextFile = 1024 * 1024;

    juce::String smallTextFile (const juce::File& file)
    {
        if (!file.existsAsFile() || file.getSize() > largestTextFile)
            return {};

        return file.loadFileAsString();
    }

    /** The text after the first of the names (a prefixed name or its whole IRI) that stands as a
        Turtle predicate, with the white space after it skipped; empty when none does.
    */
    juce::String valueAfter (const juce::String& turtle, const juce::StringArray& names)
    {
        for (const auto& name : names)
        {
            for (int start = turtle.indexOf (name); start >= 0; start = turtle.indexOf (start + 1, name))
            {
                const auto end = start + name.length();
                const bool wholeName = (start == 0 || juce::CharacterFunctions::isWhitespace (turtle[start - 1]) ||
                                        turtle[start - 1] == ';' || turtle[start - 1] == '[') &&
                                       juce::CharacterFunctions::isWhitespace (turtle[end]);

                if (wholeName)
                    return turtle.substring (end).trimStart();
            }
        }

        return {};
    }

    /** The non-negative integer a Turtle value starts with (or the quoted integer); -1 when none. */
    int integerAt (const juce::String& value)
    {
        const auto digits = value.trimCharactersAtStart ("\"").initialSectionContainingOnly ("0123456789");
        return digits.isNotEmpty() && digits.length() <= 9 ? digits.getIntValue() : -1;
    }
} // namespace

juce::String PluginVersionReader::readShortVersionString (const juce::File& plist)
{
    // An Info.plist is a few kilobytes; anything far larger is not one.
    constexpr juce::int64 largestPlist = 4 * 1024 * 1024;

    if (!plist.existsAsFile() || plist.getSize() > largestPlist)
        return {};

    // Read as text first: JUCE's reader walks a file's bytes as UTF-8 without checking them,
    // and an invalid sequence at the end takes it past the buffer.
    const auto xml = XmlReader::parse (plist.loadFileAsString());

    if (xml == nullptr || !xml->hasTagName ("plist"))
        return {};

    const auto* dict = xml->getChildByName ("dict");

    if (dict == nullptr)
        return {};

    // A dictionary alternates <key> elements and their values.
    for (auto* child = dict->getFirstChildElement(); child != nullptr; child = child->getNextElement())
    {
        if (child->hasTagName ("key") && child->getAllSubText() == "CFBundleShortVersionString")
        {
            const auto* value = child->getNextElement();
            return value != nullptr && value->hasTagName ("string") ? value->getAllSubText() : juce::String();
        }
    }

    return {};
}

juce::String PluginVersionReader::readBundleShortVersionString (const juce::File& bundle)
{
    if (!bundle.isDirectory())
        return {};

    return readShortVersionString (bundle.getChildFile ("Contents/Info.plist"));
}

juce::String PluginVersionReader::readLv2Version (const juce::File& bundle)
{
    const auto manifest = smallTextFile (bundle.getChildFile ("manifest.ttl"));

    if (manifest.isEmpty())
        return {};

    if (const auto revision = valueAfter (manifest, { "doap:revision", "<http://usefulinc.com/ns/doap#revision>" });
        revision.startsWithChar ('"'))
    {
        const auto text = revision.substring (1).upToFirstOccurrenceOf ("\"", false, false).trim();

        if (text.isNotEmpty() && text.containsOnly ("0123456789."))
            return text;
    }

    const auto minor =
        integerAt (valueAfter (manifest, { "lv2:minorVersion", "<http://lv2plug.in/ns/lv2core#minorVersion>" }));
    const auto micro =
        integerAt (valueAfter (manifest, { "lv2:microVersion", "<http://lv2plug.in/ns/lv2core#microVersion>" }));

    if (minor < 0 || micro < 0)
        return {};

    return "0." + juce::String (minor) + "." + juce::String (micro);
}

juce::File PluginVersionReader::clapVersionFile (const juce::File& plugin)
{
    return plugin.getSiblingFile (plugin.getFileName() + ".version");
}

juce::String PluginVersionReader::readClapVersion (const juce::File& plugin)
{
    const auto line = smallTextFile (clapVersionFile (plugin)).upToFirstOccurrenceOf ("\n", false, false).trim();
    return line.containsOnly ("0123456789.") ? line : juce::String();
}
} // namespace downloader
