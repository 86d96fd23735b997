#include "core/LeadingInteger.h"

namespace downloader
{
int leadingInteger (const juce::String& text)
{
    const auto trimmed = text.trimStart();
    const bool signed_ = trimmed.startsWithChar ('+') || trimmed.startsWithChar ('-');
    const auto digits = signed_ ? trimmed.substring (1) : trimmed;

    if (!juce::CharacterFunctions::isDigit (digits[0]))
        return 0;

    const auto value = digits.getIntValue();
    return trimmed.startsWithChar ('-') ? -value : value;
}
} // namespace downloader
