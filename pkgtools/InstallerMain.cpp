// tarvex-installer -target FOLDER -pkg PACKAGE [--trust FILE] [--payload-sha256 HEX]
//                  [--vendor-folder NAME]... [--folders system|user]
//
// Verifies the package's signature once more, then installs its payload under FOLDER, all or
// nothing. Exits 0 on success; otherwise prints why on stderr and exits 1 (2 on a usage error).
//
// --vendor-folder names a folder of the signer's own in the shared data folder, the only place
// there the payload may write (given by whoever judged the signer; without it, nothing). With
// --folders user, FOLDER is a home folder and the payload goes into the user's install folders.
//
// --payload-sha256 gives the payload's digest, computed by the helper while it copied the package
// into its private folder: the signature is then checked against it instead of reading the
// payload once more. Run by hand without it, the installer reads and checks the payload itself.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "PackageFile.h"
#include "PayloadExtractor.h"
#include "PayloadRules.h"
#include "SignatureVerifier.h"
#include "ToolLocation.h"
#include "Utf8Locale.h"

using namespace pkgtools;

int main (int argc, char** argv)
{
    std::string target, package, trust;
    std::optional<std::string> digestText;
    PayloadExtractor::Options options;
    bool usage = false;

    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string arg = argv[i];

        if (arg == "-target")
            target = argv[i + 1];
        else if (arg == "-pkg")
            package = argv[i + 1];
        else if (arg == "--trust")
            trust = argv[i + 1];
        else if (arg == "--payload-sha256")
            digestText = argv[i + 1];
        else if (arg == "--vendor-folder" && PayloadRules::isPlainName (argv[i + 1]))
            options.vendorFolders.push_back (argv[i + 1]);
        else if (arg == "--folders" && (std::string (argv[i + 1]) == "system" || std::string (argv[i + 1]) == "user"))
            options.forUser = std::string (argv[i + 1]) == "user";
        else
            usage = true;
    }

    const auto digest = digestText.has_value() ? SignatureVerifier::parseSha256 (*digestText)
                                               : std::optional<SignatureVerifier::Sha256>();

    if (usage || target.empty() || package.empty() || argc % 2 == 0 || (digestText.has_value() && !digest.has_value()))
    {
        std::cerr << "usage: tarvex-installer -target FOLDER -pkg PACKAGE [--trust FILE] [--payload-sha256 HEX] "
                     "[--vendor-folder NAME]... [--folders system|user]\n";
        return 2;
    }

    std::string localeError;

    if (!Utf8Locale::use (localeError))
    {
        std::cerr << "installer: Error - " << localeError << "\n";
        return 1;
    }

    // Installed files are never writable by the group or others, whatever the payload says.
    (void) ::umask (022);

    if (trust.empty())
        trust = ToolLocation::defaultTrustFile();

    const auto name = ToolLocation::fileName (package);
    std::cout << "installer: Package name is " << name << "\n"
              << "installer: Installing at base path " << target << "\n"
              << std::flush;

    const PackageFile file (package);
    const auto verification = SignatureVerifier (trust).verify (file, digest);

    if (verification.status != SignatureVerifier::Status::trusted)
    {
        std::cerr << "installer: Error - the package's signature is not trusted ("
                  << (verification.detail.empty() ? std::string ("unknown reason") : verification.detail) << ")\n";
        return 1;
    }

    std::string error;

    if (!PayloadExtractor (target, options).extract (file, error))
    {
        std::cerr << "installer: Error - the install failed, nothing was installed (" << error << ")\n";
        return 1;
    }

    std::cout << "installer: The install was successful.\n";
    return 0;
}
