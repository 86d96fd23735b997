#pragma once

#include "core/UserInteraction.h"
#include "install/HelperConnectionError.h"
#include "install/UninstallResult.h"
#include "platform/HelperBlessing.h"

#include <optional>

#include <juce_events/juce_events.h>

/** The application's side of the privileged helper tool.

    When it is created it makes sure the helper installed in the system is present and identical
    to the copy that ships with the application, installs or replaces it (the blessing) when it is
    not, connects to the helper's socket and proves the connection with a ping. It then carries
    install and ownership requests to the helper and reports connection events and results to its
    listeners.

    A lost connection is retried every 200 ms; a connection that never comes up triggers one
    forced reinstall of the helper per lifetime. A request whose connection ends before the helper
    replied is answered with a failed result, so an item never waits for ever.

    One object serves the whole application: obtain it through
    `juce::SharedResourcePointer<TarvexInstaller>`. Everything here is used on the message thread,
    and listeners are called on the message thread. Construction may block while the system asks
    for an administrator password.
*/
class TarvexInstaller
{
public:
    /** Told of connection events and of the results of requests. Called on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** The answer to an install or ownership request: ok, or a failure carrying the helper's
            whole reply text ("1; Invalid certificate"), or the text of a lost connection.
        */
        virtual void installationFinished (juce::Result result) = 0;

        /** The helper answered a ping on a new connection. */
        virtual void connectionMade() {}

        /** An established connection ended; reconnection attempts follow every 200 ms. */
        virtual void connectionLost (HelperConnectionError) {}
    };

    /** The places and services the object works with. The default is the real system (paths from
        platform::Paths, which honour TARVEX_SYSTEM_ROOT); tests give their own.
    */
    struct Environment
    {
        juce::File bundledHelper, installedHelper, jobFile, socket;
        platform::HelperBlessing::Options blessing;

        /** Shows a warning to the user without waiting for it; when empty the warning is only logged. */
        std::function<void (const juce::String& title, const juce::String& message)> showWarning;

        /** The real system, with warnings shown through `user`. */
        static Environment system (downloader::UserInteraction& user);

        /** The real system; warnings are only logged. */
        static Environment system();
    };

    /** Uses the environment set with `setEnvironmentForNewInstances`, or the real system. This is
        the constructor `juce::SharedResourcePointer` uses.
    */
    TarvexInstaller();

    explicit TarvexInstaller (Environment environment);
    ~TarvexInstaller();

    /** Makes later default-constructed objects use `environment` (nothing: the real system). The
        application sets the real system with its user interaction; tests set their own.
    */
    static void setEnvironmentForNewInstances (std::optional<Environment> environment);

    /** True when an environment for new objects has been set. */
    static bool hasEnvironmentForNewInstances();

    /** The helper's label: its service name and installed file name. */
    static constexpr const char* helperLabel = "com.tarvex.tarvexhelper";

    /** Adding a listener twice keeps one entry; removing an absent one does nothing. Removing a
        listener also withdraws the requests it made, so their results reach nobody.
    */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Identifies one request; 0 stands for a request that was not sent. */
    using RequestId = juce::int64;

    /** Asks the helper to check and install the package. Its result reaches `requester` alone
        (`installationFinished`, on the message thread), whether or not it listens to connection
        events. 0, and nothing sent, when there is no connection; otherwise the request's id.

        `productId` is the catalogue's id of the product the package installs: when given, the
        helper keeps a receipt of what the install put on the system, from which `uninstall`
        removes it later. Without one (beta builds) nothing is recorded.
    */
    RequestId installPackage (const juce::File& package, Listener& requester, const juce::String& productId = {});

    /** Asks the helper whether it holds a receipt for the product, that is whether `uninstall`
        can remove it, and how many files of what size that would remove. `done` is called once,
        on the message thread (also when there is no connection, with `error` set), unless this
        object is destroyed first.
    */
    void queryReceipt (const juce::String& productId, std::function<void (ReceiptInfo)> done);

    /** Asks the helper to remove the product by its receipt: the files it installed that have not
        changed since, its links, and the folders it made that are then empty; nothing another
        product's receipt still holds. `done` is called once, on the message thread, as for
        `queryReceipt`. The outcome is logged.
    */
    void uninstall (const juce::String& productId, std::function<void (UninstallResult)> done);

    /** Asks the helper to give `path` to `userName`; the result reaches `requester` alone. 0, and
        nothing sent, without a connection.
    */
    RequestId fixFileOwnership (const juce::File& path, const juce::String& userName, Listener& requester);

    /** Withdraws a request: its result, when it comes, reaches nobody. Unknown ids are ignored. */
    void forgetRequest (RequestId request);

    /** True while the current connection has answered a ping and has not been lost since. */
    bool isConnected() const;

    /** What is on the system of the helper, found without changing anything. */
    struct HelperState
    {
        bool bundled = false;      /**< a helper lies beside the application */
        bool toolPresent = false;  /**< the helper is installed */
        bool jobPresent = false;   /**< its service job is installed */
        bool needsUpgrade = false; /**< installed files differ from the application's (or none are installed) */
        juce::String installedDigest, bundledDigest; /**< over helper, package tools and trust file */

        /** A few "name: value" lines for people to read. */
        juce::String describe() const;
    };

    static HelperState inspect (const Environment& environment);

    /** This connection's helper as `HelperState::describe` tells it, and whether it is connected. */
    juce::String describeHelper() const;

    class Pimpl;

private:
    std::unique_ptr<Pimpl> pimpl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarvexInstaller)
};
