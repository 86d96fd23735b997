/*
 * Test fixtures for desktop notifications on a bus of the test's own. PrivateSessionBus starts one
 * dbus-daemon for the process, sets DBUS_SESSION_BUS_ADDRESS to its address and opens the
 * process's shared session connection; StandInNotificationServer takes that address, so the bus
 * has to exist first. The server runs its own GLib main context and loop on a thread with a
 * separate connection, claims the notification service name and records the summary and body of
 * each Notify call. Its constructor blocks until the name is owned or the attempt failed, and the
 * destructor quits the loop from inside it and joins the thread. Calls are handled on the server
 * thread while tests read from their own, so the recorded notices and the ready flag are shared
 * under one mutex.
 */
#pragma once

#include "TestUtils.h"

#include <gio/gio.h>

#include <condition_variable>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace testutils
{
/** A private session bus: a dbus-daemon of the test process, its address in
    DBUS_SESSION_BUS_ADDRESS. The process keeps one session bus connection for its whole life (GIO
    shares it, and libnotify uses it), so the bus is started once and ends with the process.
*/
class PrivateSessionBus
{
public:
    // A function-local static, so the daemon starts on the first call, C++ makes that start
    // thread-safe, and the destructor runs at process exit.
    static PrivateSessionBus& shared()
    {
        static PrivateSessionBus bus;
        return bus;
    }

    ~PrivateSessionBus()
    {
        // daemon is positive only after a successful spawn; waitpid reaps the terminated daemon so
        // no zombie is left.
        if (daemon > 0)
        {
            ::kill (daemon, SIGTERM);
            (void) ::waitpid (daemon, nullptr, 0);
        }
    }

    /** Empty when no bus could be started. */
    std::string address;

    /** The process's session bus connection; null without a bus. */
    GDBusConnection* connection = nullptr;

private:
    PrivateSessionBus()
    {
        // The daemon prints its address on standard output, which is redirected into this pipe.
        int output[2];

        // O_CLOEXEC keeps both ends out of any later child; dup2 onto the daemon's standard output
        // gives it a copy without that flag.
        if (::pipe2 (output, O_CLOEXEC) != 0)
            return;

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, output[1], STDOUT_FILENO);
        const char* arguments[] = { "dbus-daemon", "--session", "--nofork", "--print-address", nullptr };

        // posix_spawnp searches PATH for dbus-daemon; on failure daemon is set to -1, the read
        // loop is skipped and address stays empty.
        if (::posix_spawnp (&daemon, "dbus-daemon", &actions, nullptr, const_cast<char* const*> (arguments), environ) !=
            0)
            daemon = -1;

        posix_spawn_file_actions_destroy (&actions);
        ::close (output[1]);
        char c = 0;

        // The parent's write end is already closed, so if the daemon exits without printing, read
        // returns 0 instead of blocking; only the first line, the address, is read, one byte at a
        // time.
        while (daemon > 0 && ::read (output[0], &c, 1) == 1 && c != '\n')
            address.push_back (c);

        ::close (output[0]);

        // Without an address the environment is left alone and connection stays null.
        if (address.empty())
            return;

        ::setenv ("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        // The bus going away at the end must not end the process, as it would end an application.
        connection = g_bus_get_sync (G_BUS_TYPE_SESSION, nullptr, nullptr);

        if (connection != nullptr)
            g_dbus_connection_set_exit_on_close (connection, FALSE);
    }

    // The daemon's process id, or -1 when none was started.
    pid_t daemon = -1;
};

/** The desktop's notification service as far as the notices need it: owns
    org.freedesktop.Notifications on the bus and records every Notify call.
*/
class StandInNotificationServer
{
public:
    // The constructor waits until run() reports either ready or failed, so isReady() is already
    // settled when it returns.
    explicit StandInNotificationServer (const std::string& busAddress)
    {
        // busAddress is captured by value, so the thread keeps its own copy after the
        // constructor's argument is gone.
        thread = std::thread ([this, busAddress] { run (busAddress); });
        std::unique_lock<std::mutex> guard (lock);
        changed.wait (guard, [this] { return ready || failed; });
    }

    ~StandInNotificationServer()
    {
        // Quit from inside the loop: a quit that came before the loop started running would be lost.
        if (isReady())
        {
            // An idle source attached to the server's context is dispatched by the running loop;
            // returning G_SOURCE_REMOVE makes it run only once.
            auto* source = g_idle_source_new();
            g_source_set_callback (
                source,
                [] (gpointer mainLoop)
                {
                    g_main_loop_quit (static_cast<GMainLoop*> (mainLoop));
                    return (gboolean) G_SOURCE_REMOVE;
                },
                loop, nullptr);
            g_source_attach (source, context);
            // Attaching takes the context's own reference, so dropping this one does not free the
            // source.
            g_source_unref (source);
        }

        // Joined in every case: after a failure run() returns on its own without starting the
        // loop.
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
    // The new context is made thread-default before the connection is created, so GDBus dispatches
    // this connection's method calls on this thread's loop rather than the application's.
    void run (const std::string& busAddress)
    {
        auto* newContext = g_main_context_new();
        g_main_context_push_thread_default (newContext);
        auto* newLoop = g_main_loop_new (newContext, FALSE);

        {
            // Published under the lock so the destructor can attach its quit source to the right
            // context.
            std::lock_guard<std::mutex> guard (lock);
            context = newContext;
            loop = newLoop;
        }

        GError* error = nullptr;
        // A separate connection from the process's shared one; the message-bus flag makes it
        // register with the bus and get a unique name of its own.
        auto* connection = g_dbus_connection_new_for_address_sync (
            busAddress.c_str(),
            (GDBusConnectionFlags) (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);

        // Notify's eight inputs follow the notification interface; the summary and body are
        // children 3 and 4, which handleCall reads.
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
        // Only method calls are handled; the interface declares no properties.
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
            // Any reply other than primary owner, or no reply at all, counts as failure.
            ready = owner == 1; // the primary owner
            failed = !ready;
        }

        // Wakes the constructor, which is waiting on ready or failed.
        changed.notify_all();

        // Runs until the destructor's idle source quits the loop.
        if (ready)
            g_main_loop_run (newLoop);

        if (error != nullptr)
            g_error_free (error);

        if (info != nullptr)
            g_dbus_node_info_unref (info);

        if (connection != nullptr)
        {
            // Closing the connection releases the name it owned on the bus.
            g_dbus_connection_close_sync (connection, nullptr, nullptr);
            g_object_unref (connection);
        }

        g_main_loop_unref (newLoop);
        // Popped before the context is released, matching the push at the start.
        g_main_context_pop_thread_default (newContext);
        g_main_context_unref (newContext);
    }

    // Runs on the server thread; self is the object pointer given when the object was registered.
    static void handleCall (GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                            GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        auto& server = *static_cast<StandInNotificationServer*> (self);
        const juce::String name (method);

        if (name == "Notify")
        {
            const gchar *summary = nullptr, *body = nullptr;
            // "&s" borrows the strings from parameters without copying; they are turned into
            // juce::String while parameters is still alive.
            g_variant_get_child (parameters, 3, "&s", &summary);
            g_variant_get_child (parameters, 4, "&s", &body);

            {
                std::lock_guard<std::mutex> guard (server.lock);
                server.notices.add (juce::String::fromUTF8 (summary) + " | " + juce::String::fromUTF8 (body));
            }

            // Every notice gets the id 1 in reply.
            g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", 1u));
        }
        else if (name == "GetCapabilities")
        {
            // Only the body capability is advertised.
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
            // CloseNotification and any other call get an empty reply.
            g_dbus_method_invocation_return_value (invocation, nullptr);
        }
    }

    std::thread thread;
    GMainContext* context = nullptr; // guarded by `lock` until `ready`
    GMainLoop* loop = nullptr;
    std::mutex lock;
    std::condition_variable changed;
    // Each is set once by run() before it signals; on return from the constructor exactly one of
    // them is true.
    bool ready = false, failed = false;
    juce::StringArray notices;
};
} // namespace testutils
