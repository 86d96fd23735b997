#include "ui/DefaultRemoteImage.h"

namespace downloader
{
DefaultRemoteImage::DefaultRemoteImage (juce::ThreadPool& threadPool) : pool (threadPool)
{
    setInterceptsMouseClicks (false, false);
}

DefaultRemoteImage::~DefaultRemoteImage()
{
    // Without the stop, a picture server that accepts the connection and then stalls would keep
    // the message thread here until the removal gives up.
    job.stop();
    pool.removeJob (&job, true, removeTimeoutMs);
}

std::unique_ptr<juce::Component> DefaultRemoteImage::create (juce::ThreadPool& pool, const juce::String& url)
{
    auto picture = std::make_unique<DefaultRemoteImage> (pool);
    picture->load (url);
    return picture;
}

void DefaultRemoteImage::load (const juce::String& url)
{
    if (url.isEmpty() || job.isRunning() || pool.contains (&job))
        return;

    job.url = url;
    pool.addJob (&job, false);
}

bool DefaultRemoteImage::hasImage()
{
    const juce::ScopedLock sl (job.lock);
    return job.image.isValid();
}

void DefaultRemoteImage::paint (juce::Graphics& g)
{
    juce::Image picture;

    {
        const juce::ScopedLock sl (job.lock);
        picture = job.image;
    }

    if (picture.isValid())
        g.drawImage (picture, getLocalBounds().toFloat(),
                     juce::RectanglePlacement::xMid | juce::RectanglePlacement::yTop);
}

//==============================================================================
DefaultRemoteImage::Job::Job (DefaultRemoteImage& ownerToRepaint)
    : juce::ThreadPoolJob ("DefaultRemoteImage"), owner (ownerToRepaint)
{
}

DefaultRemoteImage::Job::~Job()
{
    cancelPendingUpdate();
}

juce::ThreadPoolJob::JobStatus DefaultRemoteImage::Job::runJob()
{
    const auto hash = url.hashCode64();
    auto cached = juce::ImageCache::getFromHashCode (hash);

    if (cached.isValid())
    {
        const juce::ScopedLock sl (lock);
        image = cached;
    }
    else
    {
        const auto bytes = fetch (juce::URL (url));

        if (!shouldExit() && bytes.getSize() > 0)
        {
            auto loaded = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());

            if (loaded.isValid())
            {
                {
                    const juce::ScopedLock sl (lock);
                    image = loaded;
                }

                juce::ImageCache::addImageToCache (loaded, hash);
            }
        }
    }

    triggerAsyncUpdate();
    return jobHasFinished;
}

void DefaultRemoteImage::Job::stop()
{
    signalJobShouldExit();

    const juce::ScopedLock sl (streamLock);

    if (activeStream != nullptr)
        activeStream->cancel();
}

void DefaultRemoteImage::Job::handleAsyncUpdate()
{
    owner.repaint();
}

juce::MemoryBlock DefaultRemoteImage::Job::fetch (const juce::URL& address)
{
    juce::MemoryBlock bytes;

    if (address.isLocalFile())
    {
        if (auto in = address.getLocalFile().createInputStream())
            readAll (*in, bytes);

        return bytes;
    }

    juce::WebInputStream stream (address, false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (5);

    {
        // `stop` sets the flag before it takes the lock: either it sees the stream here, or
        // this sees the flag.
        const juce::ScopedLock sl (streamLock);

        if (shouldExit())
            return bytes;

        activeStream = &stream;
    }

    if (stream.connect (nullptr))
        readAll (stream, bytes);

    const juce::ScopedLock sl (streamLock);
    activeStream = nullptr;
    return bytes;
}

void DefaultRemoteImage::Job::readAll (juce::InputStream& in, juce::MemoryBlock& destination)
{
    char buffer[16384];

    while (!shouldExit())
    {
        const auto count = in.read (buffer, (int) sizeof (buffer));

        if (count <= 0)
            break;

        destination.append (buffer, (size_t) count);
    }
}
} // namespace downloader
