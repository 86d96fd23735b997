/*
 * Runs the connection to the privileged helper. On construction it compares the installed helper
 * with the one beside the application, blesses it when it is missing or differs, then connects
 * through a HelperController on the helper's socket. Controller callbacks arrive on connection
 * threads; each takes controllerLock only to check that it came from the current controller, then
 * posts its work to the message thread, where request ids are matched to waiting listeners or
 * reply callbacks. A lost live connection is retried every 200 ms, and a failed connection with
 * none live forces one reinstall. Old controllers are retired under the lock and destroyed only by
 * connect() or the destructor.
 */
#include "install/TarvexInstaller.h"

#include "core/WhileAlive.h"

#include "core/DownloaderAnalytics.h"
#include "install/HelperController.h"
#include "install/HelperInstaller.h"
#include "platform/Paths.h"

#include <atomic>
#include <map>
#include <mutex>

namespace
{
// A function-local static: the default constructor reads this override, set by
// setEnvironmentForNewInstances, and falls back to Environment::system() when it is empty.
std::optional<TarvexInstaller::Environment>& environmentForNewInstances()
{
    static std::optional<TarvexInstaller::Environment> environment;
    return environment;
}

juce::String shortDigest (const juce::String& digest)
{
    // The first eight characters, enough to tell digests apart in the log.
    return digest.substring (0, 8) + "...";
}

juce::String errorText (const HelperInstaller::Error& error)
{
    return "Error: " + error.getDescription() + ", " + error.getUserInfoText();
}
} // namespace

//==============================================================================
class TarvexInstaller::Pimpl : private juce::Timer
{
public:
    explicit Pimpl (Environment environmentToUse) : environment (std::move (environmentToUse)) {}

    const Environment& getEnvironment() const { return environment; }

    ~Pimpl() override
    {
        // The timer stops first so no retry connect() starts while the controllers are being torn
        // down.
        stopTimer();
        // Clears every WeakReference to this object, so calls already queued through post() find
        // nothing to run on.
        masterReference.clear();

        // Joins the connection threads: once this returns nothing calls into this object.
        std::vector<std::unique_ptr<HelperController>> controllers;

        {
            const std::lock_guard<std::mutex> guard (controllerLock);
            // The controllers are taken under the lock but destroyed after it is released:
            // destroying one joins its thread, whose callbacks take this same lock.
            controllers = std::move (retired);
            controllers.push_back (std::move (controller));
        }

        controllers.clear();
    }

    /** Checks the installed helper, blesses it when needed and connects. */
    void start()
    {
        const auto& env = environment;
        // inspect compares digests only when both helpers exist; needsUpgrade here also requires
        // the bundled copy, so a missing bundled helper never triggers a bless on its own.
        const auto state = TarvexInstaller::inspect (env);
        const bool toolPresent = state.toolPresent, plistPresent = state.jobPresent;
        const bool needsUpgrade = state.bundled && state.needsUpgrade;

        if (!state.bundled)
            log ("Helper not found in bundle: " + env.bundledHelper.getFullPathName());
        else if (!toolPresent)
            log ("No installed helper found - fresh install needed");
        else if (needsUpgrade)
            log ("Helper upgrade needed: installed=" + shortDigest (state.installedDigest) +
                 " bundle=" + shortDigest (state.bundledDigest));
        else
            log ("Helper hashes match: " + shortDigest (state.installedDigest));

        log (juce::String ("Helper status: tool=") + (toolPresent ? "exists" : "missing") +
             ", plist=" + (plistPresent ? "exists" : "missing") + ", needsUpgrade=" + (needsUpgrade ? "yes" : "no"));

        // A bless runs when the tool, its job file or the digest is off. A failed bless does not
        // stop the file check below, so an older helper with its job file still gets a connection.
        if (needsUpgrade || !toolPresent || !plistPresent)
        {
            log ("Installing helper tool...");

            if (bless())
            {
                log ("Helper tool installed successfully");
            }
            else
            {
                const auto text = errorText (blessError);

                // The user sees the warning only when the environment carries showWarning, as
                // Environment::system (user) gives; otherwise it goes to the log alone.
                if (env.showWarning)
                    env.showWarning ("Error installing helper", text);
                else
                    log ("Error installing helper: " + text);

                DownloaderAnalytics::logError ("HelperInstallFailed", text);
            }
        }
        else
        {
            log ("Helper tool already installed and up to date");
        }

        // Connects only when both files exist after any bless; otherwise analytics names the
        // missing file, the tool before the job file.
        if (env.installedHelper.existsAsFile() && env.jobFile.existsAsFile())
        {
            connect();
        }
        else
        {
            DownloaderAnalytics::logError (
                "HelperInstallFailed",
                !env.installedHelper.existsAsFile()
                    ? "Helper tool not found after installation: " + env.installedHelper.getFullPathName()
                    : "Helper plist not found after installation: " + env.jobFile.getFullPathName());
            log ("Helper installation failed - not attempting connection");
        }
    }

