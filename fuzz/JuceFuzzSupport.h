#pragma once

#include <JuceHeader.h>

#include <cstddef>
#include <cstdint>

/** What the fuzz targets over the application's readers share. */
namespace fuzzsupport
{
/** Sets the process up once: HOME and the XDG folders point at a private folder in memory
    (removed at exit), the log lines are dropped, and JUCE's message manager exists so that a
    reader may post its hand-back (which is never delivered).
*/
void initialise();

/** The fuzzer's bytes as text, read as a downloaded body is: UTF-8, or UTF-16 with its mark. */
juce::String textFrom (const std::uint8_t* data, std::size_t size);

/** The private home folder. */
juce::File home();

/** Replaces `file` with the fuzzer's bytes. */
void writeBytes (const juce::File& file, const std::uint8_t* data, std::size_t size);
} // namespace fuzzsupport
