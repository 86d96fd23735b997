/*
 * Wraps a web read so that another thread can abort it. readText() registers its stream under the
 * lock, cancel() sets a sticky flag and cancels that stream, and reset() clears the flag before
 * the next run.
 */
#include "account/CancellableRequest.h"

#include "app/XmlReader.h"

bool CancellableRequest::readText (const juce::URL& url, bool usePost, juce::String& body)
{
    body = {};
    juce::WebInputStream stream (url, usePost);

    {
        const juce::ScopedLock sl (lock);

        if (cancelled)
            return false;

        // Registered only while connecting and reading, and cleared before the stream, a local, is
        // destroyed, so cancel() never touches a dead one.
        current = &stream;
    }

    const auto connected = stream.connect (nullptr) && !stream.isError();

    if (connected)
        body = stream.readEntireStreamAsString();

    {
        const juce::ScopedLock sl (lock);
        current = nullptr;
    }

    if (cancelled)
    {
        body = {};
        return false;
    }

    return connected;
}

std::unique_ptr<juce::XmlElement> CancellableRequest::readXml (const juce::URL& url, bool usePost)
{
    juce::String body;

    if (!readText (url, usePost, body))
        return {};

    return downloader::XmlReader::parse (body);
}

void CancellableRequest::cancel()
{
    const juce::ScopedLock sl (lock);
    cancelled = true;

    if (current != nullptr)
        current->cancel();
}

void CancellableRequest::reset()
{
    const juce::ScopedLock sl (lock);
    cancelled = false;
}

bool CancellableRequest::stopWorker (juce::Thread& worker, int graceMs)
{
    if (!worker.isThreadRunning())
        return false;

    worker.signalThreadShouldExit();
    worker.notify();

    // True only when the request had to be cancelled; false when no thread ran or it ended within
    // the grace period.
    if (graceMs > 0 && worker.waitForThreadToExit (graceMs))
        return false;

    cancel();
    (void) worker.waitForThreadToExit (-1);
    return true;
}
