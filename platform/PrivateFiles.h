#pragma once

#include <JuceHeader.h>

namespace platform
{
/** Files and folders that only their owner may read, for secrets such as the session cookie.

    All functions may be called from any thread.
*/
struct PrivateFiles
{
    /** Creates `folder` with any missing parents; a folder it creates itself is made readable,
        writable and searchable by its owner only. Returns true when `folder` is a folder afterwards.
    */
    static bool createPrivateFolder (const juce::File& folder);

    /** Replaces `file` whole with `text`, written exactly as juce::File::replaceWithText writes
        it (UTF-8 without byte-order mark, "\r\n" line ends), but the new file is readable and
        writable by its owner only from the moment it exists. The text goes to a new sibling first
        and is then renamed over `file`. Returns false when anything fails; `file` is then unchanged.
    */
    static bool replaceWithPrivateText (const juce::File& file, const juce::String& text);
};
} // namespace platform