    /** Drops the current connection and opens a new one. Message thread. */
    void connect()
    {
        // Connections that ended earlier are closed here, never on their own threads.
        std::vector<std::unique_ptr<HelperController>> finished;

        {
            const std::lock_guard<std::mutex> guard (controllerLock);
            // Both the earlier retired controllers and the current one are collected under the
            // lock and destroyed once it is released, for the same reason as in the destructor.
            finished = std::move (retired);
            // A moved-from vector is valid but unspecified, so clear() makes sure retired starts
            // empty.
            retired.clear();

            if (controller != nullptr)
                finished.push_back (std::move (controller));
        }

        finished.clear();

        auto newController = std::make_unique<HelperController> (environment.socket);
        auto* current = newController.get();
        // The callbacks capture the raw controller so connectionMade and connectionLost can tell a
        // replaced controller's report from the current one's.
        current->onConnectionMade = [this, current] { connectionMade (current); };
        current->onConnectionLost = [this, current] (HelperConnectionError error) { connectionLost (current, error); };
        current->onInstallationCompleted = [this] (juce::int64 id, juce::Result result)
        { requestCompleted (id, result); };
        current->onProductReply = [this] (juce::int64 id, juce::Result result, juce::var reply)
        { productReplied (id, result, reply); };

        {
            // The controller becomes current before connectToService, so a report that arrives at
            // once already matches it.
            const std::lock_guard<std::mutex> guard (controllerLock);
            controller = std::move (newController);
        }

        // A creation failure retires `current` at once, but keeps it alive until the next connect().
        current->connectToService();
        log ("Pinging service");
        current->ping();
    }

    /** Sends a request and remembers who asked. Message thread. */
    template<typename Request>
    RequestId send (Listener& requester, Request&& request)
    {
        // 0 means nothing was sent: there is no controller, or the controller's call returned 0.
        RequestId id = 0;

        {
            const std::lock_guard<std::mutex> guard (controllerLock);

            if (controller != nullptr)
                id = request (*controller);
        }

        // The answer is handed to the message thread, so it cannot overtake this.
        if (id != 0)
            requesters[id] = &requester;

        return id;
    }

    using ProductReply = std::function<void (juce::Result, const juce::var&)>;

    /** Sends a receipt or uninstall request; `replied` gets its outcome later on the message
        thread, also when it could not be sent. Message thread.
    */
    template<typename Request>
    void sendProductRequest (Request&& request, ProductReply replied)
    {
        RequestId id = 0;

        {
            const std::lock_guard<std::mutex> guard (controllerLock);

            if (controller != nullptr)
                id = request (*controller);
        }

        // A sent request keeps its callback until productReplied. An unsent one gets its failure
        // posted, so `replied` always runs later on the message thread and never inside the
        // caller.
        if (id != 0)
        {
            productRequests[id] = std::move (replied);
            return;
        }

        post ([replied] (Pimpl&) { replied (juce::Result::fail ("The helper tool is not connected"), {}); });
    }

    void forget (Listener* requester)
    {
        // Removes every request of one listener, so results that arrive for them are dropped.
        for (auto it = requesters.begin(); it != requesters.end();)
            it = it->second == requester ? requesters.erase (it) : std::next (it);
    }

    // Written on connection threads and read on the message thread; the exchanges in
    // connectionMade and connectionLost post only on a real change of state.
    std::atomic<bool> connected { false };
    juce::ListenerList<Listener> listeners;

