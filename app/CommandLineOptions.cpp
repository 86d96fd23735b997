/*
 * Decides whether the command line asks for windowless work, and parses it into one action with
 * its product ids, e-mail and flags. parse walks the arguments once, lets --install and
 * --uninstall take the following non-option words as ids, and accepts the window-only options
 * without comment. Only the first problem found is kept in error, so the checks after the loop
 * fill it only when nothing earlier did.
 */
#include "app/CommandLineOptions.h"

namespace
{
bool isWindowOption (const juce::String& argument)
{
    return argument.startsWith ("--url=") || argument.startsWith ("--site=") || argument == "--no-browser-login";
}

const juce::StringArray actionOptions {
    "--list", "--install", "--uninstall", "--update-all", "--sign-in", "--sign-out"
};
} // namespace

bool CommandLineOptions::isRequested (const juce::StringArray& arguments)
{
    // Any action option or either flag means windowless work; the window options alone, such as
    // --url=, do not.
    for (auto& argument : arguments)
        if (actionOptions.contains (argument) || argument == "--json" || argument == "--accept-licence")
            return true;

    return false;
}

bool CommandLineOptions::isPlausibleId (const juce::String& text)
{
    // At most 100 characters from letters, digits, '-', '_' and '.', not starting with '-':
    // "synth-2.0" passes, "-x" and "a b" do not.
    return text.isNotEmpty() && text.length() <= 100 && !text.startsWithChar ('-') &&
           text.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.");
}

CommandLineOptions CommandLineOptions::parse (const juce::StringArray& arguments)
{
    CommandLineOptions options;

    auto fail = [&options] (const juce::String& why)
    {
        if (options.error.isEmpty())
            options.error = why;
    };

    auto setAction = [&] (Action action, const juce::String& name)
    {
        // A second action records the conflict but still replaces the first, so "--list
        // --sign-out" ends with signOut and an error.
        if (options.action != Action::none)
            fail ("only one of --list, --install, --uninstall, --update-all, --sign-in and --sign-out may be given "
                  "(" +
                  name + " follows another)");

        options.action = action;
    };

    for (int i = 0; i < arguments.size(); ++i)
    {
        const auto& argument = arguments[i];

        if (argument == "--list")
        {
            setAction (Action::list, argument);
        }
        else if (argument == "--install" || argument == "--uninstall")
        {
            setAction (argument == "--install" ? Action::install : Action::uninstall, argument);

            // Every argument up to the next option is a product id.
            while (i + 1 < arguments.size() && !arguments[i + 1].startsWith ("-"))
            {
                const auto id = arguments[++i];

                if (!isPlausibleId (id))
                    fail ("'" + id + "' is not a product id (ids are letters, digits, '-', '_' and '.')");

                // Repeated ids are kept once; an implausible id has set the error but is still
                // collected.
                options.ids.addIfNotAlreadyThere (id);
            }

            if (options.ids.isEmpty())
                fail (argument + " needs at least one product id (see --list)");
        }
        else if (argument == "--update-all")
        {
            setAction (Action::updateAll, argument);
        }
        else if (argument == "--sign-in")
        {
            setAction (Action::signIn, argument);

            // The e-mail is taken only when the next word is not an option, so "--sign-in --json"
            // leaves it empty and the '@' check fails.
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith ("-"))
                options.email = arguments[++i];

            if (!options.email.containsChar ('@'))
                fail ("--sign-in needs the account's e-mail address (the password is read from standard input)");
        }
        else if (argument == "--sign-out")
        {
            setAction (Action::signOut, argument);
        }
        else if (argument == "--json")
        {
            options.json = true;
        }
        else if (argument == "--accept-licence")
        {
            options.acceptLicence = true;
        }
        else if (!isWindowOption (argument))
        {
            // Anything else, including a bare word that no --install or --sign-in took, counts as
            // unknown.
            fail ("unknown option '" + argument + "'");
        }
    }

    if (options.action == Action::none)
        fail ("--json and --accept-licence go with an action: --list, --install, --uninstall or --update-all");

    // The flags are checked against the final action: "--json --install a" fails because --json
    // goes only with --list.
    if (options.json && options.action != Action::list)
        fail ("--json goes with --list");

    if (options.acceptLicence && options.action != Action::install && options.action != Action::updateAll)
        fail ("--accept-licence goes with --install or --update-all");

    return options;
}
