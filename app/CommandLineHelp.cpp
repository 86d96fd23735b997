/*
 * Builds the fixed texts printed before any window exists, namely the option summary, the version
 * line and the no-display message, and picks which of the first two a command line asks for.
 */
#include "app/CommandLineHelp.h"

#include "core/Version.h"

juce::String CommandLineHelp::helpText()
{
    return juce::String (
        "Usage: tarvex-software-manager [OPTION]... [tarvexsoftwaremanager://...]\n"
        "Signs you in, shows the products of your Tarvex account and installs them.\n"
        "\n"
        "Without a window (no display needed; runs beside an open window, which shows the changes):\n"
        "  --list [--json]              list the products: name, section, installed and latest version, state\n"
        "  --install ID...              install or update these products (ids as --list shows them)\n"
        "  --uninstall ID...            uninstall these products\n"
        "  --update-all                 update every installed product that has a newer version\n"
        "  --accept-licence             with --install or --update-all: accept the current licence agreement\n"
        "  --sign-in EMAIL              sign in; the password is read from standard input\n"
        "  --sign-out                   sign out and forget the stored session\n"
        "  --installed-changed          tell the open window to read the installed versions again\n"
        "\n"
        "Exit status: 0 all done, 1 a product failed, 2 a usage error, 3 not signed in,\n"
        "4 the install helper is not available.\n"
        "\n"
        "Other options:\n"
        "  --url=URL                    use another web service (analytics is then switched off)\n"
        "  --site=URL                   use another vendor web site for its fixed pages\n"
        "  --save-support-bundle=PATH   write the support bundle to PATH and exit, no window\n"
        "  --no-browser-login           sign in with e-mail and password only\n"
        "  --help                       show this help and exit\n"
        "  --version                    show the version and exit\n"
        "\n"
        "A tarvexsoftwaremanager:// address (a browser sign-in returning) is handed to the\n"
        "running window.\n");
}

juce::String CommandLineHelp::versionText()
{
    // The version constant followed by a newline, ready to print as it stands.
    return juce::String ("Tarvex Software Manager ") + downloader::applicationVersion + "\n";
}

std::optional<CommandLineHelp::Answer> CommandLineHelp::answer (const juce::StringArray& arguments)
{
    // The first of the two questions asked wins, as in most programs.
    for (auto& argument : arguments)
    {
        if (argument == "--help" || argument == "-h")
            return Answer { helpText(), 0 };

        if (argument == "--version")
            return Answer { versionText(), 0 };
    }

    // Neither question was asked, so main() goes on to its normal start.
    return std::nullopt;
}

juce::String CommandLineHelp::noDisplayText (const juce::String& problem)
{
    // The problem is set in brackets inside a fixed sentence: problem "X" gives "...no display
    // could be opened (X). Start it...".
    return "tarvex-software-manager: no display could be opened (" + problem +
           "). Start it in a desktop session, or see --help.\n";
}
