#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Files and folders that only their owner may read, for secrets such as the session cookie.

    All functions may be called from any thread.
*/
struct PrivateFiles
{
    /** Creates `folder` with any missing parents and makes it readable, writable and searchable
        by its owner only, also when it existed with another mode. Returns true when `folder` is
        then a private folder of this user's; false when it is missing, a symbolic link, or
        belongs to someone else (whose folder cannot be made private by this user).
    */
    static bool createPrivateFolder (const juce::File& folder);

    /** Replaces `file` whole with `text`, written exactly as juce::File::replaceWithText writes
        it (UTF-8 without byte-order mark, "\r\n" line ends), but the new file is readable and
        writable by its owner only from the moment it exists. The text goes to a new sibling first
        and is then renamed over `file`. Returns false when anything fails; `file` is then unchanged.
    */
    static bool replaceWithPrivateText (const juce::File& file, const juce::String& text);

    /** Replaces `file` whole with `size` bytes of `data` in the same way: a new sibling created
        with O_CREAT|O_EXCL|O_NOFOLLOW and mode 0600, so that nobody else can open it at any
        moment, written through its descriptor and renamed over `file`. Returns false when
        anything fails; `file` is then unchanged and the sibling gone.
    */
    static bool replaceWithPrivateData (const juce::File& file, const void* data, size_t size);

    /** Adds `text` (UTF-8) to the end of `file` in one write through a descriptor opened with
        O_APPEND, so that lines written at the same moment by several processes (the window and a
        command line beside it) each land whole after the others; a missing file is created
        readable and writable by its owner only. False when the file cannot be opened or written.
    */
    static bool appendText (const juce::File& file, const juce::String& text);

    /** Makes the existing regular file `file` readable and writable by its owner only; false
        when that fails.
    */
    static bool makeFilePrivate (const juce::File& file);
};
} // namespace platform
