#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** The line under a row's progress bar: what the transfer is doing, in words. */
class TransferText
{
public:
    /** "Resuming…" while a dropped connection is tried again; the speed and the time left (for
        example "2.4 MB/s, 1 min 5 s left") once the speed is steady (`bytesPerSecond` above 0);
        otherwise empty.
    */
    static juce::String describe (bool resuming, double bytesPerSecond, juce::int64 bytesDone, juce::int64 totalBytes);

    /** A speed: "850 KB/s", "2.4 MB/s" (1 KB = 1024 bytes). */
    static juce::String speed (double bytesPerSecond);

    /** A duration, rounded up to whole seconds: "42 s", "3 min 5 s", "1 h 20 min". */
    static juce::String duration (double seconds);
};
} // namespace downloader
