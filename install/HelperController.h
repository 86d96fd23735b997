#pragma once

#include "install/HelperConnectionError.h"
#include "platform/HelperConnection.h"

#include <atomic>
#include <map>

/** One connection to the privileged helper and the handling of its replies.

    The three callbacks are set before `connectToService` and not changed afterwards.
    N.B. they are called on the connection's own thread, except a creation failure, which is
    reported on the thread that called `connectToService`. A controller must not be destroyed
    from inside one of its callbacks.

    A request whose connection ends before its reply arrives is answered with a failed result
    (see `lostReplyText`), before `onConnectionLost` is called, so nobody waits for it for ever.
*/
class HelperController
{
public:
    explicit HelperController (juce::File socketFile);

    /** Closes the connection and waits for its thread; no callback is made any more. */
    ~HelperController();

    /** Called when the helper answers a ping. */
    std::function<void()> onConnectionMade;

    /** Called once when the connection ends or cannot be made. */
    std::function<void (HelperConnectionError)> onConnectionLost;

    /** Called with the id and the outcome of every install and ownership request. */
    std::function<void (juce::int64 requestId, juce::Result)> onInstallationCompleted;

    /** Called with the id, the outcome and the whole reply object (void when the connection
        ended first) of every receipt and uninstall request.
    */
    std::function<void (juce::int64 requestId, juce::Result, juce::var reply)> onProductReply;

    /** Opens the connection to the helper's socket. */
    void connectToService();

    /** Sends an install request for the package at `path`, for the catalogue's product
        `productId` when not empty (the helper then keeps a receipt of what it installs); its id
        (unique in the process), or 0 when it did not go out.
    */
    juce::int64 install (const juce::String& path, const juce::String& productId = {});

    /** Asks whether the helper holds a receipt for the product; its id, or 0. */
    juce::int64 queryReceipt (const juce::String& productId);

    /** Asks the helper to remove the product by its receipt; its id, or 0. */
    juce::int64 uninstall (const juce::String& productId);

    /** Sends a request to give `path` to `userName`; its id, or 0 when it did not go out. */
    juce::int64 fixFileOwnership (const juce::String& path, const juce::String& userName);

    /** Sends a ping; its reply calls `onConnectionMade`. */
    void ping();

    /** The failure text for a request whose connection ended before the helper replied. */
    static juce::String lostReplyText (HelperConnectionError error);

    /** The leading decimal code of a reply ("7; chown failed: ..." gives 7; `noCode` when none). */
    static int replyCode (const juce::String& reply);

    static constexpr int noCode = -1;

private:
    enum class Request
    {
        install,
        fixFileOwnership,
        ping,
        receipt,
        uninstall
    };

    juce::int64 send (Request kind, juce::DynamicObject::Ptr request);
    void handleReply (juce::int64 id, const juce::var& reply);
    void handleEnd (platform::HelperConnection::Ending ending);
    void failOutstanding (HelperConnectionError error);

    const juce::File socketFile;
    std::unique_ptr<platform::HelperConnection> connection;

    std::mutex pendingLock;
    std::map<juce::int64, Request> pending; // guarded by pendingLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperController)
};
