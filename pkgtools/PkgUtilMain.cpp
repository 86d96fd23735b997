// tarvex-pkgutil --check-signature PACKAGE [--trust FILE] [--payload-sha256 HEX]
//
// Verifies a package's signature against the trust file and prints the report that the helper
// reads. Exits 0 when the signature verifies, 1 otherwise, 2 on a usage error. --payload-sha256
// gives the payload's digest, which the helper computed while it copied the package: the
// signature is checked against it without reading the payload again.

#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "PackageFile.h"
#include "SignatureReport.h"
#include "SignatureVerifier.h"
#include "ToolLocation.h"
#include "Utf8Locale.h"

using namespace pkgtools;

int main (int argc, char** argv)
{
    std::string package, trust;
    std::optional<std::string> digestText;
    bool check = false;
    const char* const usage = "usage: tarvex-pkgutil --check-signature PACKAGE [--trust FILE] [--payload-sha256 HEX]\n";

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
        else if (arg == "--payload-sha256" && i + 1 < argc)
        {
            digestText = argv[++i];
        }
        else
        {
            std::cerr << usage;
            return 2;
        }
    }

    const auto digest = digestText.has_value() ? SignatureVerifier::parseSha256 (*digestText)
                                               : std::optional<SignatureVerifier::Sha256>();

    if (!check || (digestText.has_value() && !digest.has_value()))
    {
        std::cerr << usage;
        return 2;
    }

    std::string localeError;

    if (!Utf8Locale::use (localeError))
    {
        std::cerr << "tarvex-pkgutil: " << localeError << "\n";
        return 1;
    }

    if (trust.empty())
        trust = ToolLocation::defaultTrustFile();

    const PackageFile file (package);

    if (file.getState() == PackageFile::State::unreadable)
    {
        std::cerr << "tarvex-pkgutil: " << file.getError() << "\n";
        return 1;
    }

    const auto result = SignatureVerifier (trust).verify (file, digest);
    std::cout << SignatureReport::format (ToolLocation::fileName (package), result) << std::flush;

    if (result.status != SignatureVerifier::Status::trusted)
    {
        std::cerr << "tarvex-pkgutil: " << result.detail << "\n";
        return 1;
    }

    return 0;
}
