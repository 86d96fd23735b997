#pragma once

#include "core/CancellableRequest.h"

#include <juce_events/juce_events.h>

/** One agreement the user must accept before an action runs: the licence agreement before any
    install, the testers' non-disclosure agreement before a beta build.

    The thread "EULAManager" fetches the agreement's info file (current version and page address)
    and retries after the agreement's retry period (60 s) until one fetch succeeds; the listeners hear of changes and failures on
    the message thread. Everything else is called on the message thread.
*/
class EULAManager : private juce::Thread, private juce::AsyncUpdater
{
public:
    struct Agreement
    {
        juce::String title;
        juce::URL infoUrl;
        juce::String rootTag;
        juce::String fallbackUrl;
        std::function<int()> getAcceptedVersion;
        std::function<void (int)> setAcceptedVersion;
        std::function<void (int)> onAccepted;
        std::function<void (int)> onRejected;
        int retryPeriodMs = 60000; /**< the wait after a failed fetch before the next */
    };

    struct EulaInfo
    {
        int version = 0;
        juce::String url;
    };

    /** Told on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void eulaInfoUpdated (const EulaInfo& info) = 0;
        virtual void eulaFetchFailed (const juce::String& error) = 0;
    };

    explicit EULAManager (Agreement agreement);

    /** Stops the thread: wakes it and cancels its request, so it ends at once; reports nothing. */
    ~EULAManager() override;

    /** Starts fetching, unless the thread already runs. */
    void start();

    bool isFetching() const { return isThreadRunning(); }

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Runs `action` at once when the current version is known and accepted; otherwise keeps it
        (replacing any earlier one) and asks for the dialog through `onShowRequired`.
    */
    void showLicensePriorTo (std::function<void()> action);

    /** True unless the current version is known and accepted: showLicensePriorTo would ask. */
    bool needsAcceptance() const;

    /** Stores the acceptance, reports it, then runs the waiting action. */
    void acceptAgreement (int version);

    /** Drops the waiting action and reports the refusal. */
    void declineAgreement (int version);

    /** The latest version and page address fetched; version 0 before any success. */
    EulaInfo getLatestInfo() const;

    const Agreement& getAgreement() const { return agreement; }

    /** Opens the agreement dialog; installed by the main content. */
    std::function<void()> onShowRequired;

    /** Fetches the info file once (on the calling thread) and posts what it found; a fetch
        cancelled by the destructor posts nothing.
    */
    void fetchEulaInfo();

    /** Reads the text of the info file, non-empty, and posts what it found. Any thread. */
    void readEulaInfo (const juce::String& text);

    /** The page address `text`, resolved against the folder of `infoUrl` when it is relative. */
    static juce::String resolvePageAddress (const juce::URL& infoUrl, const juce::String& text);

private:
    void run() override;
    void handleAsyncUpdate() override;
    void fail (const juce::String& error);

    /** How long connecting may take, and how long the reply may trickle. */
    static constexpr int connectionTimeoutMs = 5000;

    CancellableRequest request;
    int latestVersion = 0;
    juce::String latestUrl;
    juce::ListenerList<Listener> listeners;
    juce::CriticalSection lock;
    const Agreement agreement;

    // The next hand-back, guarded by `lock`.
    enum NotificationKind
    {
        infoChanged = 0,
        fetchFailed = 1
    };
    NotificationKind notificationKind = infoChanged;
    EulaInfo notificationInfo;
    juce::String notificationError;

    bool infoFetched = false; // Guarded by `lock`.
    std::function<void()> pendingAction;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EULAManager)
};
