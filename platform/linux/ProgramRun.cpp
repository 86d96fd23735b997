#include "platform/ProgramRun.h"

#include <fcntl.h>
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
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        pointers.push_back (nullptr);
        return pointers;
    }
} // namespace

ProgramRun::Outcome ProgramRun::run (const juce::StringArray& command, const juce::StringArray* environment)
{
    Outcome outcome;

    if (command.isEmpty())
        return outcome;

    std::vector<std::string> strings, variables;

    for (auto& argument : command)
        strings.push_back (argument.toStdString());

    if (environment != nullptr)
        for (auto& variable : *environment)
            variables.push_back (variable.toStdString());

    auto arguments = pointersTo (strings);
    auto ownEnvironment = pointersTo (variables);
    int pipeEnds[2];

    if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
        return outcome;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    outcome.started = ::posix_spawn (&child, arguments[0], &actions, nullptr, arguments.data(),
                                     environment != nullptr ? ownEnvironment.data() : environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    ::close (pipeEnds[1]);

    if (outcome.started)
    {
        juce::MemoryOutputStream output;
        char block[4096];

        for (;;)
        {
            const auto got = ::read (pipeEnds[0], block, sizeof (block));

            if (got > 0)
                output.write (block, (size_t) got);
            else if (got == 0 || errno != EINTR)
                break;
        }

        int status = 0;

        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }

        outcome.exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        outcome.output = output.toString();
    }

    ::close (pipeEnds[0]);
    return outcome;
}
} // namespace platform
