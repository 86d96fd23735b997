#pragma once

#include <juce_data_structures/juce_data_structures.h>

namespace downloader
{
/** The user's persistent settings: one XML file whose root element's attributes are the settings.

    Read once at construction and written by `save()` after every change and once more at
    destruction. Used on the message thread only.
*/
class DownloaderSettings
{
public:
    /** Loads `file`; a missing or unparsable file leaves every setting at its default. */
    explicit DownloaderSettings (juce::File file);

    /** Saves once more. */
    ~DownloaderSettings();

    /** One setting of `file` as stored, read without keeping or writing anything; void when the
        file or the setting is missing.
    */
    static juce::var peek (const juce::File& file, const juce::Identifier& name);

    /** Writes every setting to the file. Best effort: a failed write keeps the previous file. */
    void save();

    /** The settings file. */
    const juce::File settingsFile;

    /** One property per setting, read and written directly (without undo). */
    juce::ValueTree tree { "settings" };

private:
    void load();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderSettings)
};
} // namespace downloader
