#pragma once

#include <juce_core/juce_core.h>

/** What the executable says about itself before any window exists: its options and its version.
    Read in main(), so it answers with no display and never starts the framework's window system.
*/
struct CommandLineHelp
{
    /** Every option, one line each. */
    static juce::String helpText();

    /** "Tarvex Software Manager 1.4.0". */
    static juce::String versionText();

    /** What main() should print and exit with for `arguments`, when it is one of these two
        questions; empty otherwise.
    */
    struct Answer
    {
        juce::String text;
        int exitCode = 0;
    };

    static std::optional<Answer> answer (const juce::StringArray& arguments);

    /** The line said when the window cannot open: no display could be reached. */
    static juce::String noDisplayText (const juce::String& problem);
};
