/*
 * Keeps the account session. The constructor prepares the account folder and loads the stored
 * cookie and address. Setters and adoptSession() change the in-memory values, each under its own
 * lock. startRefresh() runs run() on a worker that trades address and password for a cookie; the
 * worker proceeds only if it wins both the in-process sharedLock and the lock file, and then
 * reports whatever error code it leaves. The nested mailing-list class runs one request at a time
 * on its own thread, queues a user's subscribe or unsubscribe behind a running query, and uses a
 * timer to wait for a sign-in.
 */
#include "account/keld_client.h"

#include "platform/DeviceIdentity.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

namespace
{
// A volume with fewer bytes free than this counts as full; the disk-space message below states it
// as 10 MB.
constexpr juce::int64 minimumFreeBytes = 10000000;

juce::String readLocked (juce::CriticalSection& lock, const juce::String& value)
{
    const juce::ScopedLock sl (lock);
    return value;
}

void writeLocked (juce::CriticalSection& lock, juce::String& value, const juce::String& newValue)
{
    const juce::ScopedLock sl (lock);
    value = newValue;
}
} // namespace

juce::CriticalSection KeldClient::sharedLock;

//==============================================================================
KeldClient::FileLock::FileLock (juce::File file) : lockFile (std::move (file)) {}

bool KeldClient::FileLock::tryAcquire()
{
    // This lock only orders callers sharing this object; other processes are kept out by the file
    // itself.
    const juce::ScopedLock sl (lock);

    if (lockFile.existsAsFile())
    {
        const auto age =
            (double) (juce::Time::getCurrentTime() - lockFile.getLastModificationTime()).inMilliseconds() * 0.001;

        if (age < staleAfterSeconds)
            return false;
    }

    // A failed write goes unnoticed here; release() then finds another text and deletes nothing.
    // A folder of that name is left alone (replacing it would remove an empty one).
    if (!lockFile.isDirectory())
        (void) lockFile.replaceWithText (getLockText(), false, false, "\r\n");
    return true;
}

void KeldClient::FileLock::release()
{
    const juce::ScopedLock sl (lock);

    // Compares the file with this holder's own UUID, so a file taken over by another holder after
    // going stale is not deleted.
    if (lockFile.existsAsFile() && lockFile.loadFileAsString() == getLockText())
        (void) lockFile.deleteFile();
}

//==============================================================================
KeldClient::KeldClient (const downloader::Configuration& configuration, WarningHandler showWarning)
    : juce::Thread ("KELD"), baseUrl (configuration.getBaseUrl()), keldFolder (getKeldFolder()),
      sessionFile (keldFolder.getChildFile ("session")), emailFile (keldFolder.getChildFile ("email")),
      fileLock (keldFolder.getChildFile ("lock"))
{
    // A folder problem is only warned about: construction goes on and loads whatever session files
    // exist, and a missing file loads as an empty string.
    const auto problem = prepareKeldFolder (keldFolder);

    if (problem.isNotEmpty() && showWarning != nullptr)
        showWarning (folderWarningTitle, problem);

    writeLocked (cookieLock, cookie, sessionFile.loadFileAsString());
    writeLocked (emailLock, email, emailFile.loadFileAsString());
}

KeldClient::~KeldClient()
{
    cancelPendingUpdate();
    (void) request.stopWorker (*this, 0);
}

juce::File KeldClient::getUserSettingsCommonRoot()
{
    return platform::Paths::applicationSupportFolder();
}

juce::File KeldClient::getKeldFolder()
{
    return getUserSettingsCommonRoot().getChildFile ("Tarvex").getChildFile ("KELD");
}

//==============================================================================
juce::String KeldClient::prepareKeldFolder (const juce::File& folder)
{
    return prepareKeldFolder (folder, FolderProbes {});
}

juce::String KeldClient::diagnoseFolderCreationFailure (const juce::File& folder)
{
    return diagnoseFolderCreationFailure (folder, FolderProbes {});
}

juce::String KeldClient::prepareKeldFolder (const juce::File& folder, const FolderProbes& probes)
{
    // An existing folder only has its parent's write access checked, through the probe.
    if (folder.isDirectory())
    {
        const auto parent = folder.getParentDirectory();

        if (!probes.canWrite (parent))
            return "The KELD folder (" + parent.getFullPathName() +
                   ") is not writable.  Please check your file system permissions.";

        return {};
    }

    if (!platform::PrivateFiles::createPrivateFolder (folder))
        return "An error occurred while trying to create an essential folder (" + folder.getFullPathName() + ").\n\n" +
               diagnoseFolderCreationFailure (folder, probes);

    return {};
}

