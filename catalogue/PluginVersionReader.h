#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Reads a bundle's version from its XML property list. Callable from any thread. */
struct PluginVersionReader
{
    /** The string value of "CFBundleShortVersionString" in the property list `plist`; empty when
        the file is unreadable, not a property list, or has no such string.
    */
    static juce::String readShortVersionString (const juce::File& plist);

    /** The same for a bundle folder (its "Contents/Info.plist"); empty when it is not a bundle. */
    static juce::String readBundleShortVersionString (const juce::File& bundle);

    /** An LV2 bundle's version from its "manifest.ttl": the release the vendor declares
        (`doap:revision "2.1.0"`), else `lv2:minorVersion` and `lv2:microVersion` as
        "0.minor.micro" (LV2 keeps a plug-in's major version in its URI, so the manifest cannot
        give it). Empty when the manifest gives neither.
    */
    static juce::String readLv2Version (const juce::File& bundle);

    /** A CLAP plug-in's version: the first line of the text file beside it whose name is the
        plug-in's file name followed by ".version" (Foo.clap.version). A CLAP plug-in is one shared
        library that declares its version only in code; reading that would mean running the
        vendor's code in this application. Empty when there is no such file.
    */
    static juce::String readClapVersion (const juce::File& plugin);

    /** The file that declares a CLAP plug-in's version. */
    static juce::File clapVersionFile (const juce::File& plugin);
};
} // namespace downloader
