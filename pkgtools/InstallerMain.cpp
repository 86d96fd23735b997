// tarvex-installer -target FOLDER -pkg PACKAGE [--trust FILE] [--payload-sha256 HEX]
//                  [--vendor-folder NAME]... [--folders system|user] [--record FILE]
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
//
// --record FILE writes, after a successful install, what it put in place to FILE, which must not
// exist yet: one record per entry, a letter ("d" a folder it made, "e" a folder that existed and
// received entries, "f" a file, "l" a symbolic link), a blank and the path relative to FOLDER,
// each record ended by a NUL byte. The helper makes its receipts from it.

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "PackageFile.h"
#include "PayloadExtractor.h"
#include "PayloadRules.h"
#include "SignatureVerifier.h"
#include "ToolLocation.h"
#include "UniqueFd.h"
#include "Utf8Locale.h"

using namespace pkgtools;

namespace
{
bool writeRecord (const std::string& path, const std::vector<PayloadExtractor::Placed>& placed, std::string& error)
{
    std::string data;

    for (const auto& entry : placed)
    {
        using Kind = PayloadExtractor::Placed::Kind;
        data += entry.kind == Kind::madeFolder       ? "d "
                : entry.kind == Kind::existingFolder ? "e "
                : entry.kind == Kind::file           ? "f "
                                                     : "l ";
        data += entry.path;
        data.push_back ('\0');
    }

    const UniqueFd file (::open (path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    std::size_t done = 0;

    while (file.isValid() && done < data.size())
    {
        const auto written = ::write (file.get(), data.data() + done, data.size() - done);

        if (written < 0 && errno == EINTR)
            continue;

        if (written <= 0)
            break;

        done += (std::size_t) written;
    }

    if (!file.isValid() || done < data.size() || ::fsync (file.get()) != 0)
    {
        error = std::strerror (errno);
        return false;
    }

    return true;
}
} // namespace

int main (int argc, char** argv)
{
    std::string target, package, trust, record;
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
        else if (arg == "--record")
            record = argv[i + 1];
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
                     "[--vendor-folder NAME]... [--folders system|user] [--record FILE]\n";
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
    PayloadExtractor extractor (target, options);

    if (!extractor.extract (file, error))
    {
        std::cerr << "installer: Error - the install failed, nothing was installed (" << error << ")\n";
        return 1;
    }

    // The payload is in place whatever happens to the record: the install stands, without it.
    if (!record.empty() && !writeRecord (record, extractor.getPlaced(), error))
        std::cerr << "installer: Warning - cannot write the record of what was installed to " << record << ": " << error
                  << "\n";

    std::cout << "installer: The install was successful.\n";
    return 0;
}
