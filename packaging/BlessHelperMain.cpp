// tarvex-bless-helper
//
// The Debian package's privileged program: polkit's action com.tarvex.tarvexhelper.install lets
// pkexec run it as root, and the package's postinst runs it on every install and upgrade. It
// installs the helper, its two package tools and the trust file that the package put in
// /usr/lib/tarvex-software-manager into /usr/local/libexec/tarvex and /etc/tarvex, writes the
// helper's systemd units, and restarts the helper (through /usr/bin/systemctl where systemd runs,
// otherwise by stopping the root helper that serves the socket and starting the new one).
//
// It takes no arguments and reads nothing of its caller's environment: whoever runs it can only
// have the package's own files installed.

#include "platform/HelperBlessing.h"

#include <cstdlib>
#include <iostream>

#include <sys/stat.h>
#include <unistd.h>

int main (int argc, char**)
{
    if (argc != 1)
    {
        std::cerr << "usage: tarvex-bless-helper (no arguments: it installs the helper that this package holds)\n";
        return 2;
    }

    if (::geteuid() != 0)
    {
        std::cerr << "tarvex-bless-helper: must run as root\n";
        return 1;
    }

    // The real system, whoever started us with whatever environment.
    (void) ::unsetenv ("TARVEX_SYSTEM_ROOT");
    (void) ::umask (022);

    const auto outcome = platform::HelperBlessing::blessFromPackage ("com.tarvex.tarvexhelper");

    if (outcome.removalNote.isNotEmpty())
        std::cout << "removal: " << outcome.removalNote << "\n";

    if (outcome.installResult.failed())
    {
        std::cout << outcome.installResult.getErrorMessage() << "\n";
        return 3;
    }

    return 0;
}
