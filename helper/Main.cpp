// com.tarvex.tarvexhelper [--root DIR] [--idle-timeout SECONDS] [--copy-timeout SECONDS] [--max-package-mib MIB]
// com.tarvex.tarvexhelper --install-for-user PACKAGE --home DIR [--trust FILE]
//
// The privileged helper: a root service on a Unix socket that installs signed packages, keeps a
// receipt of what each product's install put in place and removes a product by it, and repairs
// the ownership of a user's support files. --root prefixes its socket, tools, package
// folder and install target (tests and the demo run it inside a folder). --idle-timeout SECONDS
// shortens the idle deadline of a connection (and of a socket-activated helper), --copy-timeout
// the time a client's package may take to copy, and --max-package-mib sets the largest package it
// copies; all three are for tests.
//
// Started by systemd with a socket (socket activation), it serves that socket and exits when no
// client has come for the idle deadline; started any other way it makes its socket and stays.
//
// --install-for-user serves no socket: run as the user by the application, it checks the
// package's signature with the package tools beside this program and the trust file beside it
// (or FILE), installs the payload into the user's install folders below DIR, prints the reply
// line (as an install request gets it) and exits 0 on success, 1 otherwise.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include <climits>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HelperConfig.h"
#include "HelperService.h"
#include "PackageCopy.h"
#include "ReceiptStore.h"
#include "ServiceDelegate.h"
#include "SystemLog.h"

using namespace tarvexhelper;

namespace
{
int usage()
{
    std::cerr << "usage: com.tarvex.tarvexhelper [--root DIR] [--idle-timeout SECONDS] [--copy-timeout SECONDS] "
                 "[--max-package-mib MIB]\n"
                 "       com.tarvex.tarvexhelper --install-for-user PACKAGE --home DIR [--trust FILE]\n";
    return 2;
}

/** The folder this program runs from. */
std::string ownFolder()
{
    char path[PATH_MAX];
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);

    if (length <= 0)
        return {};

    const std::string program (path, (std::size_t) length);
    return program.substr (0, program.rfind ('/'));
}

int installForUser (int argc, char** argv)
{
    std::string package, home, trust;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];

        if (arg == "--install-for-user")
            package = argv[i + 1];
        else if (arg == "--home")
            home = argv[i + 1];
        else if (arg == "--trust")
            trust = argv[i + 1];
        else
            return usage();
    }

    HelperConfig config;
    config.toolFolder = ownFolder();

    if (argc % 2 == 0 || package.empty() || home.empty() || config.toolFolder.empty())
        return usage();

    if (trust.empty())
        trust = config.toolFolder + "/installer-trust.pem";

    (void) ::umask (022);
    const auto reply = HelperService::installForUser (config, package, home, trust);
    std::cout << reply << std::endl;
    return reply.rfind ("0;", 0) == 0 ? 0 : 1;
}

/** Waits for a stop signal, removes the socket (unless systemd owns it) and ends the process. */
void stopOnSignal (sigset_t signals, std::string socketPath)
{
    int received = 0;

    while (::sigwait (&signals, &received) != 0)
    {
    }

    if (!socketPath.empty())
        (void) ::unlink (socketPath.c_str());

    SystemLog::write ("stopped by signal " + std::to_string (received));
    ::_exit (0);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc > 1 && std::string (argv[1]) == "--install-for-user")
        return installForUser (argc, argv);

    HelperConfig config;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--root" && i + 1 < argc)
        {
            char resolved[PATH_MAX];

            if (::realpath (argv[++i], resolved) == nullptr)
            {
                std::cerr << "com.tarvex.tarvexhelper: no such folder: " << argv[i] << "\n";
                return 1;
            }

            config.root = std::string (resolved) == "/" ? std::string() : std::string (resolved);
        }
        else if (arg == "--idle-timeout" && i + 1 < argc)
        {
            config.idleTimeoutSeconds = std::atoi (argv[++i]);

            if (config.idleTimeoutSeconds <= 0)
                return usage();
        }
        else if (arg == "--copy-timeout" && i + 1 < argc)
        {
            config.copyTimeoutSeconds = std::atoi (argv[++i]);

            if (config.copyTimeoutSeconds <= 0)
                return usage();
        }
        else if (arg == "--max-package-mib" && i + 1 < argc)
        {
            const auto mib = std::atoll (argv[++i]);

            if (mib <= 0)
                return usage();

            config.maxPackageBytes = (unsigned long long) mib << 20;
        }
        else
        {
            return usage();
        }
    }

    (void) ::umask (022);
    std::signal (SIGPIPE, SIG_IGN);

    // One thread takes the stop signals; every other thread, made later, has them blocked.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGTERM);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGHUP);
    ::pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // Each connection holds one descriptor; allow as many as the system lets us.
    rlimit files {};

    if (::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max)
    {
        files.rlim_cur = files.rlim_max;
        (void) ::setrlimit (RLIMIT_NOFILE, &files);
    }

    SystemLog::open();
    ServiceDelegate delegate (config);

    std::string error;

    // What a run that ended abruptly left behind goes before any client is served.
    const bool prepared = PackageCopy::prepareFolder (config.packageFolder(), error) &&
                          ReceiptStore::prepareFolder (config.receiptFolder(), error);

    if (prepared)
        HelperService::removeLeftovers (config);

    if (!prepared || !delegate.listen (error))
    {
        SystemLog::write (error);
        std::cerr << "com.tarvex.tarvexhelper: " << error << "\n";
        return 1;
    }

    std::thread (stopOnSignal, stopSignals, delegate.isSocketActivated() ? std::string() : config.socketPath())
        .detach();
    return delegate.run() ? 0 : 1;
}
