/*
 * Writes a support bundle without a window, driven by a command-line option. The constructor
 * resolves the path against the working folder. With no stored cookie it schedules writeAndQuit
 * directly; otherwise it starts a catalogue download whose completion calls writeAndQuit.
 * writeAndQuit collects account, product and helper details, writes the bundle, reports on
 * standard output or standard error, and quits with 0 or 1.
 */
#include "app/SupportBundleRun.h"

#include "install/TarvexInstaller.h"
#include "platform/Paths.h"
#include "support/SupportBundle.h"

#include <iostream>

namespace
{
constexpr const char* option = "--save-support-bundle=";
}

juce::String SupportBundleRun::destinationFrom (const juce::StringArray& arguments)
{
    // The first matching argument wins. unquoted() strips surrounding quotes, so
    // --save-support-bundle="b.zip" gives b.zip.
    for (auto& argument : arguments)
        if (argument.startsWith (option))
            return argument.fromFirstOccurrenceOf (option, false, false).unquoted();

    return {};
}

SupportBundleRun::SupportBundleRun (const juce::String& path)
    : destination (juce::File::getCurrentWorkingDirectory().getChildFile (path)),
      settings (platform::Paths::settingsFile()), client (*configuration, nullptr)
{
    juce::Logger::writeToLog ("Writing a support bundle to " + destination.getFullPathName());

    if (client.getCookie().isEmpty())
    {
        // The call is deferred so that it runs after construction returns, once the message loop
        // is running.
        juce::MessageManager::callAsync ([this] { writeAndQuit(); });
        return;
    }

    // Products are listed as the catalogue has them now; a failed download leaves the list empty.
    catalogue.startDownload (client.getEmail(), client.getCookie(), [this] (auto, auto, auto) { writeAndQuit(); });
}

void SupportBundleRun::writeAndQuit()
{
    const auto helper = TarvexInstaller::inspect (TarvexInstaller::Environment::system()).describe();
    const auto result = downloader::SupportBundle::write (
        downloader::SupportBundle::collect (client.getEmail(), client.getCookie(), catalogue.getItems(), helper, {}),
        destination);

    if (result.wasOk())
    {
        juce::Logger::writeToLog ("Support bundle saved to " + destination.getFullPathName());
        std::cout << "Support bundle saved to " << destination.getFullPathName() << std::endl;
    }
    else
    {
        juce::Logger::writeToLog (result.getErrorMessage());
        std::cerr << result.getErrorMessage() << std::endl;
    }

    juce::JUCEApplicationBase::getInstance()->setApplicationReturnValue (result.wasOk() ? 0 : 1);
    juce::JUCEApplicationBase::quit();
}
