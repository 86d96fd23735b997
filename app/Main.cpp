#include "app/CommandLineHelp.h"
#include "app/CommandLineOptions.h"
#include "app/DownloaderApplication.h"
#include "platform/DisplayConnection.h"
#include "platform/ParentWatch.h"
#include "platform/Paths.h"

#include <cstdio>

JUCE_CREATE_APPLICATION_DEFINE (downloaderApplication)

int main (int argc, char* argv[])
{
    using platform::SingleInstance;
    const juce::StringArray arguments (argv + 1, argc - 1);

    // The web view runs in a child process started from this executable; it is not a launch.
    // Nor is writing a support bundle, which opens no window and may run beside the application.
    const bool isWebViewChild = argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child";

    // The web view's process ends with the application, however the application ends.
    if (isWebViewChild)
        platform::ParentWatch::endWithParent();

    // Questions about the program itself are answered with no display and no window system.
    if (const auto answer = CommandLineHelp::answer (arguments); answer.has_value() && !isWebViewChild)
    {
        std::fputs (answer->text.toRawUTF8(), stdout);
        return answer->exitCode;
    }

    const bool writesSupportBundle = SupportBundleRun::destinationFrom (arguments).isNotEmpty();

    // The command line works without a window, beside an open one; a usage error ends it here.
    const bool runsCommandLine = !isWebViewChild && CommandLineOptions::isRequested (arguments);

    if (runsCommandLine)
    {
        if (const auto options = CommandLineOptions::parse (arguments); options.error.isNotEmpty())
        {
            std::fputs (("tarvex-software-manager: " + options.error + ". See --help.\n").toRawUTF8(), stderr);
            return CommandLineOptions::usageError;
        }
    }

    // One instance per user. A later launch (the browser opening our URL scheme, say) hands its
    // command line to the running instance, which may still be starting, and ends.
    if (!isWebViewChild && !writesSupportBundle && !runsCommandLine &&
        SingleInstance::acquireInstanceLock (platform::Paths::instanceLockFile()) ==
            SingleInstance::LockState::heldByAnother)
    {
        const auto commandLine = downloaderApplication::commandLineFromArguments (arguments);

        for (int attempt = 0; attempt < 50; ++attempt)
        {
            if (SingleInstance::passToRunningInstance (platform::Paths::instanceSocket(), commandLine))
                return 0;

            juce::Thread::sleep (100);
        }

        return 0;
    }

    // The window system fails deep inside the framework without a display: say so and end.
    if (!isWebViewChild && !writesSupportBundle && !runsCommandLine && !platform::DisplayConnection::isAvailable())
    {
        std::fputs (CommandLineHelp::noDisplayText (platform::DisplayConnection::describeProblem()).toRawUTF8(),
                    stderr);
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
