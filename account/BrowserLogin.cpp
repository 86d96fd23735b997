/*
 * Runs one browser sign-in on a worker thread. start() resets the result and launches run(), which
 * fetches a token and login page, hands the page to the opener, then polls until the service
 * answers complete or expired, or the time limit passes. Results reach the message thread through
 * locked strings and atomics, announced by two separate async updaters: pageNotice for the page,
 * the object itself for the outcome.
 */
#include "account/BrowserLogin.h"

BrowserLogin::ThreadSafeString& BrowserLogin::ThreadSafeString::operator= (const juce::String& newValue)
{
    const juce::ScopedLock sl (lock);
    value = newValue;
    return *this;
}

juce::String BrowserLogin::ThreadSafeString::get() const
{
    const juce::ScopedLock sl (lock);
    return value;
}

//==============================================================================
BrowserLogin::BrowserLogin() : juce::Thread ("BrowserLogin")
{
    // pageOpened and loginPage are read when the notice is delivered; run() writes both before
    // posting it, so the listener sees this run's values.
    pageNotice.deliver = [this]
    {
        const bool opened = pageOpened;
        const auto page = loginPage.get();
        listeners.call ([opened, &page] (Listener& l) { l.loginPageOpened (opened, page); });
    };
}

BrowserLogin::~BrowserLogin()
{
    cancel();
}

void BrowserLogin::addListener (Listener* listener)
{
    if (!listeners.contains (listener))
        listeners.add (listener);
}

void BrowserLogin::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

void BrowserLogin::setBrowserOpener (BrowserOpener opener)
{
    jassert (!isThreadRunning());
    openBrowser = std::move (opener);
}

void BrowserLogin::setTiming (Timing newTiming)
{
    jassert (!isThreadRunning());
    timing = newTiming;
}

void BrowserLogin::start (const juce::URL& serviceBaseUrl, const juce::String& machineId)
{
    // The previous run goes first, so that nothing of it can overwrite the fresh state.
    cancel();

    // run() reads these plain fields without a lock; they are written only here, after cancel()
    // has waited for the previous thread to end.
    baseUrl = serviceBaseUrl;
    deviceId = machineId;
    cookie = juce::String();
    email = juce::String();
    errorText = juce::String();
    succeeded = false;

    // Clears the flag left by cancel(); while it is set, readText() refuses every request and the
    // run would fail at once as a network problem.
    request.reset();
    startThread (juce::Thread::Priority::normal);
}

void BrowserLogin::cancel()
{
    // A stop request is answered at once: the request in flight is cancelled rather than
    // waited for, and a report already posted is withdrawn.
    (void) request.stopWorker (*this, 0);
    cancelPendingUpdate();
    pageNotice.cancelPendingUpdate();
}

void BrowserLogin::fail (const juce::String& text)
{
    errorText = text;
    triggerAsyncUpdate();
}

void BrowserLogin::run()
{
    const auto createUrl = baseUrl.getChildURL ("create-browser-login-token.php")
                               .withParameter ("mac", deviceId)
                               .withParameter ("app_name", "Tarvex Software Manager")
                               .withParameter ("return_url", returnUrl);

    const auto created = request.readXml (createUrl, true);

    // A cancelled token request returns no reply; without this check it would be reported as a
    // network problem.
    if (threadShouldExit())
        return;

    const auto read = readTokenReply (created.get());

    if (read.token.isEmpty())
        return fail (read.error);

    const auto token = read.token;
    const auto page = read.page;

    loginPage = page;
    // The opener runs on the worker thread; with no opener the page counts as not opened, and the
    // listener still gets its address.
    pageOpened = openBrowser != nullptr && openBrowser (juce::URL (page));
    pageNotice.triggerAsyncUpdate();

    const auto startTime = juce::Time::getMillisecondCounter();
    const auto checkUrl = baseUrl.getChildURL ("check-browser-login-token.php").withParameter ("token", token);

    while (!threadShouldExit())
    {
        // Unsigned subtraction keeps the elapsed time right across counter wrap-around. With the
        // default timing, at 30,000 ms the next wait is 5,000 ms, and at 70,000 ms it is 15,000
        // ms.
        const auto elapsed = (int) (juce::Time::getMillisecondCounter() - startTime);

        if (elapsed > timing.limitMs)
            break;

        (void) wait (elapsed < timing.firstPhaseMs ? timing.firstIntervalMs : timing.laterIntervalMs);

        // wait() also returns early on notify(); this check keeps a stopped run from polling
        // again.
        if (threadShouldExit())
            break;

        const auto reply = readPollReply (request.readXml (checkUrl, false).get());

        if (reply.state == PollReply::complete)
        {
            cookie = reply.cookie;
            email = reply.email;
            succeeded = true;
            triggerAsyncUpdate();
            return;
        }

        if (reply.state == PollReply::expired)
            return fail ("Login session expired");
    }

    if (threadShouldExit())
        return;

    fail ("Login timed out - please try again");
}

BrowserLogin::TokenReply BrowserLogin::readTokenReply (const juce::XmlElement* created)
{
    if (created == nullptr)
        return { "Network problem - could not connect to server", {}, {} };

    // Tags are compared case-sensitively here, unlike in readPollReply(); an error reply's text
    // becomes the message shown.
    if (created->getTagName() == "error")
        return { created->getAllSubText(), {}, {} };

    if (created->getTagName() != "token")
        return { "Unexpected server response", {}, {} };

    TokenReply read { {}, created->getStringAttribute ("token"), created->getStringAttribute ("url") };

    if (read.token.isEmpty() || read.page.isEmpty())
        return { "Invalid server response - missing token or URL", {}, {} };

    return read;
}

BrowserLogin::PollReply BrowserLogin::readPollReply (const juce::XmlElement* reply)
{
    if (reply != nullptr && reply->getTagName().equalsIgnoreCase ("complete"))
        return { PollReply::complete, reply->getStringAttribute ("cookie"), reply->getStringAttribute ("email") };

    if (reply != nullptr && reply->getTagName().equalsIgnoreCase ("expired"))
        return { PollReply::expired, {}, {} };

    // No reply, a failed parse or any other tag counts as waiting, so one network failure only
    // costs one poll.
    return {};
}

void BrowserLogin::handleAsyncUpdate()
{
    // fail() leaves succeeded false, as start() set it, so a failed run reports false.
    const bool success = succeeded;
    listeners.call ([success] (Listener& l) { l.browserLoginCompleted (success); });
}
