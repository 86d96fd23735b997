#include "app/DownloaderApplication.h"
#include "platform/Paths.h"

JUCE_CREATE_APPLICATION_DEFINE (downloaderApplication)

int main (int argc, char* argv[])
{
    // JUCE notices a running instance on Linux but cannot hand it our command line: a browser
    // opening our URL scheme must reach the running instance, so pass it on ourselves first.
    const juce::StringArray arguments (argv + 1, argc - 1);

    if (platform::SingleInstance::passToRunningInstance (
            platform::Paths::instanceSocket(), downloaderApplication::commandLineFromArguments (arguments)))
        return 0;

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
