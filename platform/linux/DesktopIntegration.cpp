#include "platform/DesktopIntegration.h"

#include <climits>
#include <cstdlib>

namespace platform
{
namespace
{
    constexpr const char* entryName = "tarvex-software-manager.desktop";

    /** One argument of an Exec key. Quoted only when it holds a character that the desktop entry
        rules reserve: openers that take the first word of the key as the program (xdg-open
        without a desktop environment) would otherwise run the path with its quotes.
    */
    juce::String execArgument (const juce::String& argument)
    {
        auto text = argument.replace ("%", "%%");

        if (text.containsAnyOf (" \t\n\"'\\><~|&;$*?#()`"))
        {
            juce::String quoted;

            for (auto c : text)
            {
                if (c == '"' || c == '`' || c == '$' || c == '\\')
                    quoted << '\\';

                quoted << juce::String::charToString (c);
            }

            text = "\"" + quoted + "\"";
        }

        // The rules for strings apply before the quoting: a backslash is written twice.
        return text.replace ("\\", "\\\\");
    }

    /** The canonical path of an existing file, links resolved; empty when there is none. */
    juce::String resolved (const juce::File& file)
    {
        char buffer[PATH_MAX];

        if (!juce::File::isAbsolutePath (file.getFullPathName()) ||
            ::realpath (file.getFullPathName().toRawUTF8(), buffer) == nullptr)
            return {};

        return juce::String::fromUTF8 (buffer);
    }
} // namespace

juce::String DesktopIntegration::desktopEntryText (const juce::File& executable)
{

    return juce::StringArray { "[Desktop Entry]",
                               "Type=Application",
                               "Name=Tarvex Software Manager",
                               "Comment=Install and update Tarvex products",
                               "Exec=" + execArgument (executable.getFullPathName()) + " %u",
                               "Terminal=false",
                               "Icon=tarvex-software-manager",
                               "Keywords=plug-in;installer;update;Tarvex;",
                               "Categories=AudioVideo;Audio;",
                               juce::String ("MimeType=x-scheme-handler/") + urlScheme + ";" }
               .joinIntoString ("\n") +
           "\n";
}

bool DesktopIntegration::isInstalledSystemWide (const juce::File& executable,
                                                const juce::Array<juce::File>& systemEntriesFolders)
{
    const auto target = resolved (executable);

    for (auto& folder : systemEntriesFolders)
    {
        juce::StringArray lines;
        lines.addLines (folder.getChildFile (entryName).loadFileAsString());

        for (auto& line : lines)
        {
            // A package's entry names a plain path: the first word of Exec is the program.
            if (line.startsWith ("Exec=") &&
                resolved (juce::File::createFileWithoutCheckingPath (
                    line.fromFirstOccurrenceOf ("=", false, false).upToFirstOccurrenceOf (" ", false, false))) ==
                    target &&
                target.isNotEmpty())
                return true;
        }
    }

    return false;
}

bool DesktopIntegration::registerUrlScheme (const juce::File& executable, const juce::File& entriesFolder,
                                            const juce::File& mimeAppsList,
                                            const juce::Array<juce::File>& systemEntriesFolders)
{
    bool ok = true;
    const auto entry = entriesFolder.getChildFile (entryName);
    const auto text = desktopEntryText (executable);

    if (isInstalledSystemWide (executable, systemEntriesFolders))
    {
        if (entry.loadFileAsString() == text)
            ok = entry.deleteFile();
    }
    else if (entry.loadFileAsString() != text)
    {
        ok = entriesFolder.createDirectory().wasOk() && entry.replaceWithText (text, false, false, "\n");
    }

    // Make the entry the scheme's default handler, keeping every other line of the list.
    const auto association = juce::String ("x-scheme-handler/") + urlScheme + "=" + entryName;
    juce::StringArray lines;
    lines.addLines (mimeAppsList.loadFileAsString());

    while (lines.size() > 0 && lines[lines.size() - 1].isEmpty())
        lines.remove (lines.size() - 1);

    if (lines.contains (association))
        return ok;

    for (int i = lines.size(); --i >= 0;)
        if (lines[i].startsWith (juce::String ("x-scheme-handler/") + urlScheme + "="))
            lines.remove (i);

    auto section = lines.indexOf ("[Default Applications]");

    if (section < 0)
    {
        lines.add ("[Default Applications]");
        section = lines.size() - 1;
    }

    lines.insert (section + 1, association);
    return mimeAppsList.getParentDirectory().createDirectory().wasOk() &&
           mimeAppsList.replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n") && ok;
}
} // namespace platform
