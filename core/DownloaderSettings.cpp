#include "core/DownloaderSettings.h"

#include "core/XmlReader.h"

namespace downloader
{
DownloaderSettings::DownloaderSettings (juce::File file) : settingsFile (std::move (file))
{
    load();
}

DownloaderSettings::~DownloaderSettings()
{
    save();
}

void DownloaderSettings::load()
{
    if (!settingsFile.exists())
        return;

    if (auto xml = XmlReader::parse (settingsFile.loadFileAsString()))
    {
        // The root element's name and any children do not matter: only its attributes are settings.
        const auto loaded = juce::ValueTree::fromXml (*xml);

        for (int i = 0; i < loaded.getNumProperties(); ++i)
        {
            const auto name = loaded.getPropertyName (i);
            tree.setProperty (name, loaded.getProperty (name), nullptr);
        }
    }
}

juce::var DownloaderSettings::peek (const juce::File& file, const juce::Identifier& name)
{
    if (!file.existsAsFile())
        return {};

    if (auto xml = XmlReader::parse (file.loadFileAsString()))
        if (xml->hasAttribute (name.toString()))
            return xml->getStringAttribute (name.toString());

    return {};
}

void DownloaderSettings::save()
{
    juce::String text;

    if (tree.isValid())
        if (auto xml = tree.createXml())
            text = xml->toString();

    // On a first run the support folder may not exist yet; without it the write would fail.
    (void) settingsFile.getParentDirectory().createDirectory();
    (void) settingsFile.replaceWithText (text, false, false, "\r\n");
}
} // namespace downloader
