#include "app/CommandLineHelp.h"

#include "core/Version.h"

juce::String CommandLineHelp::helpText()
{
    return juce::String ("Usage: tarvex-software-manager [OPTION]... [tarvexsoftwaremanager://...]\n"
                         "Signs you in, shows the products of your Tarvex account and installs them.\n"
                         "\n"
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

    return std::nullopt;
}

juce::String CommandLineHelp::noDisplayText (const juce::String& problem)
{
    return "tarvex-software-manager: no display could be opened (" + problem +
           "). Start it in a desktop session, or see --help.\n";
}
