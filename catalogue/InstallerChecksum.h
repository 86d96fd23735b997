#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Reads the vendor's figures for an installer (its SHA-256 and its size) from outside text.

    Both come from the network, so nothing is taken that is not exactly what it claims to be: a
    digest is 64 hexadecimal digits (either case, surrounding white space ignored) and is handed on
    in lower case; a size is a plain decimal number of bytes. Anything else counts as absent.
*/
class InstallerChecksum
{
public:
    /** The digest in lower case, or empty when `text` is not a SHA-256 digest. */
    static juce::String readSha256 (const juce::String& text);

    /** The size in bytes, or -1 when `text` is not a decimal number of at most 15 digits. */
    static juce::int64 readSize (const juce::String& text);

    /** The SHA-256 of a whole file in lower-case hexadecimal; empty when it cannot be read. */
    static juce::String sha256OfFile (const juce::File& file);
};
} // namespace downloader
