#include "TestUtils.h"
#include "platform/DesktopNotifications.h"
#include "platform/StandInNotifications.h"

using testutils::PrivateSessionBus;
using testutils::StandInNotificationServer;

TEST (DesktopNotifications, ANoticeReachesTheServiceWithItsSummaryAndBodyAndWithoutOneTheLogSaysSoOnce)
{
    auto& bus = PrivateSessionBus::shared();
    ASSERT_TRUE (bus.connection != nullptr) << "no dbus-daemon (scripts/setup installs it)";
    testutils::CapturingLogger logger;
    platform::DesktopNotifications notifications ("Tarvex Software Manager");

    // Nobody owns the name yet: nothing is shown, and the log says so once.
    EXPECT_FALSE (notifications.show ("3 updates available", "Ondine Synth, Tessel Drums, Loam Bass"));
    EXPECT_FALSE (notifications.show ("Installs finished", "1 installed"));
    // The first and last positions of the message are equal only if it appears at most once. The
    // next check makes sure it appears at all.
    EXPECT_EQ (logger.get().joinIntoString ("\n").indexOf ("Desktop notifications are not shown"),
               logger.get().joinIntoString ("\n").lastIndexOf ("Desktop notifications are not shown"));
    EXPECT_TRUE (logger.get().joinIntoString ("\n").contains ("Desktop notifications are not shown"));

    {
        // The same notifications object, created while no server existed, is used after the server
        // appears. The server is confined to this block, so it stops before the test ends.
        StandInNotificationServer server (bus.address);
        ASSERT_TRUE (server.isReady());

        EXPECT_TRUE (notifications.show ("Installs finished", "2 installed, 1 failed: Loam Bass"));
        EXPECT_TRUE (notifications.show ("3 updates available", "Ondine Synth, Tessel Drums, Loam Bass"));
        // Each received entry is the summary and body joined by " | ".
        EXPECT_EQ (server.received(),
                   juce::StringArray ({ "Installs finished | 2 installed, 1 failed: Loam Bass",
                                        "3 updates available | Ondine Synth, Tessel Drums, Loam Bass" }));
    }
}
