#pragma once

#include <juce_core/juce_core.h>

namespace downloader
{
/** A dotted version number: major, minor and patch, each -1 when unknown. A plain value. */
class VersionNumber
{
public:
    VersionNumber() = default;
    VersionNumber (int majorPart, int minorPart, int patchPart)
        : major (majorPart), minor (minorPart), patch (patchPart)
    {
    }

    /** Parses dotted text: "1.2" is 1.2.0, "1.2.3.4" is 1.2.3, "x1.2" is 0.2.0, "" is unknown. */
    explicit VersionNumber (juce::StringRef text) { *this = text; }
    VersionNumber& operator= (juce::StringRef text);

    /** True when every part is 0 or more. */
    bool isValid() const { return major >= 0 && minor >= 0 && patch >= 0; }

    /** "2.10.0", or "Unknown version" when any part is negative. */
    juce::String toString() const;

    bool operator<(const VersionNumber& other) const;
    bool operator>= (const VersionNumber& other) const { return !(*this < other); }
    bool operator== (const VersionNumber& other) const;
    bool operator!= (const VersionNumber& other) const { return !(*this == other); }

    int major = -1, minor = -1, patch = -1;
};
} // namespace downloader
