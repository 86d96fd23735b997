/*
 * Fetches an agreement's info file on a background thread, checks it, hands the result to the
 * message thread, and holds actions back until the user accepts the fetched version. run() calls
 * fetchEulaInfo, which reads through a cancellable request and passes the text to readEulaInfo;
 * both report problems through fail. The outcome is stored in fields guarded by lock and delivered
 * to the listeners by handleAsyncUpdate. showLicensePriorTo compares the accepted version with the
 * latest one and either runs the action or keeps it until acceptAgreement or declineAgreement
 * settles it.
 */
#include "agreements/EULAManager.h"

#include "core/LeadingInteger.h"
#include "core/XmlReader.h"

namespace
{
void log (const juce::String& text)
{
    juce::Logger::writeToLog ("EULAManager: " + text);
}

// Returns the first direct child whose tag matches `name` ignoring case, so <VERSION> is found as
// well as <version>; nullptr when no child matches.
const juce::XmlElement* firstChildNamed (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;

    return nullptr;
}
} // namespace

EULAManager::EULAManager (Agreement agreementToServe)
    : juce::Thread ("EULAManager"), agreement (std::move (agreementToServe))
{
}

EULAManager::~EULAManager()
{
    // The order matters: the exit flag plus notify() wake a retry wait, and cancel() ends a read
    // in progress, so the unbounded wait below returns promptly; cancelPendingUpdate then drops a
    // notification the last fetch may have posted.
    signalThreadShouldExit();
    notify();
    request.cancel();
    (void) waitForThreadToExit (-1);
    cancelPendingUpdate();
}

void EULAManager::start()
{
    if (!isThreadRunning())
        startThread();
}

EULAManager::EulaInfo EULAManager::getLatestInfo() const
{
    const juce::ScopedLock sl (lock);
    return { latestVersion, latestUrl };
}

bool EULAManager::needsAcceptance() const
{
    const auto latest = getLatestInfo();
    // Acceptance is needed unless a fetch has produced a version and address and the stored
    // version reaches it: latest 3 with 2 accepted asks, 3 or 4 accepted does not, and version 0
    // before any success always asks.
    return !(latest.version > 0 && latest.url.isNotEmpty() && agreement.getAcceptedVersion() >= latest.version);
}

void EULAManager::showLicensePriorTo (std::function<void()> action)
{
    if (!needsAcceptance())
    {
        action();
        return;
    }

    // Replaces any action still waiting; if onShowRequired is not set, the action just stays kept.
    pendingAction = std::move (action);

    if (onShowRequired)
        onShowRequired();
}

void EULAManager::acceptAgreement (int version)
{
    agreement.setAcceptedVersion (version);
    agreement.onAccepted (version);

    // The action is taken out before it runs, so it may call showLicensePriorTo again without its
    // new action being cleared afterwards.
    if (auto action = std::exchange (pendingAction, nullptr))
        action();
}

void EULAManager::declineAgreement (int version)
{
    pendingAction = nullptr;
    agreement.onRejected (version);
}

void EULAManager::run()
{
    while (!threadShouldExit())
    {
        // infoFetched is set only by a successful read, so failed fetches loop here after each
        // retry period.
        fetchEulaInfo();

        {
            const juce::ScopedLock sl (lock);

            if (infoFetched)
                return;
        }

        // wait() returns true only when notify() is called, which the destructor does; a time-out
        // returns false and the loop fetches again.
        if (wait (agreement.retryPeriodMs))
            return; // woken: asked to stop
    }
}

juce::String EULAManager::resolvePageAddress (const juce::URL& infoUrl, const juce::String& text)
{
    if (text.isEmpty() || text.contains ("://"))
        return text;

    return infoUrl.getParentURL().getChildURL (text).toString (false);
}

void EULAManager::fail (const juce::String& error)
{
    const juce::ScopedLock sl (lock);
    // The message thread reads these fields under the same lock; posts made before it runs are
    // coalesced, so only the last recorded kind is delivered.
    notificationKind = fetchFailed;
    notificationError = error;
    triggerAsyncUpdate();
}