juce::String KeldClient::diagnoseFolderCreationFailure (const juce::File& folder, const FolderProbes& probes)
{
    auto current = folder;

    for (;;)
    {
        // Walks from the folder toward the root, and the first existing ancestor decides. Say b
        // and c of a/b/c are missing and a is a writable folder with 5,000,000 bytes free: the
        // result is the disk-space message for a.
        if (current.exists() && !current.isDirectory())
            return current.getFullPathName() + " is a file, not a folder.";

        if (current.isDirectory())
        {
            if (!probes.canWrite (current))
                return current.getFullPathName() + " is not writable. File systems permissions error.";

            if (probes.bytesFree (current) < minimumFreeBytes)
                return current.getFullPathName() + " is not writable. Disk space error < " + "10" + "MB free.";

            break;
        }

        const auto parent = current.getParentDirectory();

        // At the root the parent's path equals the path itself, which ends the walk when no
        // ancestor exists.
        if (parent.getFullPathName().equalsIgnoreCase (current.getFullPathName()))
            break;

        current = parent;
    }

    return "Unknown error: we checked for diskspace, permissions and unexpected files and didn't find any.";
}

//==============================================================================
void KeldClient::addListener (Listener* listener)
{
    if (!listeners.contains (listener))
        listeners.add (listener);
}

void KeldClient::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

juce::String KeldClient::getEmail() const
{
    return readLocked (emailLock, email);
}

juce::String KeldClient::getCookie() const
{
    return readLocked (cookieLock, cookie);
}

KeldClient::ErrorCode KeldClient::getErrorCode() const
{
    const juce::ScopedLock sl (errorLock);
    return errorCode;
}

juce::String KeldClient::getErrorMessage() const
{
    const juce::ScopedLock sl (errorLock);
    return errorMessage;
}

void KeldClient::setError (ErrorCode code, const juce::String& message)
{
    const juce::ScopedLock sl (errorLock);
    errorCode = code;
    errorMessage = message;
}

// Memory only: the password is never written, and the e-mail file changes only when a refresh or
// adoptSession() succeeds.
void KeldClient::setCredentials (const juce::String& newEmail, const juce::String& newPassword)
{
    writeLocked (emailLock, email, newEmail);
    writeLocked (passwordLock, password, newPassword);
}

void KeldClient::writeSessionFiles (const juce::String& cookieToWrite, const juce::String& emailToWrite)
{
    // The cookie is a secret: the session file is readable by its owner only.
    if (!platform::PrivateFiles::replaceWithPrivateText (sessionFile, cookieToWrite))
        setError (otherError, "Could not write session cookie to " + sessionFile.getFullPathName());

    // Failures are only recorded through setError(); listeners learn of them with the next refresh
    // report, and a second failure overwrites the first message.
    if (!emailFile.replaceWithText (emailToWrite, false, false, "\r\n"))
        setError (otherError, "Could not write to " + emailFile.getFullPathName());
}

void KeldClient::adoptSession (const juce::String& newCookie, const juce::String& newEmail)
{
    writeLocked (cookieLock, cookie, newCookie);
    writeLocked (emailLock, email, newEmail);
    writeSessionFiles (newCookie, newEmail);
}

void KeldClient::startRefresh()
{
    // With a cookie but no password the worker still runs: it makes no request and reports noError
    // once it holds both locks.
    if (getCookie().isEmpty() && readLocked (passwordLock, password).isEmpty())
        return;

    (void) request.stopWorker (*this, refreshGraceMs);
    // Clears the flag that stopWorker() may have set, which would otherwise refuse the new
    // request.
    request.reset();
    startThread (juce::Thread::Priority::normal);
}

void KeldClient::logout()
{
    writeLocked (passwordLock, password, {});
    writeLocked (cookieLock, cookie, {});
    (void) sessionFile.deleteFile();
}

//==============================================================================
void KeldClient::run()
{
    {
        // A try-lock. When another client in this process is refreshing, or the lock file is held,
        // this run makes no request and reports the code left from before, because setError() is
        // reached only with both locks held.
        const juce::ScopedTryLock inProcess (sharedLock);

        if (inProcess.isLocked())
        {
            if (fileLock.tryAcquire())
            {
                setError (noError, {});

                if (const auto passwordNow = readLocked (passwordLock, password); passwordNow.isNotEmpty())
                {
                    const auto url = baseUrl.getChildURL ("get-session-cookie.php")
                                         .withParameter ("email", getEmail())
                                         .withParameter ("password", passwordNow)
                                         .withParameter ("mac", platform::DeviceIdentity::uniqueDeviceId());

                    const auto reply = request.readXml (url, true);

                    // Returning here leaves the scope, so the try-lock releases sharedLock; the
                    // file lock has to be released by hand first.
                    if (request.isCancelled())
                    {
                        // Abandoned: give the locks back and report nothing.
                        fileLock.release();
                        return;
                    }

                    // A success reply carries only the cookie; the address stored is the one set
                    // before the request, written again to its file.
                    const auto read = readSessionReply (reply.get());

                    if (read.error != noError)
                    {
                        setError (read.error, read.message);
                    }
                    else
                    {
                        writeLocked (cookieLock, cookie, read.cookie);
                        writeSessionFiles (read.cookie, getEmail());
                    }
                }

                fileLock.release();
            }
        }
    }

    // Reached on every path except the abandoned one, including a busy lock and a missing
    // password.
    triggerAsyncUpdate();
}

