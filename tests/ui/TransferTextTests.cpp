#include "ui/TransferText.h"

#include <gtest/gtest.h>

// What a row says under its progress bar, for each state of a transfer.
TEST (TransferText, SaysResumingOrSpeedAndTimeLeftOnceSteady)
{
    using downloader::TransferText;

    struct Case
    {
        bool resuming;
        double rate;
        juce::int64 done, total;
        const char* text;
    };

    const Case cases[] = {
        { true, 5.0e6, 10, 100, "Resuming\xe2\x80\xa6" },
        { false, 0.0, 10, 100, "" }, // not steady yet
        { false, 512.0 * 1024, 0, 512 * 1024 * 42, "512 KB/s, 42 s left" },
        { false, 2.5 * 1048576, 0, (juce::int64) (2.5 * 1048576) * 65, "2.5 MB/s, 1 min 5 s left" },
        { false, 1048576.0, 0, (juce::int64) 1048576 * 4810, "1.0 MB/s, 1 h 20 min left" },
        { false, 1048576.0, 1048576, 1048576 + 1, "1.0 MB/s, 1 s left" }, // rounded up
        { false, 1048576.0, 5, -1, "1.0 MB/s" },                          // length unknown
        { false, 1000.0, 100, 100, "1 KB/s, 0 s left" },
    };

    for (auto& c : cases)
        EXPECT_EQ (TransferText::describe (c.resuming, c.rate, c.done, c.total), juce::String::fromUTF8 (c.text))
            << c.text;
}
