#pragma once

#include <juce_core/juce_core.h>

/** One HTTP request at a time that another thread can cut short.

    A worker thread calls readText() or readXml(); any other thread may call cancel(), which
    makes the request in flight (and every later one, until reset()) return at once with no
    reply. This is how the account workers are stopped without killing their threads, so that
    every lock they hold is released on the way out.
*/
class CancellableRequest
{
public:
    CancellableRequest() = default;

    /** Sends the request and reads the whole body as text. Called on the worker thread.
        Returns false (and leaves `body` empty) when no connection was made or the request
        was cancelled; otherwise true, whatever the HTTP status.
    */
    bool readText (const juce::URL& url, bool usePost, juce::String& body);

    /** Sends the request and parses the whole body as an XML document with XmlReader. Returns
        nullptr for no reply, a body that does not parse, or a cancelled request. Called on the
        worker thread.
    */
    std::unique_ptr<juce::XmlElement> readXml (const juce::URL& url, bool usePost);

    /** Cuts the request in flight short and refuses new ones until reset(). Any thread. */
    void cancel();

    /** Allows requests again after cancel(). Call only while no worker uses this object. */
    void reset();

    /** Stops `worker`, which uses this object for its requests: asks it to exit and wakes it,
        waits up to `graceMs` for it to end by itself, then cancels its request and waits for
        it to return. The thread is never killed, so it always releases what it holds.
        Returns true when the request had to be cancelled. Call reset() before restarting.
    */
    bool stopWorker (juce::Thread& worker, int graceMs);

    /** True after cancel() until reset(). Any thread. */
    bool isCancelled() const { return cancelled.load(); }

private:
    juce::CriticalSection lock; // guards `current`; never held while the request blocks
    juce::WebInputStream* current = nullptr;
    std::atomic<bool> cancelled { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CancellableRequest)
};
