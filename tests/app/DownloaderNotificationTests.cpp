#include "ManualScheduler.h"
#include "RecordingUserInteraction.h"
#include "TestUtils.h"
#include "app/Downloader.h"
#include "devservice/DevService.h"
#include "install/HelperSystemRoot.h"
#include "platform/StandInNotifications.h"

// The window's notices: the updates found at start at most once a day, the end of installs while
// the window is not in front, and the setting that switches them off; against a stand-in
// notification service on a private session bus.
TEST (DownloaderNotifications, UpdatesAreAnnouncedOnceADayRunsWhileElsewhereAndNothingWhenSwitchedOff)
{
    auto& bus = testutils::PrivateSessionBus::shared();
    ASSERT_TRUE (bus.connection != nullptr) << "no dbus-daemon (scripts/setup installs it)";
    testutils::StandInNotificationServer server (bus.address);
    ASSERT_TRUE (server.isReady());

    installtest::HelperSystemRoot system;
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
    std::string error;
    ASSERT_TRUE (service.start (error)) << error;
    testutils::ScopedCommandLine commandLine (
        { "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin(), "--no-browser-login" });
    TarvexInstaller::setEnvironmentForNewInstances (system.environment());

    // An older Tessel Drums is on the disk.
    const auto plist = system.root.getChildFile ("usr/local/lib/vst3/Tessel Drums.vst3/Contents/Info.plist");
    (void) plist.create();
    (void) plist.replaceWithText ("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>"
                                  "CFBundleShortVersionString</key><string>1.5.0</string></dict></plist>");

    testutils::RecordingUserInteraction user;
    testutils::ManualScheduler clock;
    const auto settingsFile = juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                                  .getChildFile ("Tarvex/SoftwareManager.settings");

    {
        Downloader downloader (settingsFile, user, clock);
        ASSERT_NE (downloader.getLoginScreen(), nullptr);
        downloader.getLoginScreen()->onLogin ("demo@tarvex.test", "tarvex-demo");

        ASSERT_TRUE (testutils::pumpUntil ([&] { return !server.received().isEmpty(); }, 30000));
        EXPECT_EQ (server.received(), juce::StringArray ({ "1 update available | Tessel Drums" }));

        // A second catalogue the same day says nothing new.
        downloader.downloadCatalogue();
        ASSERT_TRUE (testutils::pumpUntil ([&] { return downloader.getDownloadsList() != nullptr; }, 30000));
        EXPECT_EQ (server.received().size(), 1);

        // The window is not in front (it is in no window at all here): the end of a run is news.
        downloader::RunSummary summary;
        summary.installed = { { "tvx-ondine", "Ondine Synth", {} }, { "tvx-tessel", "Tessel Drums", {} } };
        summary.failed = { { "tvx-loam", "Loam Bass", "Download damaged" } };
        downloader.announceRunFinished (summary);
        EXPECT_EQ (server.received()[1], "Installs finished | 2 installed, 1 failed: Loam Bass");

        // Switched off: neither kind, even once the day has passed.
        auto& settings = downloader.getCommonObjects().settings;
        settings.tree.setProperty (Downloader::notificationsKey, false, nullptr);
        settings.tree.setProperty (Downloader::updatesAnnouncedKey, 0, nullptr);
        downloader.announceRunFinished (summary);
        downloader.announceUpdates();
        EXPECT_EQ (server.received().size(), 2);

        // On again, a day later: the updates are announced again.
        settings.tree.setProperty (Downloader::notificationsKey, true, nullptr);
        downloader.announceUpdates();
        EXPECT_EQ (server.received().size(), 3);
        EXPECT_EQ (server.received()[2], "1 update available | Tessel Drums");
    }

    TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
}
