#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
class Item;

/** One zip file with what support asks for when something goes wrong: the log, the settings,
    the products with their installed and latest versions, the helper's state and a summary of
    the system.

    It never holds a secret: the session cookie and every other text given as a secret are
    removed in every form they are written in, as is the value of anything named like a secret
    (SecretScrubber). The account's e-mail address appears once, in the summary, as the window's
    header shows it; elsewhere it is replaced. The file is its owner's alone from its first byte.
    Callable from any thread.
*/
class SupportBundle
{
public:
    struct Contents
    {
        juce::String accountEmail;    /**< as the header shows it; empty when nobody is signed in */
        juce::String products;        /**< productTable() of the catalogue, or why there is none */
        juce::String helperStatus;    /**< what the helper connection knows of the helper */
        juce::StringPairArray system; /**< the system summary, name = value */
        juce::File logFile, settingsFile;
        juce::StringArray secrets; /**< texts never to be written (the session cookie) */
    };

    /** The contents for a signed-in account (or nobody, with empty texts): the real log and
        settings files, the products as `productTable` lists them, the system summary with
        `displays` added, and the session cookie kept out.
    */
    static Contents collect (const juce::String& email, const juce::String& sessionCookie,
                             const juce::Array<Item*>& items, const juce::String& helperStatus,
                             const juce::StringPairArray& displays);

    /** Writes `contents` as a zip file to `destination`, replacing it only when the whole bundle
        has been written; the file is created readable by its owner only.
    */
    static juce::Result write (const Contents& contents, const juce::File& destination);

    /** One line per product: name, section, owned, installed version and latest version. */
    static juce::String productTable (const juce::Array<Item*>& items);

    /** `text` with every secret, every value named like one and `email` removed. */
    static juce::String scrub (const juce::String& text, const juce::StringArray& secrets, const juce::String& email);

    /** The names of the files a bundle holds, in order. */
    static juce::StringArray entryNames();
};
} // namespace downloader