void EULAManager::fetchEulaInfo()
{
    const auto& infoUrl = agreement.infoUrl;
    log ("Attempting to fetch EULA info from: " + infoUrl.toString (true));

    juce::MemoryBlock body;
    const auto reply = request.read (
        infoUrl, CancellableRequest::Options().withConnectionTimeout (connectionTimeoutMs).withMaxRedirects (3), body);

    // A read cut short by the destructor's cancel() ends here without reporting anything.
    if (request.isCancelled())
        return;

    if (!reply.completed())
    {
        const auto error = "Failed to create connection to EULA server: " + infoUrl.toString (true);
        log (error);
        log ("This could be due to network connectivity, DNS resolution, or server unavailability");
        fail (error);
        return;
    }

    log ("Successfully connected to EULA server");

    for (auto& name : reply.headers.getAllKeys())
        log ("Response header: " + name + " = " + reply.headers[name]);

    const auto text = CancellableRequest::textOf (body);

    // A reply with no content counts as a failure, like a connection that never completed.
    if (text.isEmpty())
    {
        const juce::String error ("Received empty response from EULA server");
        log (error);
        log ("Server responded but returned no content - check server configuration");
        fail (error);
        return;
    }

    readEulaInfo (text);
}

void EULAManager::readEulaInfo (const juce::String& text)
{
    const auto& infoUrl = agreement.infoUrl;
    log ("Received " + juce::String (text.length()) + " characters of XML content");
    log ("XML content preview: " + text.substring (0, 200) + (text.length() > 200 ? "..." : ""));
    log ("Parsing EULA XML content");

    const auto xml = downloader::XmlReader::parse (text);

    if (xml == nullptr)
    {
        const juce::String error ("Failed to parse EULA XML - invalid XML format");
        log (error);
        log ("Check if server is returning valid XML content");
        fail (error);
        return;
    }

    log ("XML parsed successfully, root tag: " + xml->getTagName());

    // The root tag must match the agreement's exactly, case included, unlike the child tags.
    if (xml->getTagName() != agreement.rootTag)
    {
        const auto error =
            "Invalid EULA XML format - expected '" + agreement.rootTag + "' root tag, got: " + xml->getTagName();
        log (error);
        log ("Check server XML format - should be <" + agreement.rootTag + "><version>X</version><url>Y</url></" +
             agreement.rootTag + ">");
        fail (error);
        return;
    }

    int version = 0;

    if (const auto* versionElement = firstChildNamed (*xml, "version"))
    {
        const auto versionText = versionElement->getAllSubText().trim();
        version = downloader::leadingInteger (versionText);
        log ("Found version element: '" + versionText + "' -> " + juce::String (version));
    }
    else
    {
        log ("Warning - no <version> element found in EULA XML");
    }

    juce::String address;

    if (const auto* urlElement = firstChildNamed (*xml, "url"))
    {
        address = urlElement->getAllSubText().trim();
        log ("Found URL element: " + address);
        address = resolvePageAddress (infoUrl, address);
    }
    else
    {
        log ("Warning - no <url> element found in EULA XML");
    }

    // A missing element leaves version 0 or an empty address, so either absence ends here as a
    // failure.
    if (version <= 0 || address.isEmpty())
    {
        const auto error = "Invalid EULA XML format - version: " + juce::String (version) + ", url: " + address;
        log (error);
        log ("Both version (>0) and url (non-empty) are required");
        fail (error);
        return;
    }

    const juce::ScopedLock sl (lock);
    log ("EULA info updated successfully - Version: " + juce::String (version) + ", URL: " + address);

    // Listeners hear only of a change; an identical fetch is still a success and stops the retry
    // loop below.
    if (version != latestVersion || address != latestUrl)
    {
        log ("New EULA version detected, will notify listeners");
        latestVersion = version;
        latestUrl = address;
        notificationKind = infoChanged;
        notificationInfo = { version, address };
        triggerAsyncUpdate();
    }
    else
    {
        log ("EULA info unchanged, no listener notification needed");
    }

    infoFetched = true;
}

void EULAManager::handleAsyncUpdate()
{
    // The lock is held while listeners run, so a fetch that wants to post meanwhile waits until
    // they return.
    const juce::ScopedLock sl (lock);

    if (notificationKind == fetchFailed)
        listeners.call ([this] (Listener& l) { l.eulaFetchFailed (notificationError); });
    else
        listeners.call ([this] (Listener& l) { l.eulaInfoUpdated (notificationInfo); });
}
