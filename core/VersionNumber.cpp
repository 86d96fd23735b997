#include "core/VersionNumber.h"

#include <limits>
#include <tuple>

namespace downloader
{
namespace
{
    /** Optional leading white space and sign, then decimal digits up to the first other character;
        no digits gives 0. Values beyond 32 bits stop at the largest one.
    */
    int leadingInteger (juce::String::CharPointerType text)
    {
        text.incrementToEndOfWhitespace();
        bool negative = false;

        if (*text == '-' || *text == '+')
            negative = text.getAndAdvance() == '-';

        juce::int64 value = 0;

        while (juce::CharacterFunctions::isDigit (*text))
        {
            value = juce::jmin (value * 10 + (text.getAndAdvance() - '0'),
                                (juce::int64) std::numeric_limits<int>::max() + 1);
        }

        if (negative)
            value = -value;

        return (int) juce::jlimit ((juce::int64) std::numeric_limits<int>::min(),
                                   (juce::int64) std::numeric_limits<int>::max(), value);
    }
} // namespace

VersionNumber& VersionNumber::operator= (juce::StringRef text)
{
    if (text.isEmpty())
    {
        major = minor = patch = -1;
        return *this;
    }

    major = minor = patch = 0;
    int* parts[] = { &major, &minor, &patch };
    auto piece = text.text;

    for (auto* part : parts)
    {
        *part = leadingInteger (piece);

        // Move to the character after the next dot; without one, the remaining parts stay 0.
        while (!piece.isEmpty() && *piece != '.')
            ++piece;

        if (piece.isEmpty())
            break;

        ++piece;
    }

    return *this;
}

juce::String VersionNumber::toString() const
{
    if (!isValid())
        return "Unknown version";

    return juce::String (major) + "." + juce::String (minor) + "." + juce::String (patch);
}

bool VersionNumber::operator<(const VersionNumber& other) const
{
    return std::tie (major, minor, patch) < std::tie (other.major, other.minor, other.patch);
}

bool VersionNumber::operator== (const VersionNumber& other) const
{
    return std::tie (major, minor, patch) == std::tie (other.major, other.minor, other.patch);
}
} // namespace downloader
