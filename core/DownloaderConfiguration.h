#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** Where the vendor web service and web site live, with the command-line overrides for testing.

    Holds no state: every answer is computed from the command-line arguments at each call, so it
    may be used from any thread. Shared through juce::SharedResourcePointer.
*/
class Configuration
{
public:
    /** Supplies the command-line arguments after the program name. */
    using ArgumentSource = std::function<juce::StringArray()>;

    /** The running application's arguments. */
    static juce::StringArray processArguments();

    explicit Configuration (ArgumentSource arguments = processArguments);

    /** The rest of the first argument that begins with "--url=" (logged when found), or empty. */
    juce::String getUrlFromCommandLine() const;

    /** The web service's base address, always ending with "/". */
    juce::String getBaseUrl() const;

    /** The address of the beta-products request. */
    juce::URL getBetaProductsUrl() const;

    /** The vendor web site without a trailing "/": the rest of the first "--site=" argument, or
        the production site. Fixed pages such as "/eula/info.xml" are appended to it.
    */
    juce::String getSiteUrl() const;

private:
    juce::String firstArgumentAfter (const juce::String& prefix) const;

    ArgumentSource arguments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Configuration)
};
} // namespace downloader
