// tarvex-pkgbuild --root FOLDER --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] --out X.pkg
//
// Makes a signed package from the contents of FOLDER.

#include <iostream>
#include <string>

#include "PackageBuilder.h"
#include "Utf8Locale.h"

using namespace pkgtools;

int main (int argc, char** argv)
{
    PackageBuilder::Options options;

    // Every flag takes a value, and a repeated flag keeps its last value. An unknown argument, or
    // a flag with nothing after it, clears rootFolder, so the check below prints the usage.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        std::string* value = arg == "--root"    ? &options.rootFolder
                             : arg == "--cert"  ? &options.certificateFile
                             : arg == "--key"   ? &options.keyFile
                             : arg == "--chain" ? &options.chainFile
                             : arg == "--out"   ? &options.outputFile
                                                : nullptr;

        if (value == nullptr || i + 1 >= argc)
        {
            options.rootFolder.clear();
            break;
        }

        *value = argv[++i];
    }

    // --chain is the only optional flag.
    if (options.rootFolder.empty() || options.certificateFile.empty() || options.keyFile.empty() ||
        options.outputFile.empty())
    {
        std::cerr
            << "usage: tarvex-pkgbuild --root FOLDER --cert CERT.pem --key KEY.pem [--chain CHAIN.pem] --out X.pkg\n";
        return 2;
    }

    std::string error;

    // The locale is set up before the build starts, and a failure exits with 1.
    if (!Utf8Locale::use (error))
    {
        std::cerr << "tarvex-pkgbuild: " << error << "\n";
        return 1;
    }

    // Exit codes are 2 for usage, 1 for a failed build, and 0 for success.
    if (!PackageBuilder (options).build (error))
    {
        std::cerr << "tarvex-pkgbuild: " << error << "\n";
        return 1;
    }

    return 0;
}
