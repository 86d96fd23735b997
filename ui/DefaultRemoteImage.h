#pragma once

#include "core/CancellableRequest.h"

#include <JuceHeader.h>

namespace downloader
{
/** A product picture fetched from an address on a shared thread pool, kept in JUCE's image cache
    under the address's 64-bit hash, and painted scaled to fit (centred across, aligned to the top)
    once it has arrived. Paints nothing until then, or ever when the picture cannot be had.

    The image cache is used on the message thread alone: load() looks there first, and the job
    hands a picture it decoded back to the message thread, which adds it.

    Takes no mouse clicks, so they reach the frame around it.
*/
class DefaultRemoteImage : public juce::Component
{
public:
    /** How long a download waits for the connection, and for data to keep coming, unless the
        maker asks for another time-out.
    */
    static constexpr int defaultTimeoutMs = 10000;

    /** A picture whose job will run on `pool`; call `load` to start it. */
    explicit DefaultRemoteImage (juce::ThreadPool& pool, int timeoutMs = defaultTimeoutMs);

    /** Cancels a download in progress (it ends at once) and waits for the job. */
    ~DefaultRemoteImage() override;

    /** The remote-image factory of the shared objects: a picture for `url` that starts loading
        at once. An empty address gives a component that never loads and paints nothing.
    */
    static std::unique_ptr<juce::Component> create (juce::ThreadPool& pool, const juce::String& url,
                                                    int timeoutMs = defaultTimeoutMs);

    /** Takes the picture of `url` from the image cache, or stores `url` and queues the job,
        unless it is already in a pool. Message thread.
    */
    void load (const juce::String& url);

    /** True once the picture has arrived. Any thread. */
    bool hasImage();

    void paint (juce::Graphics&) override;

    /** Loads the picture once, from a local file or over the network. */
    class Job : public juce::ThreadPoolJob, private juce::AsyncUpdater
    {
    public:
        explicit Job (DefaultRemoteImage& owner);
        ~Job() override;

        /** Runs on a pool thread; asks the message thread to cache the picture and repaint the
            owner in every case.
        */
        JobStatus runJob() override;

        /** Tells the job to stop and cancels its request, connecting or reading. Any thread. */
        void stop();

        juce::String url; // set before the job is queued, never after

        juce::CriticalSection lock;
        juce::Image image;    // Guarded by `lock`.
        bool decoded = false; // Guarded by `lock`: `image` came from the job, not the cache.

    private:
        void handleAsyncUpdate() override;

        /** Every byte of `url`, or nothing when it cannot be read or the job was told to stop. */
        juce::MemoryBlock fetch (const juce::URL& address);
        void readAll (juce::InputStream& in, juce::MemoryBlock& destination);

        DefaultRemoteImage& owner;

        CancellableRequest request;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Job)
    };

    const int timeoutMs;
    Job job { *this };
    juce::ThreadPool& pool;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DefaultRemoteImage)
};
} // namespace downloader
