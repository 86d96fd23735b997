/*
 * Compares two strings in natural order: runs of digits compare as numbers, letters compare
 * without regard to case, and white space inside the text acts as a separator. It walks the UTF-8
 * bytes of both strings in step. As soon as either string shows a byte of 0x80 or above, it hands
 * the whole comparison to JUCE's compareNatural. The result is negative, zero or positive.
 */
#include "core/NaturalOrder.h"

namespace downloader
{
namespace
{
    using Byte = unsigned char;

    bool isSpace (Byte c)
    {
        // Blank, tab, line feed, vertical tab, form feed and carriage return.
        return c == ' ' || (c >= 9 && c <= 13);
    }

    bool isDigit (Byte c)
    {
        return c >= '0' && c <= '9';
    }

    bool isLetterOrDigit (Byte c)
    {
        return isDigit (c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    Byte upper (Byte c)
    {
        return c >= 'a' && c <= 'z' ? (Byte) (c - 'a' + 'A') : c;
    }

    /** Two digit runs without leading zeros: the longer is larger, else the first difference. */
    int compareRight (const Byte* s1, const Byte* s2)
    {
        // The length of the run decides before any digit does: for "123" against "99", bias
        // becomes -1, but the second run ends first, so the result is 1.
        for (int bias = 0;; ++s1, ++s2)
        {
            const bool digit1 = isDigit (*s1), digit2 = isDigit (*s2);

            if (!(digit1 || digit2))
                return bias;

            if (!digit1)
                return -1;

            if (!digit2)
                return 1;

            if (*s1 != *s2 && bias == 0)
                bias = *s1 < *s2 ? -1 : 1;
        }
    }

    /** Two digit runs of which one has a leading zero: digit by digit, as fractions. */
    int compareLeft (const Byte* s1, const Byte* s2)
    {
        // The first differing digit decides: "05" against "1" gives -1, and so does "007" against
        // "07".
        for (;; ++s1, ++s2)
        {
            const bool digit1 = isDigit (*s1), digit2 = isDigit (*s2);

            if (!(digit1 || digit2))
                return 0;

            if (!digit1)
                return -1;

            if (!digit2)
                return 1;

            if (*s1 != *s2)
                return *s1 < *s2 ? -1 : 1;
        }
    }
} // namespace

int compareNaturally (const juce::String& a, const juce::String& b)
{
    auto* s1 = reinterpret_cast<const Byte*> (a.toRawUTF8());
    auto* s2 = reinterpret_cast<const Byte*> (b.toRawUTF8());
    // Case-insensitive, and always over both whole strings, not from where the walk stopped.
    const auto byJuce = [&] { return a.compareNatural (b, false); };

    // Only on the first pass is leading white space skipped without deciding anything.
    for (bool firstLoop = true;; firstLoop = false)
    {
        // The same letter or sign in both needs only a look; white space and digits need the
        // steps below.
        if (*s1 == *s2 && *s1 != 0 && *s1 < 0x80 && !isSpace (*s1) && !isDigit (*s1))
        {
            do
            {
                ++s1;
                ++s2;
            } while (*s1 == *s2 && *s1 != 0 && *s1 < 0x80 && !isSpace (*s1) && !isDigit (*s1));

            // Once a common prefix is passed, white space after it can decide the order.
            firstLoop = false;
        }

        if (*s1 >= 0x80 || *s2 >= 0x80)
            return byJuce();

        const bool space1 = isSpace (*s1), space2 = isSpace (*s2);

        // White space against a character that is not white space decides: the string that has
        // ended sorts first, otherwise the one with white space, so "a b" sorts before "ab".
        if (!firstLoop && space1 != space2)
        {
            if (*s1 == 0)
                return -1;

            if (*s2 == 0)
                return 1;

            return space2 ? 1 : -1;
        }

        while (isSpace (*s1))
            ++s1;

        while (isSpace (*s2))
            ++s2;

        // White space outside ASCII may continue a run.
        if (*s1 >= 0x80 || *s2 >= 0x80)
            return byJuce();

        if (isDigit (*s1) && isDigit (*s2))
        {
            // A leading zero in either string makes both runs compare as fractions.
            const auto result = (*s1 == '0' || *s2 == '0') ? compareLeft (s1, s2) : compareRight (s1, s2);

            if (result != 0)
                return result;
        }

        // Both move past the current byte before it is compared, so a later pass starts at the
        // next one.
        auto c1 = *s1++, c2 = *s2++;

        // Upper-casing only differing bytes makes "a" and "A" equal.
        if (c1 != c2)
        {
            c1 = upper (c1);
            c2 = upper (c2);
        }

        if (c1 == c2)
        {
            if (c1 == 0)
                return 0;

            continue;
        }

        const bool alphaNumeric1 = isLetterOrDigit (c1), alphaNumeric2 = isLetterOrDigit (c2);

        // Punctuation, and the end of a string, sort before letters and digits: "ab" sorts before
        // "abc".
        if (alphaNumeric2 && !alphaNumeric1)
            return -1;

        if (alphaNumeric1 && !alphaNumeric2)
            return 1;

        // Otherwise the upper-cased byte value decides, so digits sort before letters.
        return c1 < c2 ? -1 : 1;
    }
}
} // namespace downloader
