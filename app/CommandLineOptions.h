#pragma once

#include <juce_core/juce_core.h>

/** The options that make the executable work without a window: list, install, uninstall and
    update products, accept the licence, sign in and out. Read in main(), before the framework
    starts, so that a usage error ends the program at once.
*/
struct CommandLineOptions
{
    enum class Action
    {
        none,
        list,
        install,
        uninstall,
        updateAll,
        signIn,
        signOut
    };

    Action action = Action::none;

    /** The catalogue ids named after --install or --uninstall, each once, in order. */
    juce::StringArray ids;

    /** The e-mail address of --sign-in. */
    juce::String email;

    bool json = false, acceptLicence = false;

    /** Why the arguments cannot be run, for a person to read; empty when they can. */
    juce::String error;

    /** True when `arguments` ask for the command line rather than the window. */
    static bool isRequested (const juce::StringArray& arguments);

    /** Reads `arguments` (without the program's name). */
    static CommandLineOptions parse (const juce::StringArray& arguments);

    /** True for text that can be a catalogue id: letters, digits, '-', '_' and '.', at most 100. */
    static bool isPlausibleId (const juce::String& text);

    /** The exit codes of a command-line run. */
    enum ExitCode
    {
        done = 0,
        productsFailed = 1,
        usageError = 2,
        notSignedIn = 3,
        helperUnavailable = 4
    };

    /** Sent to the open window when the command line has changed what is installed: the window
        reads the installed versions again.
    */
    static constexpr const char* installedChangedOption = "--installed-changed";
};
