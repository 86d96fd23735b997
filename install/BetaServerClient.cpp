/*
 * Fetches the beta products an account may see on a thread of its own, and hands the resulting
 * BetaItem list to the message thread. restart stops any fetch that is running, clears the
 * previous list and error, and starts a new fetch only when both e-mail and cookie are set. run
 * reads the reply into a fresh list and parks it, with the user id and any error, behind
 * pendingLock. handleAsyncUpdate then moves the parked list into betaItems and tells the
 * listeners.
 */
#include "install/BetaServerClient.h"

#include "catalogue/InstallerChecksum.h"
#include "core/LogLine.h"

namespace downloader
{
namespace
{
    /** JUCE counts arrays as objects too; only a real object has named properties. */
    bool isObject (const juce::var& value)
    {
        return value.getDynamicObject() != nullptr;
    }

    bool has (const juce::var& object, const char* property)
    {
        auto* dynamic = object.getDynamicObject();
        // A property that holds a method counts as absent, so only data properties are read.
        return dynamic != nullptr && dynamic->hasProperty (property) && !dynamic->getProperty (property).isMethod();
    }
} // namespace

BetaServerClient::BetaServerClient (Configuration& configurationToUse)
    : juce::Thread ("BetaServerClient"), configuration (configurationToUse)
{
}

BetaServerClient::~BetaServerClient()
{
    // The thread is stopped first, so it cannot trigger another update after the pending one is
    // cancelled.
    stop();
    cancelPendingUpdate();
}

void BetaServerClient::stop()
{
    signalThreadShouldExit();
    // Cancelling ends a read that is waiting on the server, so the wait for the thread below does
    // not last until the read gives up.
    request.cancel();
    (void) waitForThreadToExit (-1);
    request.reset();
}

void BetaServerClient::restart (const juce::String& accountEmail, const juce::String& sessionCookie)
{
    stop();
    cancelPendingUpdate();

    {
        const juce::ScopedLock sl (pendingLock);
        // A list parked by the previous fetch belongs to the old account and must not be handed
        // over.
        pendingItems.reset();
    }

    email = accountEmail;
    cookie = sessionCookie;
    betaItems.clear();
    betaUserId = 0;
    lastError = {};

    // Without both, the list stays empty and no request is made.
    if (email.isNotEmpty() && cookie.isNotEmpty())
        startThread();
}

juce::String BetaServerClient::cleanDescription (const juce::String& html)
{
    auto text = html;

    // Removes each '<...>' span in turn; an unclosed '<' ends the loop and stays as text. For
    // example, "<p>New &amp; fixed</p>" becomes "New & fixed". Entities are decoded after the tags
    // are gone, so "&lt;b&gt;" ends as a literal "<b>".
    for (;;)
    {
        const auto open = text.indexOfChar ('<');

        if (open < 0)
            break;

        const auto close = text.indexOfChar (open, '>');

        if (close < 0)
            break;

        text = text.substring (0, open) + text.substring (close + 1);
    }

    return text.replace ("&nbsp;", " ")
        .replace ("&amp;", "&")
        .replace ("&lt;", "<")
        .replace ("&gt;", ">")
        .replace ("&quot;", "\"")
        .trim();
}

juce::Result BetaServerClient::fetchProducts (juce::OwnedArray<BetaItem>& items, int& userId)
{
    const auto address = configuration.getBetaProductsUrl();
    const auto url = address.withParameter ("email", email).withParameter ("cookie", cookie);
    juce::MemoryBlock body;
    const auto reply =
        request.read (url, CancellableRequest::Options().withConnectionTimeout (connectionTimeoutMs), body);

    // Any read that did not complete is reported as a failed connection.
    if (!reply.completed())
        return juce::Result::fail ("could not connect to " + address.toString (false));

    const auto text = CancellableRequest::textOf (body);
    const auto status = reply.statusCode;

    // Only status 200 is accepted; the error quotes at most the first 200 characters of the body.
    if (status != 200)
        return juce::Result::fail ("HTTP " + juce::String (status) + ": " + text.substring (0, 200));

    return readProducts (text, items, userId);
}

juce::Result BetaServerClient::readProducts (const juce::String& text, juce::OwnedArray<BetaItem>& items,
                                             int& userId) const
{
    const auto reply = juce::JSON::parse (text);

    // A parse failure, or an array in place of either object, ends the read with no items.
    if (!isObject (reply) || !isObject (reply["products"]))
        return juce::Result::fail ("unexpected reply: " + text.substring (0, 200));

    // A missing user_id reads as 0.
    userId = (int) reply["user_id"];

    // Each property name is a product name; values that are not objects are skipped.
    for (auto& product : reply["products"].getDynamicObject()->getProperties())
    {
        if (!isObject (product.value))
            continue;

        auto item = std::make_unique<BetaItem> (product.name.toString(), email, cookie);
        juce::var release;

        // latest_release wins; latest_dev is read only when there is no release, and marks the
        // item as a dev build.
        if (has (product.value, "latest_release"))
        {
            release = product.value["latest_release"];
        }
        else if (has (product.value, "latest_dev"))
        {
            release = product.value["latest_dev"];
            item->devBuild = true;
        }

        juce::String description;

        // With no release object the download address stays empty, so isInstallable refuses the
        // item, and the description falls back to "Beta version".
        if (isObject (release))
        {
            item->version = release["version"].toString();
            // A dev build stays one unless the release says otherwise.
            if (has (release, "is_dev_build"))
                item->devBuild = (bool) release["is_dev_build"];

            // Only the Mac installer is read; without it the item has no download address.
            if (has (release, "installers") && has (release["installers"], "Mac"))
            {
                const auto installer = release["installers"]["Mac"];
                item->downloadUrl = installer["download_url"].toString();
                item->installerName = installer["filename"].toString();
                item->uiData.set ("size", installer["size"].toString());
            }

            if (has (release, "installer_sha256"))
                item->installerSha256 = InstallerChecksum::readSha256 (release["installer_sha256"].toString());

            if (has (release, "installer_size"))
                item->installerSize = InstallerChecksum::readSize (release["installer_size"].toString());

            if (has (release, "description"))
                description = cleanDescription (release["description"].toString());

            if (has (release, "full_version"))
            {
                const auto fullVersion = release["full_version"].toString();

                // A full version that differs from the short one is added on a line of its own.
                if (fullVersion.isNotEmpty() && fullVersion != item->version)
                    description << (description.isNotEmpty() ? "\n" : "") << fullVersion;
            }

            if (has (release, "git") && isObject (release["git"]))
            {
                const auto branch = release["git"]["branch"].toString();
                const auto commit = release["git"]["commit"].toString();

                if (branch.isNotEmpty() || commit.isNotEmpty())
                {
                    if (description.isNotEmpty())
                        description << "\n";

                    if (branch.isNotEmpty())
                        description << "Branch: " << branch;

                    // The commit is cut to seven characters, and " | " separates it from the
                    // branch only when both are present.
                    if (commit.isNotEmpty())
                        description << (branch.isNotEmpty() ? " | " : "") << "Commit: " << commit.substring (0, 7);
                }
            }
        }

        item->uiData.set ("description", description.isEmpty() ? juce::String ("Beta version") : description);

        if (item->devBuild)
            item->uiData.set ("dev_build", "true");

        item->shopUrl = juce::URL (configuration.getSiteUrl());
        items.add (item.release());
    }

    // Names are ordered naturally, ignoring case; a stable sort keeps equal names in the reply's
    // order.
    std::stable_sort (items.begin(), items.end(),
                      [] (BetaItem* a, BetaItem* b) { return a->getName().compareNatural (b->getName(), false) < 0; });

    juce::Logger::writeToLog ("BetaServerClient: " + juce::String (items.size()) + " beta products for user " +
                              juce::String (userId));
    return juce::Result::ok();
}

void BetaServerClient::run()
{
    auto items = std::make_unique<juce::OwnedArray<BetaItem>>();
    int userId = 0;
    const auto result = fetchProducts (*items, userId);

    // A stop during the fetch discards its result and leaves the pending state untouched.
    if (threadShouldExit())
        return;

    if (result.failed())
        juce::Logger::writeToLog ("BetaServerClient: " + logLine (result.getErrorMessage()));

    std::unique_ptr<juce::OwnedArray<BetaItem>> older;

    {
        const juce::ScopedLock sl (pendingLock);
        // Any list not yet handed over goes into older, so it is freed after the lock is released
        // rather than while it is held.
        older = std::exchange (pendingItems, std::move (items));
        pendingUserId = userId;
        // An empty error stands for success.
        pendingError = result.failed() ? result.getErrorMessage() : juce::String();
    }

    triggerAsyncUpdate();
}

void BetaServerClient::handleAsyncUpdate()
{
    std::unique_ptr<juce::OwnedArray<BetaItem>> taken;

    {
        const juce::ScopedLock sl (pendingLock);
        taken = std::move (pendingItems);
        betaUserId = pendingUserId;
        lastError = pendingError;
    }

    // betaItems is cleared even when nothing was pending, which leaves it empty.
    betaItems.clear();

    if (taken != nullptr)
        betaItems.swapWith (*taken);

    // Listeners hear this on the message thread, after betaItems, betaUserId and lastError have
    // all been updated.
    listeners.call ([] (Listener& l) { l.betaRefreshCompleted(); });
}
} // namespace downloader