    /** Who is waiting for which request. Message thread only. */
    std::map<RequestId, Listener*> requesters;
    // The reply callbacks of receipt and uninstall requests, keyed by id like requesters. Message
    // thread only.
    std::map<RequestId, ProductReply> productRequests;

private:
    static void log (const juce::String& message) { juce::Logger::writeToLog (message); }

    bool bless()
    {
        // A new HelperInstaller for each bless; a failure leaves its reason in blessError for
        // errorText.
        helperInstaller = std::make_unique<HelperInstaller> (environment.blessing);
        helperInstaller->initAuthObject();
        return helperInstaller->blessHelperWithLabel (helperLabel, blessError);
    }

    /** Runs `call` later on the message thread, if this object still exists then. */
    void post (std::function<void (Pimpl&)> call)
    {
        juce::MessageManager::callAsync (downloader::whileAlive (self, std::move (call)));
    }

    // Connection thread.
    void connectionMade (HelperController* reporter)
    {
        {
            const std::lock_guard<std::mutex> guard (controllerLock);

            // Only the current controller may report; a late callback from a retired one is
            // ignored.
            if (controller.get() != reporter)
                return;
        }

        // Already marked connected: a repeated report announces nothing.
        if (connected.exchange (true))
            return;

        post (
            [] (Pimpl& p)
            {
                // Stops the retry timer that an earlier loss started.
                p.stopTimer();
                log ("Connection made");
                p.listeners.call ([] (Listener& l) { l.connectionMade(); });
            });
    }

    // Connection thread, or the message thread for a creation failure.
    void connectionLost (HelperController* reporter, HelperConnectionError error)
    {
        {
            const std::lock_guard<std::mutex> guard (controllerLock);

            if (controller.get() != reporter)
                return; // an earlier connection, already replaced

            // Retired, not destroyed: this runs on that controller's own thread, and destroying it
            // would join that thread. connect() or the destructor frees it later.
            retired.push_back (std::move (controller));
        }

        // A live connection that drops tells the listeners and starts the retry timer;
        // timerCallback then reconnects every 200 ms until connected is true.
        if (connected.exchange (false))
        {
            post (
                [error] (Pimpl& p)
                {
                    log ("Connection lost: " + getHelperConnectionErrorText (error));
                    p.listeners.call ([error] (Listener& l) { l.connectionLost (error); });
                    p.startTimer (retryPeriodMs);
                });
        }
        else if (!reinstallAttempted.exchange (true))
        {
            post ([] (Pimpl& p) { p.forceReinstall(); });
        }
    }

    // Connection thread. The result goes to the one that asked, if it still waits.
    void requestCompleted (RequestId id, juce::Result result)
    {
        post (
            [id, result] (Pimpl& p)
            {
                // Every completion is logged, even one whose requester has been forgotten.
                log ("Installation completed: " + result.getErrorMessage());
                const auto found = p.requesters.find (id);

                if (found == p.requesters.end())
                    return;

                auto* requester = found->second;
                // Erased before the call, so the requester may send a new request from inside
                // installationFinished without meeting its old entry.
                p.requesters.erase (found);
                requester->installationFinished (result);
            });
    }

    // Connection thread.
    void productReplied (RequestId id, juce::Result result, juce::var reply)
    {
        post (
            [id, result, reply] (Pimpl& p)
            {
                const auto found = p.productRequests.find (id);

                if (found == p.productRequests.end())
                    return;

                // Moved out and erased before the call, so the callback may send a further product
                // request.
                const auto replied = std::move (found->second);
                p.productRequests.erase (found);
                replied (result, reply);
            });
    }

    // Called only from connectionLost's else branch. On a failed bless it logs and reports the
    // error and makes no further attempt itself.
    void forceReinstall()
    {
        log ("Initial connection failed - forcing helper reinstall");
        log ("Forcing helper reinstall via SMJobBless...");

        if (bless())
        {
            log ("Helper reinstalled successfully");
            connect();
            return;
        }

        const auto text = errorText (blessError);
        log ("Helper reinstall failed: " + text);
        DownloaderAnalytics::logError ("HelperReinstallFailed", text);
        log ("Helper reinstall failed");
    }

