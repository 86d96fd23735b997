/*
 * Runs an external program to completion and collects its standard output, and optionally its
 * standard error, as text along with its exit code. The command's first element is the program
 * path, handed straight to posix_spawn with no PATH search; the rest are arguments. Output flows
 * through pipes that the parent drains with poll until both close, and then waitpid reaps the
 * child. Standard input is inherited, and without a given environment the child gets this
 * process's own.
 */
#include "platform/ProgramRun.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

namespace platform
{
namespace
{
    /** Pointers to `strings`, ended by a null pointer, as exec wants them. */
    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        // The pointers borrow each string's buffer, so `strings` must outlive them and must not be
        // resized. The trailing null ends the list.
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

ProgramRun::Outcome ProgramRun::run (const juce::StringArray& command, const juce::StringArray* environment,
                                     StandardError standardError)
{
    Outcome outcome;

    // An empty command returns the default Outcome without starting anything.
    if (command.isEmpty())
        return outcome;

    std::vector<std::string> strings, variables;

    for (auto& argument : command)
        strings.push_back (argument.toStdString());

    if (environment != nullptr)
        for (auto& variable : *environment)
            variables.push_back (variable.toStdString());

    auto arguments = pointersTo (strings);
    // Passed only when an environment was given. An empty array then gives the child no variables
    // at all.
    auto ownEnvironment = pointersTo (variables);
    const bool keepErrors = standardError == StandardError::keep;
    // errorEnds stays {-1, -1} when errors are discarded, and poll skips that entry.
    int outputEnds[2], errorEnds[2] = { -1, -1 };

    // O_CLOEXEC keeps the pipe ends out of the child, except where dup2 installs them as its
    // stdout or stderr.
    if (::pipe2 (outputEnds, O_CLOEXEC) != 0)
        return outcome;

    if (keepErrors && ::pipe2 (errorEnds, O_CLOEXEC) != 0)
    {
        ::close (outputEnds[0]);
        ::close (outputEnds[1]);
        return outcome;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, outputEnds[1], STDOUT_FILENO);

    // Discarded errors go to /dev/null rather than to a pipe that nobody reads.
    if (keepErrors)
        posix_spawn_file_actions_adddup2 (&actions, errorEnds[1], STDERR_FILENO);
    else
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    pid_t child = -1;
    outcome.started = ::posix_spawn (&child, arguments[0], &actions, nullptr, arguments.data(),
                                     environment != nullptr ? ownEnvironment.data() : environ) == 0;
    // The parent drops its write ends at once. If it kept them, read would never see end of file
    // and the loop below would block after the child exits.
    posix_spawn_file_actions_destroy (&actions);
    ::close (outputEnds[1]);

    if (keepErrors)
        ::close (errorEnds[1]);

    if (outcome.started)
    {
        // Both pipes are read as they fill, so that a program writing much to one never waits
        // on the other.
        juce::MemoryOutputStream output, errors;
        pollfd ends[2] = { { outputEnds[0], POLLIN, 0 }, { errorEnds[0], POLLIN, 0 } };
        juce::MemoryOutputStream* targets[2] = { &output, &errors };
        char block[4096];

        while (ends[0].fd >= 0 || ends[1].fd >= 0)
        {
            // There is no timeout: the loop ends only when both pipes reach end of file or a read
            // error.
            if (::poll (ends, 2, -1) < 0)
            {
                if (errno == EINTR)
                    continue;

                break;
            }

            for (int i = 0; i < 2; ++i)
            {
                if (ends[i].fd < 0 || ends[i].revents == 0)
                    continue;

                const auto got = ::read (ends[i].fd, block, sizeof (block));

                // A hang-up shows up as a readable event whose read returns 0.
                if (got > 0)
                    targets[i]->write (block, (size_t) got);
                else if (got == 0 || errno != EINTR)
                    ends[i].fd = -1; // ended (poll skips a negative descriptor)
            }
        }

        int status = 0;

        // Retried when a signal interrupts the wait.
        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }

        // A normal exit yields its status, e.g. exit(3) gives 3; death by a signal gives -1.
        outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        outcome.output = output.toString();
        outcome.errors = errors.toString();
    }

    ::close (outputEnds[0]);

    // The read ends are closed whether or not the spawn succeeded.
    if (keepErrors)
        ::close (errorEnds[0]);

    return outcome;
}
} // namespace platform
