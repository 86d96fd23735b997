// tarvex-installer -target FOLDER -pkg PACKAGE [--trust FILE]
//
// Verifies the package's signature once more, then installs its payload under FOLDER, all or
// nothing. Exits 0 on success; otherwise prints why on stderr and exits 1 (2 on a usage error).

#include <iostream>
#include <string>

#include "PackageFile.h"
#include "PayloadExtractor.h"
#include "SignatureVerifier.h"
#include "ToolLocation.h"

using namespace pkgtools;

int main (int argc, char** argv)
{
    std::string target, package, trust;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];

        if (arg == "-target")
            target = argv[i + 1];
        else if (arg == "-pkg")
            package = argv[i + 1];
        else if (arg == "--trust")
            trust = argv[i + 1];
        else
            target.clear(), package.clear(), i = argc;
    }

    if (target.empty() || package.empty() || argc % 2 == 0)
    {
        std::cerr << "usage: tarvex-installer -target FOLDER -pkg PACKAGE [--trust FILE]\n";
        return 2;
    }

    if (trust.empty())
        trust = ToolLocation::defaultTrustFile();

    const auto name = ToolLocation::fileName (package);
    std::cout << "installer: Package name is " << name << "\n"
              << "installer: Installing at base path " << target << "\n"
              << std::flush;

    const PackageFile file (package);
    const auto verification = SignatureVerifier (trust).verify (file);

    if (verification.status != SignatureVerifier::Status::trusted)
    {
        std::cerr << "installer: Error - the package's signature is not trusted ("
                  << (verification.detail.empty() ? std::string ("unknown reason") : verification.detail) << ")\n";
        return 1;
    }

    std::string error;

    if (!PayloadExtractor (target).extract (file, error))
    {
        std::cerr << "installer: Error - the install failed, nothing was installed (" << error << ")\n";
        return 1;
    }

    std::cout << "installer: The install was successful.\n";
    return 0;
}
