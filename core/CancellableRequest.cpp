#include "core/CancellableRequest.h"

#include "core/XmlReader.h"

bool CancellableRequest::readText (const juce::URL& url, bool usePost, juce::String& body)
{
    body = {};
    juce::WebInputStream stream (url, usePost);

    {
        const juce::ScopedLock sl (lock);

        if (cancelled)
            return false;

        current = &stream;
    }

    auto connected = stream.connect (nullptr) && !stream.isError();

    if (connected)
    {
        body = stream.readEntireStreamAsString();

        // A transfer that broke off is no reply: the lenient XML reader would make something of
        // its first part (a sign-in's "<success" without its cookie).
        if (stream.isError())
        {
            body = {};
            connected = false;
        }
    }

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

    if (graceMs > 0 && worker.waitForThreadToExit (graceMs))
        return false;

    cancel();
    (void) worker.waitForThreadToExit (-1);
    return true;
}
