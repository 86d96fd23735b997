/*
 * Sends requests to the privileged helper over one connection and routes each reply to the
 * callback for its kind. Each request gets a process-wide id and is recorded in `pending` with its
 * kind before it is sent. `handleReply` takes the entry out and picks the callback by kind, so a
 * reply whose id is unknown or already answered is ignored. When the connection ends, `handleEnd`
 * fails every outstanding non-ping request through those callbacks, then calls `onConnectionLost`.
 */
#include "install/HelperController.h"

namespace
{
// Unique in the process, so a result can never be taken for the answer to a request of an
// earlier connection.
std::atomic<juce::int64> nextRequestId { 1 };
} // namespace

HelperController::HelperController (juce::File socketFileToUse) : socketFile (std::move (socketFileToUse)) {}

HelperController::~HelperController()
{
    // The connection's callbacks capture `this` and use `pending` and `pendingLock`, which are
    // declared after `connection` and would be destroyed before it. Resetting it here closes the
    // connection and waits for its thread before they go.
    connection.reset();
}

void HelperController::connectToService()
{
    using Connection = platform::HelperConnection;

    // Replaces any earlier connection. Replies and endings arrive through these two lambdas on the
    // connection's thread.
    connection = std::make_unique<Connection> (
        socketFile,
        Connection::Callbacks { [this] (juce::int64 id, const juce::var& reply) { handleReply (id, reply); },
                                [this] (Connection::Ending ending) { handleEnd (ending); } });

    if (!connection->open())
    {
        juce::Logger::writeToLog ("Failed to create XPC connection to helper service");

        if (onConnectionLost)
            onConnectionLost (connectionCreationFailed);
    }
}

juce::int64 HelperController::install (const juce::String& path, const juce::String& productId)
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("method", "install");
    request->setProperty ("path", path);

    // Without a product id the request carries no "product" member at all, not an empty one.
    if (productId.isNotEmpty())
        request->setProperty ("product", productId);

    return send (Request::install, request);
}

juce::int64 HelperController::queryReceipt (const juce::String& productId)
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("method", "receipt");
    request->setProperty ("product", productId);
    return send (Request::receipt, request);
}

juce::int64 HelperController::uninstall (const juce::String& productId)
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("method", "uninstall");
    request->setProperty ("product", productId);
    return send (Request::uninstall, request);
}

juce::int64 HelperController::fixFileOwnership (const juce::String& path, const juce::String& userName)
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("method", "fixFileOwnership");
    request->setProperty ("path", path);
    request->setProperty ("user", userName);
    return send (Request::fixFileOwnership, request);
}

void HelperController::ping()
{
    juce::DynamicObject::Ptr request (new juce::DynamicObject());
    request->setProperty ("method", "ping");
    (void) send (Request::ping, request);
}

juce::int64 HelperController::send (Request kind, juce::DynamicObject::Ptr request)
{
    if (connection == nullptr)
        return 0;

    // Post-increment of an atomic starting at 1 gives each request a distinct id above zero, so 0
    // is free to mean "not sent".
    const auto id = nextRequestId++;

    {
        // Registered before it goes out: the reply may arrive before send() returns.
        const std::lock_guard<std::mutex> guard (pendingLock);
        pending[id] = kind;
    }

    // The helper reads "id" first; keep it the first member.
    juce::DynamicObject::Ptr line (new juce::DynamicObject());
    line->setProperty ("id", id);

    for (auto& property : request->getProperties())
        line->setProperty (property.name, property.value);

    // When sending fails, the entry is removed again, so `failOutstanding` never reports a request
    // that never went out.
    if (connection->send (juce::var (line.get())))
        return id;

    const std::lock_guard<std::mutex> guard (pendingLock);
    pending.erase (id);
    return 0;
}

