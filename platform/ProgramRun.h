#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Runs a program to its end and reads what it writes to its standard output.

    The program is spawned, not forked from this process (whose other threads may hold locks a
    forked copy would never see released), and its output pipe is closed in every other program
    this process starts meanwhile, so that a long-lived program started by another thread at the
    same moment cannot keep the pipe open and the read waiting after the program has ended.
    Callable from any thread; blocks until the program ends.
*/
struct ProgramRun
{
    struct Outcome
    {
        bool started = false;
        int exitCode = -1; /**< -1 when it did not end normally */
        juce::String output;
        juce::String errors; /**< standard error, when it was asked for */
    };

    enum class StandardError
    {
        discard, /**< to /dev/null */
        keep     /**< read into `Outcome::errors`, beside the output */
    };

    /** Runs `command` (its first element the program's absolute path) with this process's
        environment, or with `environment` alone ("NAME=value" each) when one is given.
    */
    static Outcome run (const juce::StringArray& command, const juce::StringArray* environment = nullptr,
                        StandardError standardError = StandardError::discard);
};
} // namespace platform
