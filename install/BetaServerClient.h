#pragma once

#include "core/CancellableRequest.h"
#include "core/DownloaderConfiguration.h"
#include "install/BetaItem.h"

#include <juce_events/juce_events.h>

namespace downloader
{
/** Fetches the beta builds offered to the signed-in tester, on the thread "BetaServerClient".

    Each start runs one fetch; its result waits in the pending members until the message thread
    takes it over at once and completely, then the listeners are told.
*/
class BetaServerClient : private juce::Thread, private juce::AsyncUpdater
{
public:
    explicit BetaServerClient (Configuration& configuration);

    /** Cancels a running fetch and waits for the thread, which ends at once. */
    ~BetaServerClient() override;

    /** Told on the message thread after every fetch, successful or not. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void betaRefreshCompleted() = 0;
    };

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Cancels a running fetch (which ends at once, reporting nothing) and drops its result,
        forgets the shown items, and starts one fetch for the account when both the address and
        the cookie are known. Returns without waiting on the network. Message thread only.
    */
    void restart (const juce::String& accountEmail, const juce::String& sessionCookie);

    /** True while a fetch runs (connecting, waiting for the reply or reading it). */
    bool isFetching() const { return isThreadRunning(); }

    /** One request and its parsing into `items`; runs on the client's thread (tests call it on
        their own). A cancelled request fails as one that could not connect.
    */
    juce::Result fetchProducts (juce::OwnedArray<BetaItem>& items, int& userId);

    /** Reads the service's reply text into `items` (sorted by name) and `userId`. Any thread. */
    juce::Result readProducts (const juce::String& text, juce::OwnedArray<BetaItem>& items, int& userId) const;

    /** Removes tags and the common entities from a description. */
    static juce::String cleanDescription (const juce::String& html);

    // Read and replaced on the message thread only.
    juce::OwnedArray<BetaItem> betaItems;
    int betaUserId = 0;
    juce::String lastError;

private:
    void run() override;
    void handleAsyncUpdate() override;

    /** Signals the thread, cancels its request and waits for it; then allows requests again. */
    void stop();

    /** How long connecting may take, and how long the reply may trickle. */
    static constexpr int connectionTimeoutMs = 10000;

    Configuration& configuration;
    CancellableRequest request;
    juce::String email, cookie; // changed only while the thread is stopped

    juce::CriticalSection pendingLock;
    std::unique_ptr<juce::OwnedArray<BetaItem>> pendingItems; // Guarded by `pendingLock`.
    int pendingUserId = 0;                                    // Guarded by `pendingLock`.
    juce::String pendingError;                                // Guarded by `pendingLock`.

    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BetaServerClient)
};
} // namespace downloader
