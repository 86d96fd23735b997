#pragma once

#include "core/CancellableRequest.h"
#include "core/DownloaderConfiguration.h"

#include <juce_events/juce_events.h>

/** The account session: the signed-in e-mail address, the password while a sign-in is under way,
    and the session cookie that later requests of the web service carry.

    The cookie and the address are kept in the files "session" and "email" of the account folder,
    so that the next start is signed in. A refresh exchanges e-mail address and password for a
    cookie on the thread "KELD"; it is serialised against other clients of this process by
    `sharedLock` and against other programs sharing the account folder by the file "lock".

    Construct, call the setters, startRefresh() and logout() on the message thread; listeners are
    called on the message thread.
*/
class KeldClient : private juce::Thread, private juce::AsyncUpdater
{
public:
    enum ErrorCode : juce::int32
    {
        noError = 0,            /**< the refresh ended without error, or made no request */
        invalidCredentials = 1, /**< the server rejected e-mail address or password */
        otherError = 2          /**< any other failure; getErrorMessage() says which */
    };

    /** Told of each completed refresh. */
    struct Listener
    {
        virtual ~Listener() = default;

        /** Called on the message thread once per refresh started (refreshes completing before
            the message thread runs collapse into one call with the latest code).
        */
        virtual void refreshCompleted (ErrorCode code) = 0;
    };

    /** Shows a warning to the user: a title and a message. */
    using WarningHandler = std::function<void (const juce::String& title, const juce::String& message)>;

    /** Checks and, if needed, creates the account folder (reporting a problem through
        `showWarning`), takes the service address from `configuration`, and loads the stored
        cookie and e-mail address. Call on the message thread.
    */
    KeldClient (const downloader::Configuration& configuration, WarningHandler showWarning);

    /** Stops a running refresh: its request is cancelled at once and nothing is reported. */
    ~KeldClient() override;

    //==============================================================================
    /** The user's application-data folder (the stand-in of ~/Library/Application Support). */
    static juce::File getUserSettingsCommonRoot();

    /** The account folder: "Tarvex/KELD" in getUserSettingsCommonRoot(). */
    static juce::File getKeldFolder();

    //==============================================================================
    /** Adds `listener` unless it is already registered. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    juce::String getEmail() const;
    juce::String getCookie() const;
    ErrorCode getErrorCode() const;
    juce::String getErrorMessage() const;

    /** The service base address every request of the web service is appended to. */
    juce::URL getBaseUrl() const { return baseUrl; }

    /** Stores the e-mail address and the password for the next refresh (memory only). */
    void setCredentials (const juce::String& newEmail, const juce::String& newPassword);

    /** Takes over a session obtained in the browser and writes it to the session files. */
    void adoptSession (const juce::String& newCookie, const juce::String& newEmail);

    /** Starts a refresh, unless both cookie and password are empty. A refresh still running is
        cancelled at once (after the grace period, when one is set) and reports nothing; the
        message thread never waits on the network here.
    */
    void startRefresh();

    /** How long startRefresh() lets a running refresh end by itself before cancelling it
        (0 ms: at once). The message thread waits that long.
    */
    void setRefreshGracePeriod (int milliseconds) { refreshGraceMs = milliseconds; }

    /** Forgets password and cookie and deletes the session file; the e-mail address stays. */
    void logout();

    /** True while a refresh runs. */
    bool isRefreshing() const { return isThreadRunning(); }

    /** What one reply of the session request says: an error and its text, or the new cookie. */
    struct SessionReply
    {
        ErrorCode error = noError;
        juce::String message, cookie;
    };

    /** Reads the session request's reply; null when no reply came or it did not parse. */
    static SessionReply readSessionReply (const juce::XmlElement* reply);

    //==============================================================================
    /** The checks behind a warning about the account folder, replaceable by tests. */
    struct FolderProbes
    {
        std::function<bool (const juce::File&)> canWrite = [] (const juce::File& f) { return f.hasWriteAccess(); };
        std::function<juce::int64 (const juce::File&)> bytesFree = [] (const juce::File& f)
        { return f.getBytesFreeOnVolume(); };
    };

    /** Checks the account folder `folder` and creates it (owner-only) when missing. Returns the
        warning to show, or an empty string when all is well.
    */
    static juce::String prepareKeldFolder (const juce::File& folder, const FolderProbes& probes);
    static juce::String prepareKeldFolder (const juce::File& folder);