void HelperController::handleReply (juce::int64 id, const juce::var& reply)
{
    Request kind;

    {
        const std::lock_guard<std::mutex> guard (pendingLock);
        // Finding and erasing under the lock means each id is answered once: after
        // `failOutstanding` has cleared the map, a late reply finds nothing and is dropped.
        const auto found = pending.find (id);

        if (found == pending.end())
            return;

        kind = found->second;
        pending.erase (found);
    }

    // A ping's reply carries no result; it only confirms that the helper answers.
    if (kind == Request::ping)
    {
        if (onConnectionMade)
            onConnectionMade();

        return;
    }

    const auto text = reply.getProperty ("reply", {});
    // A missing or non-string "reply" member becomes an empty text.
    const auto replyText = text.isString() ? text.toString() : juce::String();

    // Success needs a non-empty text whose leading code is 0. For example, "0; removed" is ok, "3;
    // no receipt" fails with that text, "done" fails because its code is `noCode`, and an empty
    // text fails as carrying no code.
    if (kind == Request::receipt || kind == Request::uninstall)
    {
        if (kind == Request::uninstall)
            juce::Logger::writeToLog ("Uninstall result: " + replyText);

        if (onProductReply)
            onProductReply (
                id,
                replyText.isNotEmpty() && replyCode (replyText) == 0
                    ? juce::Result::ok()
                    : juce::Result::fail (replyText.isNotEmpty() ? replyText : "The helper's reply carries no code"),
                reply);

        return;
    }

    // Install and ownership requests share `onInstallationCompleted`; only the log prefix differs.
    juce::Logger::writeToLog ((kind == Request::install ? "Installation result: " : "Fix file ownership result: ") +
                              replyText);

    if (!onInstallationCompleted)
        return;

    // Only a reply that says "0" is a success: one without a code is a failure, whatever it says.
    if (!text.isString())
        onInstallationCompleted (id, juce::Result::fail ("The helper's reply carries no text"));
    else if (replyText.isEmpty())
        onInstallationCompleted (id, juce::Result::fail ("The helper's reply carries no code"));
    else
        onInstallationCompleted (id, replyCode (replyText) == 0 ? juce::Result::ok() : juce::Result::fail (replyText));
}

void HelperController::handleEnd (platform::HelperConnection::Ending ending)
{
    // Only a refused connection counts as the service being gone; every other ending is an
    // interruption.
    const auto error =
        ending == platform::HelperConnection::Ending::refused ? serviceInvalidated : connectionInterrupted;
    juce::Logger::writeToLog (error == serviceInvalidated ? "HelperController: invalidationHandler"
                                                          : "HelperController: interruptionHandler");
    failOutstanding (error);

    if (onConnectionLost)
        onConnectionLost (error);
}

void HelperController::failOutstanding (HelperConnectionError error)
{
    // Callbacks run after the lock is released, so a callback may send a new request, which takes
    // `pendingLock`, without deadlocking.
    std::vector<std::pair<juce::int64, Request>> unanswered;

    {
        const std::lock_guard<std::mutex> guard (pendingLock);

        // Pings have no result callback, so they are dropped silently.
        for (auto& [id, kind] : pending)
            if (kind != Request::ping)
                unanswered.emplace_back (id, kind);

        pending.clear();
    }

    for (auto [id, kind] : unanswered)
    {
        juce::Logger::writeToLog ("Request without reply: " + lostReplyText (error));
        const auto failed = juce::Result::fail (lostReplyText (error));

        if (kind == Request::receipt || kind == Request::uninstall)
        {
            if (onProductReply)
                onProductReply (id, failed, {});
        }
        else if (onInstallationCompleted)
        {
            onInstallationCompleted (id, failed);
        }
    }
}

juce::String HelperController::lostReplyText (HelperConnectionError error)
{
    return "The connection to the helper tool ended before it replied (" + getHelperConnectionErrorText (error) + ")";
}

int HelperController::replyCode (const juce::String& reply)
{
    // "7; chown failed" gives head "7" and code 7; "12abc" gives 12; " 7" starts with a space, so
    // its digit run is empty and the result is `noCode`.
    const auto head = reply.upToFirstOccurrenceOf (";", false, false);
    const auto digits = head.initialSectionContainingOnly ("0123456789");
    return digits.isEmpty() ? noCode : digits.getIntValue();
}
