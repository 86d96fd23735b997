// tarvex-pkgutil --check-signature PACKAGE [--trust FILE]
//
// Verifies a package's signature against the trust file and prints the report that the helper
// reads. Exits 0 when the signature verifies, 1 otherwise, 2 on a usage error.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "PackageFile.h"
#include "SignatureReport.h"
#include "SignatureVerifier.h"
#include "ToolLocation.h"

using namespace pkgtools;

int main (int argc, char** argv)
{
    std::string package, trust;
    bool check = false;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];

        if (arg == "--check-signature" && i + 1 < argc)
        {
            check = true;
            package = argv[++i];
        }
        else if (arg == "--trust" && i + 1 < argc)
        {
            trust = argv[++i];
        }
        else
        {
            std::cerr << "usage: tarvex-pkgutil --check-signature PACKAGE [--trust FILE]\n";
            return 2;
        }
    }

    if (!check)
    {
        std::cerr << "usage: tarvex-pkgutil --check-signature PACKAGE [--trust FILE]\n";
        return 2;
    }

    if (trust.empty())
        trust = ToolLocation::defaultTrustFile();

    const PackageFile file (package);

    if (file.getState() == PackageFile::State::unreadable)
    {
        std::cerr << "tarvex-pkgutil: " << file.getError() << "\n";
        return 1;
    }

    const auto result = SignatureVerifier (trust).verify (file);
    std::cout << SignatureReport::format (ToolLocation::fileName (package), result) << std::flush;

    if (result.status != SignatureVerifier::Status::trusted)
    {
        std::cerr << "tarvex-pkgutil: " << result.detail << "\n";
        return 1;
    }

    return 0;
}
