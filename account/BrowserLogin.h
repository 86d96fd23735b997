#pragma once

#include "core/CancellableRequest.h"

#include <juce_events/juce_events.h>

/** One sign-in through the web browser, on the thread "BrowserLogin".

    It asks the web service for a one-time token and a login page, opens the page in the browser,
    then polls the service with the token until the site reports the login complete (with a
    session cookie and the account's e-mail address), reports it expired, or the time limit
    passes. notify() makes it poll at once (the browser came back through the URL scheme).

    Use on the message thread; listeners are called on the message thread. A stopped run
    reports nothing.
*/
class BrowserLogin : private juce::Thread, private juce::AsyncUpdater
{
public:
    /** A string that a worker writes and the message thread reads, each under its lock. */
    class ThreadSafeString
    {
    public:
        ThreadSafeString& operator= (const juce::String& newValue);
        juce::String get() const;

    private:
        juce::CriticalSection lock;
        juce::String value;
    };

    struct Listener
    {
        virtual ~Listener() = default;

        /** Called on the message thread when a run ends by itself, with or without a session. */
        virtual void browserLoginCompleted (bool success) = 0;

        /** Called on the message thread once the login page was handed to the browser: whether
            a browser took it, and the page's address (for a person to open it by hand).
        */
        virtual void loginPageOpened (bool /*opened*/, const juce::String& /*page*/) {}
    };

    /** How the worker paces its polls. */
    struct Timing
    {
        int firstIntervalMs = 5000;  /**< wait between polls during the first phase */
        int firstPhaseMs = 60000;    /**< length of the first phase */
        int laterIntervalMs = 15000; /**< wait between polls afterwards */
        int limitMs = 299999;        /**< polling ends once more than this has passed */
    };

    /** The token request's reply: the token and the page to open, or no token and the error to
        report.
    */
    struct TokenReply
    {
        juce::String error, token, page;
    };

    /** Reads the token request's reply; null when no reply came or it did not parse. */
    static TokenReply readTokenReply (const juce::XmlElement* created);

    /** One poll's reply: still waiting (no reply, or any other answer), or complete with the
        session, or expired.
    */
    struct PollReply
    {
        enum State
        {
            waiting,
            complete,
            expired
        };

        State state = waiting;
        juce::String cookie, email;
    };

    static PollReply readPollReply (const juce::XmlElement* reply);

    /** Opens a page in the user's browser; called on the worker thread. */
    using BrowserOpener = std::function<bool (const juce::URL&)>;

    /** The real opener: the system's default browser. */
    static bool openInDefaultBrowser (const juce::URL& page) { return page.launchInDefaultBrowser(); }

    BrowserLogin();

    /** Stops a run: its request is cancelled and it reports nothing. */
    ~BrowserLogin() override;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Replaces the browser opener (tests use one that plays the browser). Not while running. */
    void setBrowserOpener (BrowserOpener opener);

    /** Replaces the poll pacing. Not while running. */
    void setTiming (Timing newTiming);

    /** Stops a run still going, clears the previous result and starts a new run against the
        service at `serviceBaseUrl`, identifying this machine as `machineId`.
    */
    void start (const juce::URL& serviceBaseUrl, const juce::String& machineId);

    /** Stops the run, if any; nothing is reported for it. */
    void cancel();

    /** Wakes the worker so that it polls at once. Any thread. */
    using juce::Thread::notify;

    /** True while a run is going. */
    bool isRunning() const { return isThreadRunning(); }

    /** The session of a completed login (after browserLoginCompleted (true)). */
    juce::String getCookie() const { return cookie.get(); }
    juce::String getEmail() const { return email.get(); }

    /** Why the login failed (after browserLoginCompleted (false)). */
    juce::String getErrorText() const { return errorText.get(); }

    bool hasSucceeded() const { return succeeded.load(); }

    /** The address the site sends the browser back to: the application's URL scheme. */
    static constexpr const char* returnUrl = "tarvexsoftwaremanager://complete";

private:
    void run() override;
    void handleAsyncUpdate() override;

    void fail (const juce::String& text);

    juce::URL baseUrl;     // written by the owner while no run is going
    juce::String deviceId; // likewise
    /** Tells the listeners on the message thread that the login page went to the browser. */
    struct PageNotice : juce::AsyncUpdater
    {
        std::function<void()> deliver;
        void handleAsyncUpdate() override { deliver(); }
    };

    ThreadSafeString loginPage;
    std::atomic<bool> pageOpened { false };
    PageNotice pageNotice;
    ThreadSafeString cookie;
    ThreadSafeString email;
    ThreadSafeString errorText;
    std::atomic<bool> succeeded { false };
    juce::ListenerList<Listener> listeners;

    BrowserOpener openBrowser = openInDefaultBrowser; // likewise
    Timing timing;                                    // likewise
    CancellableRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrowserLogin)
};
