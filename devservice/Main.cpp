// tarvex-devservice: serves the simulated vendor web service from a data folder until
// it receives SIGINT or SIGTERM.

#include "DevService.h"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <pthread.h>

namespace
{
// Printed for any bad command line; 2 is the process exit status.
int usage()
{
    std::cerr << "usage: tarvex-devservice --port N --data DIR [--packages DIR] [--base-path PATH]\n"
                 "  --port N          port on 127.0.0.1 (0: any free port)\n"
                 "  --data DIR        the fixtures (for example devservice/demo-data)\n"
                 "  --packages DIR    installer packages (default: the data folder's \"packages\",\n"
                 "                    else the build tree's demo-packages)\n"
                 "  --base-path PATH  path of the service requests (default: the data folder's, \"/keld/\")\n";
    return 2;
}

// Digits only and at most five of them, so atoi cannot overflow; "99999" passes the length test
// but fails the range check, and "0" asks for any free port.
bool parsePort (const std::string& text, int& port)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of ("0123456789") != std::string::npos)
        return false;

    port = std::atoi (text.c_str());
    return port <= 65535;
}
} // namespace

int main (int argc, char** argv)
{
    devservice::DevService::Options options;
    bool portGiven = false;

    // Every option takes a value, so an option in last place, or an unknown one, ends in usage.
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];

        if (i + 1 >= argc)
            return usage();

        const std::string value = argv[++i];

        if (argument == "--port")
        {
            if (!parsePort (value, options.port))
                return usage();

            portGiven = true;
        }
        else if (argument == "--data")
            options.dataFolder = value;
        else if (argument == "--packages")
            options.packagesFolder = value;
        else if (argument == "--base-path")
            options.basePath = value;
        else
            return usage();
    }

    // --port is required even for 0, and --data is required too.
    if (!portGiven || options.dataFolder.empty())
        return usage();

    // Without --packages and without a packages folder among the fixtures, serve the
    // packages that scripts/make-demo-packages wrote into this build tree, if any.
    if (options.packagesFolder.empty() && !std::filesystem::is_directory (options.dataFolder + "/packages"))
    {
        std::error_code failure;
        // Resolves the running executable through /proc/self/exe and looks two folders up:
        // /build/bin/tarvex-devservice leads to /build/demo-packages. On any failure
        // packagesFolder stays empty and DevService chooses its default.
        const auto self = std::filesystem::read_symlink ("/proc/self/exe", failure);
        const auto built = self.parent_path().parent_path() / "demo-packages";

        if (!failure && std::filesystem::is_directory (built, failure))
            options.packagesFolder = built.string();
    }

    // Block the stop signals before any thread starts, so that every thread inherits the
    // mask and the main thread alone receives them through sigwait.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);

    // Constructed only after the mask is set, so the server thread inherits the blocked signals.
    devservice::DevService service (options);
    std::string error;

    if (!service.start (error))
    {
        std::cerr << "tarvex-devservice: " << error << "\n";
        return 1;
    }

    // Read only after a successful start, since the fixtures are loaded there.
    const auto& demo = service.getDemoAccount();
    std::cout << "tarvex-devservice listening on " << service.getOrigin() << "\n"
              << "  service base URL: " << service.getBaseUrl() << "  (application: --url=" << service.getBaseUrl()
              << " --site=" << service.getOrigin() << ")\n"
              << "  demo account: e-mail " << demo.email << "  password " << demo.password << "\n";

    for (const auto& account : service.getFixtures().accounts)
        if (account.betaTester)
            std::cout << "  beta tester account: e-mail " << account.email << "  password " << account.password << "\n";

    std::cout << "  packages: " << service.getPackagesFolder() << "\n";
    std::cout << "  control: " << service.getOrigin() << "/_control/failures, " << service.getOrigin()
              << "/_control/log\n"
              << std::flush;

    int received = 0;
    // Blocks until SIGINT or SIGTERM arrives; which one it was is not used.
    sigwait (&stopSignals, &received);

    std::cout << "tarvex-devservice stopping\n";
    // Waits for the server thread before exiting; the destructor would also stop it.
    service.stop();
    return 0;
}
