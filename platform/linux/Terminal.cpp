/*
 * Small terminal helpers: one tells whether standard output is a terminal, one ignores SIGPIPE,
 * and one reads a password from standard input with echo turned off when that input is a terminal.
 */
#include "platform/Terminal.h"

#include <csignal>
#include <cstdio>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace platform
{
bool Terminal::isOutputTerminal()
{
    return ::isatty (STDOUT_FILENO) == 1;
}

// Afterwards a write to a closed pipe fails with EPIPE instead of ending the process.
void Terminal::ignoreBrokenPipes()
{
    ::signal (SIGPIPE, SIG_IGN);
}

std::optional<juce::String> Terminal::readSecretLine (const juce::String& prompt)
{
    termios saved {};
    // When stdin is not a terminal, e.g. piped input, no prompt is shown and the terminal settings
    // are left alone.
    const bool onTerminal = ::isatty (STDIN_FILENO) == 1 && ::tcgetattr (STDIN_FILENO, &saved) == 0;

    if (onTerminal)
    {
        // The prompt goes to standard error, so standard output carries only the program's
        // results.
        std::fputs (prompt.toRawUTF8(), stderr);
        std::fflush (stderr);

        // TCSAFLUSH discards typed-ahead input before echo is switched off.
        auto quiet = saved;
        quiet.c_lflag &= ~(tcflag_t) ECHO;
        (void) ::tcsetattr (STDIN_FILENO, TCSAFLUSH, &quiet);
    }

    std::string line;
    bool gotLine = false;

    for (;;)
    {
        char c = 0;
        // Reads one byte at a time, so nothing after the newline is taken from stdin.
        const auto n = ::read (STDIN_FILENO, &c, 1);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            break;

        if (c == '\n')
        {
            gotLine = true;
            break;
        }

        // A password is short; a longer line is not one.
        if (line.size() < 4096)
            line.push_back (c);
    }

    if (onTerminal)
    {
        (void) ::tcsetattr (STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed, so a newline is printed in its place.
        std::fputs ("\n", stderr);
    }

    // End of input with nothing read gives nullopt. A last line without a newline is still
    // returned.
    if (!gotLine && line.empty())
        return std::nullopt;

    // Example: "abc\r" from a CRLF source becomes "abc".
    if (!line.empty() && line.back() == '\r')
        line.pop_back();

    return juce::String::fromUTF8 (line.data(), (int) line.size());
}
} // namespace platform
