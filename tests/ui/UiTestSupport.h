/*
 * Support for UI tests: a logger that captures lines and reports where one appears, a query that
 * returns a component's two click-interception flags as a pair, a `TestItem` whose state the test
 * writes into public fields while it counts install and cancel calls, and `DemoRig`. `DemoRig`
 * starts the development service on the demo data and opens a session for the demo account. It
 * then puts `--url` and `--site` arguments pointing at that service on the command line and builds
 * the shared objects on a temporary settings file. Its helpers drive those shared objects against
 * the service and pump messages until a result arrives or time runs out.
 */
#pragma once

#include "TestUtils.h"
#include "app/CommonObjects.h"
#include "devservice/DevService.h"

namespace uitest
{
using ScopedCommandLine = testutils::ScopedCommandLine;

/** The shared capturing logger, which also finds a line's position. */
class CapturingLogger : public testutils::CapturingLogger
{
public:
    // Gives the position of `line` among the captured lines, as the captured collection's
    // `indexOf` reports it, so a test can check that one message was logged before another.
    int indexOf (const juce::String& line) const { return get().indexOf (line); }
};

/** Whether the component takes clicks itself, and for its children. */
inline std::pair<bool, bool> interceptsClicks (juce::Component& c)
{
    bool self = false, children = false;
    // Both flags are filled by JUCE; returning them as a pair lets one expectation compare them,
    // such as `{ false, false }` for a component that passes clicks on.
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
    // The id is derived from the name, so an item named "Synth" has the id "id-Synth".
    juce::String getId() override { return "id-" + name; }
    juce::String getName() override { return name; }
    downloader::VersionNumber getLatestVersion() override { return latest; }
    bool isOwned() override { return owned; }
    bool hasDemo() override { return demo; }
    juce::StringArray getReplaces() override { return {}; }
    downloader::VersionNumber getInstalledVersion() override { return installedVersion; }

    downloader::InstallPlace getInstalledPlace() override
    {
        // `forUserAlone` only matters once `installed` is set; an uninstalled item reports
        // `nowhere` whatever that flag holds.
        return !installed ? downloader::InstallPlace::nowhere
                          : (forUserAlone ? downloader::InstallPlace::currentUser : downloader::InstallPlace::everyone);
    }

    juce::Result install() override
    {
        // Every attempt is counted, including ones made to fail, so a test can tell that an
        // install was tried even when it could not start.
        ++installCalls;

        // A failure returns before `active` is touched, so the item stays in whatever state it was
        // in.
        if (failToStart)
            return juce::Result::fail ("Failed to start download from 'nowhere'");

        active = true;
        return juce::Result::ok();
    }

    // Only counts the call; `active` is left as it was.
    void cancelDownload() override { ++cancelCalls; }
    juce::Result uninstall() override { return juce::Result::ok(); }
    juce::String getUiData (const juce::String& key) override { return uiData[key]; }
    juce::URL getShopUrl() override { return juce::URL ("http://127.0.0.1:9/shop/?product=" + name); }

    juce::String name, section;
    bool installed = false, owned = false, demo = false, failToStart = false, forUserAlone = false;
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
        // A failed start is recorded as a test failure, but construction carries on, so a test
        // that needs the service should also check `started`.
        started = service.start (error);
        EXPECT_TRUE (started) << error;
        cookie = service.openSession (email.toStdString());
        // The command line is set before the shared objects are made, so they are built while it
        // points at this service.
        commandLine = std::make_unique<ScopedCommandLine> (
            std::vector<std::string> { "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin() });
        common = std::make_unique<downloader::CommonObjects> (settingsFile.getFile());
    }

    ~DemoRig()
    {
        // The shared objects go before the command line. The remaining members then go in reverse
        // declaration order, ending with `home`.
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
        // False when the wait times out or the download reports a failed result; `ok` alone is not
        // trusted without `done`.
        return testutils::pumpUntil ([&] { return done; }, 20000) && ok;
    }

    /** Fetches the beta builds of the demo data's tester account; true when some arrived. */
    bool fetchBetaBuilds()
    {
        const juce::String tester ("beta@tarvex.test");
        // The tester gets a session of its own, separate from the demo account's cookie.
        common->betaServerClient.restart (tester, service.openSession (tester.toStdString()));
        // Success is judged only by some beta items having arrived, not by a result code.
        return testutils::pumpUntil ([&] { return !common->betaServerClient.betaItems.isEmpty(); }, 15000);
    }

    /** Fetches the licence agreement's version and records it as accepted, so installs pass. */
    bool acceptLicence()
    {
        common->eulaManager->fetchEulaInfo();

        // A version of 0 or less means the agreement has not been fetched yet.
        if (!testutils::pumpUntil ([&] { return common->eulaManager->getLatestInfo().version > 0; }, 10000))
            return false;

        common->settings.tree.setProperty ("accepted_eula_version", common->eulaManager->getLatestInfo().version,
                                           nullptr);
        return true;
    }

    // Declared first, so it is destroyed last and outlives every other member.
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