    void timerCallback() override
    {
        // connectionMade may mark connected before its posted call stops the timer; the timer then
        // stops here without reconnecting.
        if (connected)
        {
            stopTimer();
            return;
        }

        connect();
    }

    static constexpr int retryPeriodMs = 200;

    const Environment environment;
    // Set by the first loss with no live connection and never reset, so forceReinstall runs at
    // most once per Pimpl.
    std::atomic<bool> reinstallAttempted { false };
    HelperInstaller::Error blessError;
    std::unique_ptr<HelperInstaller> helperInstaller;

    std::mutex controllerLock;
    std::unique_ptr<HelperController> controller;           // guarded by controllerLock
    std::vector<std::unique_ptr<HelperController>> retired; // guarded by controllerLock

    // Supplies the masterReference that the destructor clears.
    JUCE_DECLARE_WEAK_REFERENCEABLE (Pimpl)

    // Made once on the message thread: copies stay dead after destruction begins.
    const juce::WeakReference<Pimpl> self { this };
};

//==============================================================================
TarvexInstaller::Environment TarvexInstaller::Environment::system()
{
    // Only the paths are filled in; showWarning stays empty, so bless failures are only logged.
    Environment environment;
    environment.bundledHelper = platform::Paths::bundledHelper();
    environment.installedHelper = platform::Paths::installedHelper();
    environment.jobFile = platform::Paths::helperJobFile();
    environment.socket = platform::Paths::helperSocket();
    return environment;
}

TarvexInstaller::Environment TarvexInstaller::Environment::system (downloader::UserInteraction& user)
{
    auto environment = system();
    // Captures `user` by reference, so the UserInteraction must outlive every installer made from
    // this environment.
    environment.showWarning = [&user] (const juce::String& title, const juce::String& message)
    { user.showWarning (title, message); };
    return environment;
}

// The constructor juce::SharedResourcePointer uses; it takes the environment set with
// setEnvironmentForNewInstances, if any.
TarvexInstaller::TarvexInstaller() : TarvexInstaller (environmentForNewInstances().value_or (Environment::system())) {}

TarvexInstaller::TarvexInstaller (Environment environment) : pimpl (std::make_unique<Pimpl> (std::move (environment)))
{
    // The helper check, any bless and the first connection all begin here, in the constructor, on
    // the message thread.
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->start();
}

TarvexInstaller::~TarvexInstaller() = default;

void TarvexInstaller::setEnvironmentForNewInstances (std::optional<Environment> environment)
{
    environmentForNewInstances() = std::move (environment);
}

bool TarvexInstaller::hasEnvironmentForNewInstances()
{
    return environmentForNewInstances().has_value();
}

void TarvexInstaller::addListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->listeners.add (listener);
}

void TarvexInstaller::removeListener (Listener* listener)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->listeners.remove (listener);
    // Also drops the listener's pending requests, so their results never reach it once it is
    // removed.
    pimpl->forget (listener);
}

TarvexInstaller::RequestId TarvexInstaller::installPackage (const juce::File& package, Listener& requester,
                                                            const juce::String& productId)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return pimpl->send (requester,
                        [&] (HelperController& c) { return c.install (package.getFullPathName(), productId); });
}

void TarvexInstaller::queryReceipt (const juce::String& productId, std::function<void (ReceiptInfo)> done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->sendProductRequest ([&] (HelperController& c) { return c.queryReceipt (productId); },
                               [done] (juce::Result result, const juce::var& reply)
                               {
                                   ReceiptInfo info;
                                   // exists is read even when the request failed, and it is false
                                   // when the reply lacks it.
                                   info.exists = (bool) reply.getProperty ("exists", false);

                                   if (result.failed())
                                   {
                                       info.error = result.getErrorMessage();
                                   }
                                   else if (info.exists)
                                   {
                                       info.files = (int) reply.getProperty ("files", 0);
                                       info.bytes = (juce::int64) reply.getProperty ("bytes", 0);
                                       info.written =
                                           juce::Time::fromISO8601 (reply.getProperty ("written", {}).toString());
                                   }

                                   // `done` may be empty; the reply is then parsed and discarded.
                                   if (done)
                                       done (info);
                               });
}

