/*
 * Checks that downloader::compareNaturally orders texts as juce::String::compareNatural does
 * without case sensitivity, comparing only the sign of the result. Hand-picked pairs are tried in
 * both orders, then 20000 random pairs are drawn from a small alphabet of letters, digits, spaces,
 * punctuation and an accented letter.
 */
#include "TestUtils.h"
#include "core/NaturalOrder.h"

#include <random>

using downloader::compareNaturally;

namespace
{
// Maps any comparison result to -1, 0 or 1, since only the sign of either comparison means
// anything.
int sign (int value)
{
    return (value > 0) - (value < 0);
}
} // namespace

TEST (NaturalOrder, OrdersAsJuceDoes)
{
    const char* pairs[][2] = { { "Plugin 9", "plugin 10" },
                               { "a", "A" },
                               { "Abc 10", "aBC 2" },
                               { "x01", "x1" },
                               { "x001", "x01" },
                               { "a  b", "a b" },
                               { " a", "a" },
                               { "a", "a " },
                               { "a-b", "a b" },
                               { "1.10", "1.9" },
                               { "", "a" },
                               { "", "" },
                               { "Zoë", "Zoe" },
                               { "café 2", "café 10" } };

    for (auto& pair : pairs)
    {
        const juce::String a { juce::CharPointer_UTF8 { pair[0] } }, b { juce::CharPointer_UTF8 { pair[1] } };
        // Both orders are checked, so a pair that compares equal one way and unequal the other is
        // caught.
        EXPECT_EQ (sign (compareNaturally (a, b)), sign (a.compareNatural (b, false))) << pair[0] << " | " << pair[1];
        EXPECT_EQ (sign (compareNaturally (b, a)), sign (b.compareNatural (a, false))) << pair[1] << " | " << pair[0];
    }

    // Many short texts of the characters the comparison treats each its own way.
    const juce::String alphabet = juce::String::fromUTF8 ("aAbZ09 1\t-._\xc3\xa9");
    // The fixed seed makes every run draw the same 20000 pairs, so a failure can be repeated.
    std::mt19937 random (7);
    const auto text = [&]
    {
        juce::String made;

        // The lengths run from 0 to 6, so empty texts are among the pairs too.
        for (auto length = random() % 7; length > 0; --length)
            made += alphabet[(int) (random() % (unsigned) alphabet.length())];

        return made;
    };

    for (int i = 0; i < 20000; ++i)
    {
        const auto a = text(), b = text();
        // ASSERT_EQ stops at the first mismatch and prints that pair, rather than flooding the
        // log.
        ASSERT_EQ (sign (compareNaturally (a, b)), sign (a.compareNatural (b, false)))
            << "'" << a << "' | '" << b << "'";
    }
}
