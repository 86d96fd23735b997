#include "catalogue/PluginVersionReader.h"

#include "core/XmlReader.h"

namespace downloader
{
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
} // namespace downloader
