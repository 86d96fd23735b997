#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** The installers that were verified and installed, kept in the private cache folder so that a
    reinstall of the same version needs no download.

    A cached installer is named after its SHA-256 alone (64 hexadecimal digits and ".pkg"), so no
    text from the network ever becomes part of a path, and it is used only when its contents
    still hash to the checksum the catalogue gives now. The cache keeps to a size limit by
    dropping the installers used longest ago first.

    Message thread only (the policy included).
*/
class InstallerCache
{
public:
    /** What the user chose in the settings. */
    struct Policy
    {
        bool keepInstallers = true;
        juce::int64 limitBytes = (juce::int64) 4 << 30;
    };

    explicit InstallerCache (juce::File folder = defaultFolder());

    /** The folder "Verified installers" in the private cache folder. */
    static juce::File defaultFolder();

    /** The policy every cache follows; the application sets it from the settings. */
    static void setPolicy (const Policy& policy);
    static Policy getPolicy();

    /** The cached installer whose contents hash to `sha256` (lower case), or an empty
        juce::File. A file whose contents no longer match is deleted.
    */
    juce::File find (const juce::String& sha256) const;

    /** Moves `verified` (whose SHA-256 is `sha256`, lower case) into the cache, then drops the
        oldest installers until the cache fits the limit. False, with `verified` left alone,
        when the policy keeps nothing or the move failed.
    */
    bool keep (const juce::File& verified, const juce::String& sha256) const;

    /** The bytes the cached installers take. */
    juce::int64 getSize() const;

    /** Deletes every cached installer. */
    void clear() const;

    /** Drops the installers used longest ago until at most `limitBytes` remain. */
    void trimTo (juce::int64 limitBytes) const;

private:
    juce::Array<juce::File> installers() const;
    juce::File fileFor (const juce::String& sha256) const;

    const juce::File folder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallerCache)
};
} // namespace downloader
