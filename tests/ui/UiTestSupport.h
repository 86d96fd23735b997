#pragma once

#include "TestUtils.h"
#include "app/CommonObjects.h"
#include "devservice/DevService.h"

namespace juce
{
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace uitest
{
/** Gives the process the command line `arguments` (after the program name) for the life of the
    object, so that the shared configuration points at a local server.
*/
class ScopedCommandLine
{
public:
    explicit ScopedCommandLine (const juce::StringArray& arguments)
        : savedArgv (juce::juce_argv), savedArgc (juce::juce_argc)
    {
        storage.push_back (
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName().toStdString());

        for (auto& argument : arguments)
            storage.push_back (argument.toStdString());

        for (auto& s : storage)
            pointers.push_back (s.c_str());

        juce::juce_argv = pointers.data();
        juce::juce_argc = (int) pointers.size();
    }

    ~ScopedCommandLine()
    {
        juce::juce_argv = savedArgv;
        juce::juce_argc = savedArgc;
    }

private:
    std::vector<std::string> storage;
    std::vector<const char*> pointers;
    const char* const* savedArgv;
    int savedArgc;
};

class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    bool contains (const juce::String& line)
    {
        const juce::ScopedLock sl (lock);
        return lines.contains (line);
    }

    int indexOf (const juce::String& line)
    {
        const juce::ScopedLock sl (lock);
        return lines.indexOf (line);
    }

    juce::CriticalSection lock;
    juce::StringArray lines;
};

/** Whether the component takes clicks itself, and for its children. */
inline std::pair<bool, bool> interceptsClicks (juce::Component& c)
{
    bool self = false, children = false;
    c.getInterceptsMouseClicks (self, children);
    return { self, children };
}

/** An item whose state a test sets directly. */
class TestItem : public downloader::Item
{
public:
    TestItem (juce::String itemName, juce::String itemSection)
        : name (std::move (itemName)), section (std::move (itemSection))
    {
    }

    bool isInstalled() override { return installed; }
    juce::Result isInstallable() override { return juce::Result::ok(); }
    juce::String getSection() override { return section; }
    int getSectionSortOrderHint() override { return 0; }
    juce::String getId() override { return "id-" + name; }
    juce::String getName() override { return name; }
    downloader::VersionNumber getLatestVersion() override { return latest; }
    bool isOwned() override { return owned; }
    bool hasDemo() override { return demo; }
    juce::StringArray getReplaces() override { return {}; }
    downloader::VersionNumber getInstalledVersion() override { return installedVersion; }

    juce::Result install() override
    {
        ++installCalls;

        if (failToStart)
            return juce::Result::fail ("Failed to start download from 'nowhere'");

        active = true;
        return juce::Result::ok();
    }

    void cancelDownload() override { ++cancelCalls; }
    juce::Result uninstall() override { return juce::Result::ok(); }
    juce::String getUiData (const juce::String& key) override { return uiData[key]; }
    juce::URL getShopUrl() override { return juce::URL ("http://127.0.0.1:9/shop/?product=" + name); }

    juce::String name, section;
    bool installed = false, owned = false, demo = false, failToStart = false;
    downloader::VersionNumber latest { 2, 0, 0 }, installedVersion;
    juce::StringPairArray uiData;
    int installCalls = 0, cancelCalls = 0;
};

/** The simulator with the demo data, and the shared objects pointed at it. */
struct DemoRig
{
    DemoRig()
    {
        std::string error;
        started = service.start (error);
        EXPECT_TRUE (started) << error;
        cookie = service.openSession (email.toStdString());
        commandLine = std::make_unique<ScopedCommandLine> (juce::StringArray {
            juce::String ("--url=") + service.getBaseUrl(), juce::String ("--site=") + service.getOrigin() });
        common = std::make_unique<downloader::CommonObjects> (settingsFile.getFile());
    }

    ~DemoRig()
    {
        common.reset();
        commandLine.reset();
    }

    /** Downloads the account's catalogue; true when it arrived. */
    bool downloadCatalogue()
    {
        bool done = false, ok = false;
        common->catalogue.startDownload (email, cookie,
                                         [&] (auto, juce::Result result, auto)
                                         {
                                             done = true;
                                             ok = result.wasOk();
                                         });
        return testutils::pumpUntil ([&] { return done; }, 20000) && ok;
    }

    /** Fetches the beta builds of the demo data's tester account; true when some arrived. */
    bool fetchBetaBuilds()
    {
        const juce::String tester ("beta@tarvex.test");
        common->betaServerClient.restart (tester, service.openSession (tester.toStdString()));
        return testutils::pumpUntil ([&] { return !common->betaServerClient.betaItems.isEmpty(); }, 15000);
    }

    /** Fetches the licence agreement's version and records it as accepted, so installs pass. */
    bool acceptLicence()
    {
        common->eulaManager->fetchEulaInfo();

        if (!testutils::pumpUntil ([&] { return common->eulaManager->getLatestInfo().version > 0; }, 10000))
            return false;

        common->settings.tree.setProperty ("accepted_eula_version", common->eulaManager->getLatestInfo().version,
                                           nullptr);
        return true;
    }

    testutils::TemporaryHome home;
    CapturingLogger logger;
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
    bool started = false;
    const juce::String email { "demo@tarvex.test" };
    juce::String cookie;
    juce::TemporaryFile settingsFile;
    std::unique_ptr<ScopedCommandLine> commandLine;
    std::unique_ptr<downloader::CommonObjects> common;
};
} // namespace uitest
