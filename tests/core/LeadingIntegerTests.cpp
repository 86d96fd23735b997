/*
 * Checks that downloader::leadingInteger, through both its C-string and juce::String overloads,
 * reads optional leading white space, an optional sign and then digits. Any trailing text is
 * ignored, and a text that gives no digits right after the sign reads as 0.
 */
#include "TestUtils.h"
#include "core/LeadingInteger.h"

TEST (LeadingInteger, ReadsTheNumberATextStartsWith)
{
    struct Case
    {
        const char* text;
        int value;
    };

    // "- 3" gives 0 because the sign must touch the digits, and "007" shows that leading zeros are
    // skipped.
    for (auto c : { Case { "4", 4 }, Case { " +4", 4 }, Case { "4th", 4 }, Case { "\t-2 ", -2 }, Case { "-3x", -3 },
                    Case { "x4", 0 }, Case { "+", 0 }, Case { "- 3", 0 }, Case { "", 0 }, Case { "007", 7 } })
    {
        EXPECT_EQ (downloader::leadingInteger (c.text), c.value) << "'" << c.text << "'";
        EXPECT_EQ (downloader::leadingInteger (juce::String (c.text)), c.value) << "'" << c.text << "'";
    }
}
