#include "app/DownloaderApplication.h"
#include "platform/Paths.h"

JUCE_CREATE_APPLICATION_DEFINE (downloaderApplication)

int main (int argc, char* argv[])
{
    using platform::SingleInstance;

    // The web view runs in a child process started from this executable; it is not a launch.
    // Nor is writing a support bundle, which opens no window and may run beside the application.
    const bool isWebViewChild = argc >= 2 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child";
    const bool writesSupportBundle =
        SupportBundleRun::destinationFrom (juce::StringArray (argv + 1, argc - 1)).isNotEmpty();

    // One instance per user. A later launch (the browser opening our URL scheme, say) hands its
    // command line to the running instance, which may still be starting, and ends.
    if (!isWebViewChild && !writesSupportBundle &&
        SingleInstance::acquireInstanceLock (platform::Paths::instanceLockFile()) ==
            SingleInstance::LockState::heldByAnother)
    {
        const auto commandLine =
            downloaderApplication::commandLineFromArguments (juce::StringArray (argv + 1, argc - 1));

        for (int attempt = 0; attempt < 50; ++attempt)
        {
            if (SingleInstance::passToRunningInstance (platform::Paths::instanceSocket(), commandLine))
                return 0;

            juce::Thread::sleep (100);
        }

        return 0;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
