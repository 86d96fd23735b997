/*
 * Builds the status text under a progress bar: `describe` chooses between the resuming text,
 * nothing, the speed alone, or the speed with the time left, and uses `speed` and `duration` for
 * the numbers.
 */
#include "ui/TransferText.h"

namespace downloader
{
juce::String TransferText::describe (bool resuming, double bytesPerSecond, juce::int64 bytesDone,
                                     juce::int64 totalBytes)
{
    if (resuming)
        return juce::String::fromUTF8 ("Resuming\xe2\x80\xa6");

    if (bytesPerSecond <= 0)
        return {};

    // An unknown or overrun total leaves no time to compute, so only the speed is shown.
    if (totalBytes <= 0 || bytesDone > totalBytes)
        return speed (bytesPerSecond);

    return speed (bytesPerSecond) + ", " + duration ((double) (totalBytes - bytesDone) / bytesPerSecond) + " left";
}

juce::String TransferText::speed (double bytesPerSecond)
{
    const auto kilobytes = bytesPerSecond / 1024.0;

    if (kilobytes < 1000.0)
        return juce::String (juce::roundToInt (kilobytes)) + " KB/s";

    return juce::String (kilobytes / 1024.0, 1) + " MB/s";
}

juce::String TransferText::duration (double seconds)
{
    // Negative times become 0 and fractions round up: 64.2 s gives 65, shown as "1 min 5 s".
    const auto total = (juce::int64) std::ceil (juce::jmax (0.0, seconds));

    if (total < 60)
        return juce::String (total) + " s";

    if (total < 3600)
        return juce::String (total / 60) + " min " + juce::String (total % 60) + " s";

    return juce::String (total / 3600) + " h " + juce::String ((total % 3600) / 60) + " min";
}
} // namespace downloader
