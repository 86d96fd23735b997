/*
 * The component owns one `Job` that it queues on a shared pool. `load` either takes a cached
 * picture at once or stores the address and queues the job. The job reads the bytes on a pool
 * thread, from a local file in 16 KB chunks or through a cancellable request with the component's
 * time-out. It decodes them, stores the image under `lock` with `decoded` set, and posts an async
 * update. On the message thread that update caches a newly decoded image under the address hash
 * and repaints the owner.
 */
#include "ui/DefaultRemoteImage.h"

namespace downloader
{
DefaultRemoteImage::DefaultRemoteImage (juce::ThreadPool& threadPool, int timeout)
    : timeoutMs (timeout), pool (threadPool)
{
    setInterceptsMouseClicks (false, false);
}

DefaultRemoteImage::~DefaultRemoteImage()
{
    // Without the stop, a picture server that accepts the connection and then stalls would keep
    // the message thread here until the removal gives up.
    job.stop();
    (void) pool.removeJob (&job, true, -1);
}

std::unique_ptr<juce::Component> DefaultRemoteImage::create (juce::ThreadPool& pool, const juce::String& url,
                                                             int timeoutMs)
{
    auto picture = std::make_unique<DefaultRemoteImage> (pool, timeoutMs);
    picture->load (url);
    return picture;
}

void DefaultRemoteImage::load (const juce::String& url)
{
    // A second `load` while the job is queued or running is ignored, as is an empty address.
    if (url.isEmpty() || job.isRunning() || pool.contains (&job))
        return;

    if (auto cached = juce::ImageCache::getFromHashCode (url.hashCode64()); cached.isValid())
    {
        {
            const juce::ScopedLock sl (job.lock);
            job.image = cached;
            // Marked as not decoded so the async update, if one is pending, does not add the same
            // picture to the cache again.
            job.decoded = false;
        }

        repaint();
        return;
    }

    // Written before the job is queued, so the pool thread reads it without taking the lock.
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
        // Only the image handle is copied under the lock; drawing happens outside it, so the pool
        // thread is never held up by painting.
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
    // Drops any update still pending, so no callback reaches a destroyed job or owner.
    cancelPendingUpdate();
}

juce::ThreadPoolJob::JobStatus DefaultRemoteImage::Job::runJob()
{
    const auto bytes = fetch (juce::URL (url));

    // Bytes read after a stop are thrown away; empty or undecodable data leaves `image` as it was.
    if (!shouldExit() && bytes.getSize() > 0)
    {
        auto loaded = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());

        if (loaded.isValid())
        {
            const juce::ScopedLock sl (lock);
            image = loaded;
            decoded = true;
        }
    }

    // Posted even on failure, so the owner always gets a repaint once the job ends.
    triggerAsyncUpdate();
    return jobHasFinished;
}

void DefaultRemoteImage::Job::stop()
{
    signalJobShouldExit();
    request.cancel();
}

void DefaultRemoteImage::Job::handleAsyncUpdate()
{
    juce::Image picture;

    {
        const juce::ScopedLock sl (lock);

        // Clearing the flag as it is read means each decoded picture is added to the cache once.
        if (std::exchange (decoded, false))
            picture = image;
    }

    if (picture.isValid())
        juce::ImageCache::addImageToCache (picture, url.hashCode64());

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

    (void) request.read (address, CancellableRequest::Options().withConnectionTimeout (owner.timeoutMs), bytes);
    return bytes;
}

void DefaultRemoteImage::Job::readAll (juce::InputStream& in, juce::MemoryBlock& destination)
{
    char buffer[16384];

    // Stop is checked before each chunk, so a local read ends within one 16 KB read of being told
    // to stop.
    while (!shouldExit())
    {
        const auto count = in.read (buffer, (int) sizeof (buffer));

        if (count <= 0)
            break;

        destination.append (buffer, (size_t) count);
    }
}
} // namespace downloader
