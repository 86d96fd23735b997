#include "TestUtils.h"
#include "platform/DesktopNotifications.h"

#include <gio/gio.h>

#include <condition_variable>
#include <csignal>
#include <mutex>
#include <sys/wait.h>
#include <thread>

namespace
{
/** A private session bus: dbus-daemon started for the test, its address in
    DBUS_SESSION_BUS_ADDRESS for as long as it runs.
*/
class PrivateSessionBus
{
public:
    PrivateSessionBus()
    {
        ASSERT_TRUE (daemon.start (juce::StringArray { "dbus-daemon", "--session", "--nofork", "--print-address" },
                                   juce::ChildProcess::wantStdOut));
        char c = 0;

        while (daemon.readProcessOutput (&c, 1) == 1 && c != '\n')
            address << c;

        ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.toRawUTF8(), 1);

        // The process's session bus connection, which libnotify shares: the bus going away at
        // the end must not end the test process, as it would end an application.
        connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);

        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close (connection, FALSE);
    }

    ~PrivateSessionBus()
    {
        ::unsetenv ("DBUS_SESSION_BUS_ADDRESS");
        (void) daemon.kill();
        (void) daemon.waitForProcessToFinish (10000);

        if (connection != nullptr)
            g_object_unref (connection);
    }

    juce::ChildProcess daemon;
    juce::String address;
    GDBusConnection* connection = nullptr;
};

/** The desktop's notification service as far as the notices need it: owns
    org.freedesktop.Notifications on the bus and records every Notify call.
*/
class StandInNotificationServer
{
public:
    explicit StandInNotificationServer (const juce::String& busAddress)
    {
        thread = std::thread ([this, busAddress] { run (busAddress); });
        std::unique_lock<std::mutex> guard (lock);
        changed.wait_for (guard, std::chrono::seconds (20), [this] { return ready || failed; });
    }

    ~StandInNotificationServer()
    {
        if (loop != nullptr)
            g_main_loop_quit (loop);

        thread.join();
    }

    bool isReady()
    {
        std::lock_guard<std::mutex> guard (lock);
        return ready;
    }

    /** "summary | body" of every notice received. */
    juce::StringArray received()
    {
        std::lock_guard<std::mutex> guard (lock);
        return notices;
    }

private:
    void run (const juce::String& busAddress)
    {
        auto* context = g_main_context_new();
        g_main_context_push_thread_default (context);
        loop = g_main_loop_new (context, FALSE);

        GError* error = nullptr;
        auto* connection = g_dbus_connection_new_for_address_sync (
            busAddress.toRawUTF8(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);

        static const char* introspection =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
            "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
            "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
            "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
            "</interface></node>";

        auto* info = connection != nullptr ? g_dbus_node_info_new_for_xml (introspection, nullptr) : nullptr;
        static const GDBusInterfaceVTable vtable { &StandInNotificationServer::handleCall, nullptr, nullptr, {} };
        guint owner = 0;

        if (info != nullptr &&
            g_dbus_connection_register_object (connection, "/org/freedesktop/Notifications", info->interfaces[0],
                                               &vtable, this, nullptr, nullptr) != 0)
        {
            // Owned synchronously, so that the first notice finds the name taken.
            auto* reply = g_dbus_connection_call_sync (
                connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new ("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE ("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);

            if (reply != nullptr)
            {
                g_variant_get (reply, "(u)", &owner);
                g_variant_unref (reply);
            }
        }

        {
            std::lock_guard<std::mutex> guard (lock);
            ready = owner == 1; // the primary owner
            failed = !ready;
        }

        changed.notify_all();

        if (ready)
            g_main_loop_run (loop);

        if (error != nullptr)
            g_error_free (error);

        if (info != nullptr)
            g_dbus_node_info_unref (info);

        if (connection != nullptr)
        {
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        g_main_loop_unref (loop);
        g_main_context_pop_thread_default (context);
        g_main_context_unref (context);
    }

    static void handleCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& server = *static_cast<StandInNotificationServer*> (self);
        const juce::String name (method);

        if (name == "Notify")
        {
            const gchar *summary = nullptr, *body = nullptr;
            g_variant_get_child (parameters, 3, "&s", &summary);
            g_variant_get_child (parameters, 4, "&s", &body);

            {
                std::lock_guard<std::mutex> guard (server.lock);
                server.notices.add (juce::String::fromUTF8 (summary) + " | " + juce::String::fromUTF8 (body));
            }

            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", 1u));
        }
        else if (name == "GetCapabilities")
        {
            const gchar* capabilities[] = { "body", nullptr };
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(^as)", capabilities));
        }
        else if (name == "GetServerInformation")
        {
            g_dbus_method_invocation_return_value (invocation,
                                                   g_variant_new ("(ssss)", "stand-in", "tests", "1.0", "1.2"));
        }
        else
        {
            g_dbus_method_invocation_return_value (invocation, nullptr);
        }
    }

    std::thread thread;
    GMainLoop* loop = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    bool ready = false, failed = false;
    juce::StringArray notices;
};
} // namespace

TEST (DesktopNotifications, ANoticeReachesTheServiceWithItsSummaryAndBodyAndWithoutOneTheLogSaysSoOnce)
{
    PrivateSessionBus bus;
    ASSERT_TRUE (bus.address.isNotEmpty() && bus.connection != nullptr);
    testutils::CapturingLogger logger;
    platform::DesktopNotifications notifications ("Tarvex Software Manager");

    // Nobody owns the name yet: nothing is shown, and the log says so once.
    EXPECT_FALSE (notifications.show ("3 updates available", "Ondine Synth, Tessel Drums, Loam Bass"));
    EXPECT_FALSE (notifications.show ("Installs finished", "1 installed"));
    EXPECT_EQ (logger.get().joinIntoString ("\n").indexOf ("Desktop notifications are not shown"),
               logger.get().joinIntoString ("\n").lastIndexOf ("Desktop notifications are not shown"));
    EXPECT_TRUE (logger.get().joinIntoString ("\n").contains ("Desktop notifications are not shown"));

    {
        StandInNotificationServer server (bus.address);
        ASSERT_TRUE (server.isReady());

        EXPECT_TRUE (notifications.show ("Installs finished", "2 installed, 1 failed: Loam Bass"));
        EXPECT_TRUE (notifications.show ("3 updates available", "Ondine Synth, Tessel Drums, Loam Bass"));
        EXPECT_EQ (server.received(),
                   juce::StringArray ({ "Installs finished | 2 installed, 1 failed: Loam Bass",
                                        "3 updates available | Ondine Synth, Tessel Drums, Loam Bass" }));
    }
}
