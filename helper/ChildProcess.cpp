/*
 * Runs a tool named by absolute path through posix_spawn, with an empty environment. The tool's
 * stdin reads /dev/null and its stdout, and stderr when asked, go into a pipe. The parent reads
 * the pipe to end-of-file and then reaps the child. Outcome records whether the tool started, its
 * output, its exit status, or the setup error that stopped it.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "UniqueFd.h"

namespace tarvexhelper
{

namespace
{
    struct SpawnSetup
    {
        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attributes;

        SpawnSetup()
        {
            posix_spawn_file_actions_init (&actions);
            posix_spawnattr_init (&attributes);
        }

        ~SpawnSetup()
        {
            posix_spawn_file_actions_destroy (&actions);
            posix_spawnattr_destroy (&attributes);
        }
    };
} // namespace

ChildProcess::Outcome ChildProcess::run (const std::vector<std::string>& arguments, bool mergeStandardError)
{
    Outcome outcome;

    // posix_spawn does no PATH search, so a relative name would resolve against the current
    // folder.
    if (arguments.empty() || arguments.front().empty() || arguments.front().front() != '/')
    {
        outcome.error = "a tool must be named by its absolute path";
        return outcome;
    }

    int fds[2];

    // O_CLOEXEC keeps both pipe ends out of the child. dup2 clears that flag on the copies, so the
    // child keeps only descriptors 1 (and 2).
    if (::pipe2 (fds, O_CLOEXEC) != 0)
    {
        outcome.error = std::string ("pipe: ") + std::strerror (errno);
        return outcome;
    }

    UniqueFd readEnd (fds[0]), writeEnd (fds[1]);

    SpawnSetup setup;
    // With stdin on /dev/null, a tool that reads input sees end-of-file at once rather than
    // waiting.
    posix_spawn_file_actions_addopen (&setup.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2 (&setup.actions, writeEnd.get(), 1);

    if (mergeStandardError)
        posix_spawn_file_actions_adddup2 (&setup.actions, writeEnd.get(), 2);

    // The helper ignores SIGPIPE and blocks its shutdown signals; the tool gets the defaults.
    sigset_t none, defaults;
    sigemptyset (&none);
    sigemptyset (&defaults);
    sigaddset (&defaults, SIGPIPE);
    // An empty mask and default SIGPIPE handling undo what the tool would otherwise inherit from
    // the helper.
    posix_spawnattr_setsigmask (&setup.attributes, &none);
    posix_spawnattr_setsigdefault (&setup.attributes, &defaults);
    posix_spawnattr_setflags (&setup.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;

    for (const auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);
    char* emptyEnvironment[] = { nullptr };

    pid_t pid = -1;
    const int spawnError =
        ::posix_spawn (&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), emptyEnvironment);

    // The parent's write end must be closed before reading; while it stays open, read never sees
    // end-of-file.
    writeEnd.reset();

    if (spawnError != 0)
    {
        outcome.error = "cannot run " + arguments.front() + ": " + std::strerror (spawnError);
        return outcome;
    }

    outcome.started = true;
    char buffer[65536];

    for (;;)
    {
        const auto got = ::read (readEnd.get(), buffer, sizeof (buffer));

        // A read interrupted by a signal is retried; end-of-file (0) or any other error ends the
        // loop.
        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
            break;

        outcome.output.append (buffer, (std::size_t) got);
    }

    int status = 0;

    // A waitpid failure other than EINTR leaves the status unknown, and 127 is reported.
    while (::waitpid (pid, &status, 0) < 0)
    {
        if (errno != EINTR)
        {
            outcome.exitStatus = 127;
            return outcome;
        }
    }

    // A child killed by a signal maps to 128 plus the signal number, as shells report it: SIGKILL
    // (9) gives 137.
    outcome.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    return outcome;
}

} // namespace tarvexhelper