    /** Why `folder` could not be created: walks up from it until a file in the way, a folder
        that cannot be written, or a volume with less than 10,000,000 bytes free explains it.
    */
    static juce::String diagnoseFolderCreationFailure (const juce::File& folder, const FolderProbes& probes);
    static juce::String diagnoseFolderCreationFailure (const juce::File& folder);

    /** The title of every account-folder warning. */
    static constexpr const char* folderWarningTitle = "KELD Client Error";

    //==============================================================================
    /** Excludes the refreshes of every client in this process; held by a refresh from its
        start to its end, and released on every path, an abandoned refresh included.
    */
    static juce::CriticalSection sharedLock;

    /** The inter-process lock: a file holding the holder's identifier. */
    class FileLock
    {
    public:
        explicit FileLock (juce::File lockFile);

        /** Takes the lock unless another holder wrote the file less than 300 seconds ago. */
        bool tryAcquire();

        /** Deletes the file if it still holds this lock's identifier. */
        void release();

        /** The identifier written into the file: the dashed lower-case form of a random UUID. */
        juce::String getLockText() const { return lockId.toDashedString(); }

        /** Age from which a lock file is stale and may be taken over. */
        static constexpr double staleAfterSeconds = 300.0;

    private:
        const juce::Uuid lockId;
        juce::CriticalSection lock;
        const juce::File lockFile;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (FileLock)
    };

    class MailingListSubscriptionStatus;

private:
    void run() override;
    void handleAsyncUpdate() override;

    void setError (ErrorCode code, const juce::String& message);
    void writeSessionFiles (const juce::String& cookieToWrite, const juce::String& emailToWrite);

    juce::ListenerList<Listener> listeners;

    juce::CriticalSection errorLock; // guards errorCode and errorMessage
    ErrorCode errorCode = noError;
    juce::String errorMessage;

    const juce::URL baseUrl;

    mutable juce::CriticalSection emailLock;
    juce::String email;

    mutable juce::CriticalSection cookieLock;
    juce::String cookie;

    mutable juce::CriticalSection passwordLock;
    juce::String password; // never written to disk

    const juce::File keldFolder;
    const juce::File sessionFile;
    const juce::File emailFile;
    FileLock fileLock;

    CancellableRequest request;
    int refreshGraceMs = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeldClient)
};

//==============================================================================
/** Asks the web service whether the client's e-mail address is on the mailing list, and sends
    subscribe and unsubscribe requests, on the thread "MailingListSubscriptionStatus".

    Until the client is signed in, a timer looks every few seconds and then asks for the status.
    Use on the message thread; listeners are called on the message thread.
*/
class KeldClient::MailingListSubscriptionStatus : private juce::Thread, private juce::Timer, private juce::AsyncUpdater
{
public:
    enum UpdateResult
    {
        subscribed = 0,
        notSubscribed = 1,
        undetermined = 2 /**< no answer yet, or the last request failed */
    };

    enum RequestKind
    {
        statusQuery = 0,
        subscribeRequest = 1,
        unsubscribeRequest = 2
    };

    struct Listener
    {
        virtual ~Listener() = default;

        /** Called on the message thread after each request. */
        virtual void subscriptionStatusChanged (UpdateResult result) = 0;
    };

    /** `signInPollMs` is how often the timer looks for a session. */
    explicit MailingListSubscriptionStatus (KeldClient& client, int signInPollMs = 5000);

    /** Cancels a request in flight; nothing is reported after that. */
    ~MailingListSubscriptionStatus() override;

    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** Sends `kind`. While a request runs a second status query has no effect; a subscribe or
        unsubscribe is sent as soon as the running request has reported.
    */
    void start (RequestKind kind);

    /** Starts the timer that sends a status query as soon as the client is signed in. */
    void waitForSignIn();

    /** The outcome of the last request. */
    UpdateResult getResult() const { return (UpdateResult) result.load(); }

    /** The service's answer to one request, as this worker reads it. */
    static UpdateResult interpretReply (RequestKind kind, bool replied, const juce::String& body);

private:
    void run() override;
    void timerCallback() override;
    void handleAsyncUpdate() override;

    bool clientIsSignedIn() const;

    juce::ListenerList<Listener> listeners;
    RequestKind requestKind = statusQuery; // written on the message thread while no run is going
    std::atomic<int> result { undetermined };
    KeldClient& client;

    const int signInPollMs;
    std::atomic<bool> busy { false };      // from start() until the run has posted its result
    std::optional<RequestKind> queuedKind; // message thread only
    CancellableRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MailingListSubscriptionStatus)
};
