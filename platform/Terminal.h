#pragma once

#include <juce_core/juce_core.h>

#include <optional>

namespace platform
{
/** The terminal a command-line run may be attached to. Message thread. */
struct Terminal
{
    /** True when standard output is a terminal (progress is then redrawn in place). */
    static bool isOutputTerminal();

    /** Reads one line from standard input, without its line end. On a terminal `prompt` is shown
        on standard error and what is typed is not echoed. Nothing when the input is closed
        before a line could be read.
    */
    static std::optional<juce::String> readSecretLine (const juce::String& prompt);

    /** Lets writes to a closed pipe fail with an error instead of ending the process. */
    static void ignoreBrokenPipes();
};
} // namespace platform
