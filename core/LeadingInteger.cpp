/*
 * Skips white space, notes a sign, requires a digit after it, then reads the digits and applies
 * the sign.
 */
#include "core/LeadingInteger.h"

namespace downloader
{
int leadingInteger (juce::StringRef text)
{
    auto digits = text.text;
    digits.incrementToEndOfWhitespace();
    const bool negative = *digits == '-';

    if (*digits == '+' || *digits == '-')
        ++digits;

    if (!juce::CharacterFunctions::isDigit (*digits))
        return 0;

    const auto value = digits.getIntValue32();
    return negative ? -value : value;
}
} // namespace downloader
