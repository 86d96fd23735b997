/*
 * Runs a program as a child process and collects its standard output, standard error, exit status
 * and peak memory. Both pipes are drained with poll until each reaches end of file, and only then
 * is the child reaped with wait4.
 */
#include "TestProcess.h"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarvextest
{

// execv does no PATH search, so argv[0] must be a full path. A failed exec shows up as exit status
// 127.
ProcessResult runProcess (const std::vector<std::string>& argv)
{
    int outPipe[2], errPipe[2];

    // O_CLOEXEC keeps the pipe ends out of the executed program. The dup2 copies on descriptors 1
    // and 2 do not carry the flag, so only those survive the exec.
    if (::pipe2 (outPipe, O_CLOEXEC) != 0 || ::pipe2 (errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error ("pipe");

    const pid_t pid = ::fork();

    if (pid == 0)
    {
        ::dup2 (outPipe[1], 1);
        ::dup2 (errPipe[1], 2);
        std::vector<char*> args;

        for (const auto& a : argv)
            args.push_back (const_cast<char*> (a.c_str()));

        args.push_back (nullptr);
        ::execv (args[0], args.data());
        ::_exit (127);
    }

    ::close (outPipe[1]);
    ::close (errPipe[1]);

    // The write ends were closed just above, so reads return end of file once the child's copies
    // close.
    ProcessResult result;
    pollfd fds[2] = { { outPipe[0], POLLIN, 0 }, { errPipe[0], POLLIN, 0 } };
    int open = 2;

    // Both pipes are served together, so a child that fills one pipe never blocks while the other
    // is being drained.
    while (open > 0)
    {
        if (::poll (fds, 2, -1) < 0 && errno != EINTR)
            break;

        for (int i = 0; i < 2; ++i)
        {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;

            char buffer[8192];
            const auto got = ::read (fds[i].fd, buffer, sizeof (buffer));

            if (got > 0)
            {
                (i == 0 ? result.out : result.err).append (buffer, (std::size_t) got);
            }
            else
            {
                ::close (fds[i].fd);
                fds[i].fd = -1;
                // A read of 0 (end of file) or an error retires that pipe. A negative fd makes
                // poll ignore the entry, and the loop ends when both are retired.
                --open;
            }
        }
    }

    int status = 0;
    rusage usage {};
    ::wait4 (pid, &status, 0, &usage);
    // A child killed by a signal reports 128 plus the signal number, as a shell does: SIGKILL (9)
    // gives 137.
    result.exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    // On Linux ru_maxrss is measured in kilobytes.
    result.maxResidentKilobytes = usage.ru_maxrss;
    return result;
}

} // namespace tarvextest