void TarvexInstaller::uninstall (const juce::String& productId, std::function<void (UninstallResult)> done)
{
    JUCE_ASSERT_MESSAGE_THREAD
    juce::Logger::writeToLog ("Uninstalling " + productId);
    pimpl->sendProductRequest (
        [&] (HelperController& c) { return c.uninstall (productId); },
        [done, productId] (juce::Result result, const juce::var& reply)
        {
            UninstallResult outcome;
            outcome.ok = result.wasOk();

            if (result.failed())
            {
                outcome.error = result.getErrorMessage();
                juce::Logger::writeToLog ("Uninstall of " + productId + " failed: " + outcome.error);
            }
            else
            {
                // removed is a list of path strings; kept is a list of objects with a path and a
                // reason, each turned into "path: reason".
                if (const auto* removed = reply.getProperty ("removed", {}).getArray())
                    for (const auto& path : *removed)
                        outcome.removed.add (path.toString());

                if (const auto* kept = reply.getProperty ("kept", {}).getArray())
                    for (const auto& entry : *kept)
                        outcome.kept.add (entry.getProperty ("path", {}).toString() + ": " +
                                          entry.getProperty ("reason", {}).toString());

                juce::Logger::writeToLog ("Uninstalled " + productId + ": " + juce::String (outcome.removed.size()) +
                                          " removed, " + juce::String (outcome.kept.size()) + " kept");

                for (const auto& line : outcome.kept)
                    juce::Logger::writeToLog ("Kept " + line);
            }

            if (done)
                done (outcome);
        });
}

TarvexInstaller::RequestId TarvexInstaller::fixFileOwnership (const juce::File& path, const juce::String& userName,
                                                              Listener& requester)
{
    JUCE_ASSERT_MESSAGE_THREAD
    return pimpl->send (requester,
                        [&] (HelperController& c) { return c.fixFileOwnership (path.getFullPathName(), userName); });
}

void TarvexInstaller::forgetRequest (RequestId request)
{
    JUCE_ASSERT_MESSAGE_THREAD
    pimpl->requesters.erase (request);
}

TarvexInstaller::HelperState TarvexInstaller::inspect (const Environment& env)
{
    HelperState state;
    state.bundled = env.bundledHelper.existsAsFile();
    state.toolPresent = env.installedHelper.existsAsFile();
    state.jobPresent = env.jobFile.existsAsFile();
    // With no installed tool an upgrade is always needed; with one, the digests alone decide, and
    // they are compared only when the bundled helper exists too.
    state.needsUpgrade = !state.toolPresent;

    if (state.bundled && state.toolPresent)
    {
        // One digest over the helper, both package tools and the trust file: an update that
        // changes any of them reaches the system.
        auto bundledSet = env.blessing.sources;
        bundledSet.helper = env.bundledHelper;
        // The installed set is derived from the bundled one, and each side's helper is then set to
        // the environment's own paths.
        auto installedSet = platform::HelperBlessing::Sources::installedFor (bundledSet);
        installedSet.helper = env.installedHelper;
        state.installedDigest = installedSet.digest();
        state.bundledDigest = bundledSet.digest();
        state.needsUpgrade = state.installedDigest != state.bundledDigest;
    }

    return state;
}

juce::String TarvexInstaller::HelperState::describe() const
{
    const auto yesNo = [] (bool b) { return juce::String (b ? "yes" : "no"); };
    // "up to date" needs the bundled helper and matching digests; a dash marks a digest that was
    // not computed.
    return "helper beside the application: " + yesNo (bundled) + "\nhelper installed: " + yesNo (toolPresent) +
           "\nservice job installed: " + yesNo (jobPresent) + "\nup to date: " + yesNo (bundled && !needsUpgrade) +
           "\ninstalled digest: " + (installedDigest.isNotEmpty() ? installedDigest : "-") +
           "\napplication's digest: " + (bundledDigest.isNotEmpty() ? bundledDigest : "-") + "\n";
}

bool TarvexInstaller::isConnected() const
{
    return pimpl->connected;
}

juce::String TarvexInstaller::describeHelper() const
{
    // Inspects the files again on each call, then adds the live connection flag.
    return inspect (pimpl->getEnvironment()).describe() + "connected: " + (isConnected() ? "yes" : "no") + "\n";
}