KeldClient::SessionReply KeldClient::readSessionReply (const juce::XmlElement* reply)
{
    if (reply == nullptr)
        return { otherError, "Network problem", {} };

    if (reply->getTagName() == "error")
    {
        const auto code = reply->getStringAttribute ("code");
        // Only code="credentials" maps to invalidCredentials; any other code, or none, is
        // otherError with the element's text.
        return { code == "credentials" ? invalidCredentials : otherError, reply->getAllSubText(), {} };
    }

    // A success without a cookie attribute yields an empty cookie with noError.
    if (reply->getTagName() == "success")
        return { noError, {}, reply->getStringAttribute ("cookie") };

    return { otherError, "Unknown error - bad XML?", {} };
}

void KeldClient::handleAsyncUpdate()
{
    const auto code = getErrorCode();
    listeners.call ([code] (Listener& l) { l.refreshCompleted (code); });
}

//==============================================================================
KeldClient::MailingListSubscriptionStatus::MailingListSubscriptionStatus (KeldClient& owner, int pollMs)
    : juce::Thread ("MailingListSubscriptionStatus"), client (owner), signInPollMs (pollMs)
{
}

KeldClient::MailingListSubscriptionStatus::~MailingListSubscriptionStatus()
{
    stopTimer();
    cancelPendingUpdate();
    (void) request.stopWorker (*this, 0);
}

void KeldClient::MailingListSubscriptionStatus::addListener (Listener* listener)
{
    if (!listeners.contains (listener))
        listeners.add (listener);
}

void KeldClient::MailingListSubscriptionStatus::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void KeldClient::MailingListSubscriptionStatus::start (RequestKind kind)
{
    // busy stays true from start() until the run has posted its result. Only the latest subscribe
    // or unsubscribe is kept: a newer one replaces a queued one.
    if (busy)
    {
        // A user's subscribe or unsubscribe must not be lost to a status query still running.
        if (kind != statusQuery)
            queuedKind = kind;

        return;
    }

    // Not busy: a thread still running has nothing left to do but return.
    (void) waitForThreadToExit (-1);

    // run() clears busy just before posting, so the old thread may still be returning.
    // startThread() does nothing while it runs, hence the wait above.
    requestKind = kind;
    busy = true;
    request.reset();
    startThread (juce::Thread::Priority::normal);
}

void KeldClient::MailingListSubscriptionStatus::waitForSignIn()
{
    // Fires every signInPollMs until timerCallback() sees both an address and a cookie.
    startTimer (signInPollMs);
}

bool KeldClient::MailingListSubscriptionStatus::clientIsSignedIn() const
{
    return client.getEmail().isNotEmpty() && client.getCookie().isNotEmpty();
}

void KeldClient::MailingListSubscriptionStatus::timerCallback()
{
    if (!clientIsSignedIn())
        return;

    // If a request is already running, start() drops this status query, and the timer still stops.
    start (statusQuery);
    stopTimer();
}

KeldClient::MailingListSubscriptionStatus::UpdateResult
KeldClient::MailingListSubscriptionStatus::interpretReply (RequestKind kind, bool replied, const juce::String& body)
{
    if (!replied)
        return undetermined;

    switch (kind)
    {
        case statusQuery:
            // The whole body is compared exactly and case-sensitively: "YES" gives subscribed and
            // "NO" gives notSubscribed, while "yes" or "YES\n" gives undetermined.
            return body == "YES" ? subscribed : (body == "NO" ? notSubscribed : undetermined);
        case subscribeRequest:
            return body == "OK" ? subscribed : undetermined;
        case unsubscribeRequest:
            return body == "OK" ? notSubscribed : undetermined;
    }

    return undetermined;
}

void KeldClient::MailingListSubscriptionStatus::run()
{
    // Indexed by RequestKind, whose values 0 to 2 follow this order.
    static const char* const actions[] = { "status", "subscribe", "unsubscribe" };
    const auto kind = requestKind;

    const auto url = client.getBaseUrl()
                         .getChildURL ("mailing-list.php")
                         .withParameter ("email", client.getEmail())
                         .withParameter ("action", actions[(int) kind]);

    juce::String body;
    const auto replied = request.readText (url, true, body);

    // A cancelled request leaves busy set and posts nothing; only the destructor cancels it here.
    if (request.isCancelled())
        return;

    result = interpretReply (kind, replied, body);
    // Cleared before the post, so handleAsyncUpdate() can start the queued request.
    busy = false;
    triggerAsyncUpdate();
}

void KeldClient::MailingListSubscriptionStatus::handleAsyncUpdate()
{
    const auto latest = getResult();
    listeners.call ([latest] (Listener& l) { l.subscriptionStatusChanged (latest); });

    // A queued request is dropped, not kept, when the client has signed out in the meantime.
    if (queuedKind.has_value() && !busy)
    {
        const auto kind = *queuedKind;
        queuedKind.reset();

        if (clientIsSignedIn())
            start (kind);
    }
}
