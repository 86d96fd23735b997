// Package files as the package tools read them. The first byte picks the reader:
//   even: the rest is a whole package file, checked as the package utility does, and its
//         report read as the helper does;
//   odd:  the rest is a payload, wrapped in a package and installed as the installer does
//         after the signature check; nothing may land outside the target folder.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PackageFile.h"
#include "PayloadExtractor.h"
#include "SignatureReport.h"
#include "SignatureVerifier.h"
#include "fuzz/ScratchFolder.h"

namespace fs = std::filesystem;
using namespace pkgtools;

namespace
{
/** A private folder with a trust file of one self-signed certificate. */
const fs::path& workFolder()
{
    static const fs::path folder = []
    {
        const fs::path made = fuzzsupport::makeScratchFolder ("tarvex-fuzz-pkg");
        const auto command = "openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj '/CN=Fuzz Trust' -keyout '" +
                             (made / "key.pem").string() + "' -out '" + (made / "trust.pem").string() +
                             "' >/dev/null 2>&1";

        if (std::system (command.c_str()) != 0)
            std::abort();

        return made;
    }();

    return folder;
}

void writeFile (const fs::path& path, const std::uint8_t* data, std::size_t size, const std::string& tail = {})
{
    std::ofstream out (path, std::ios::binary | std::ios::trunc);
    out.write (reinterpret_cast<const char*> (data), (std::streamsize) size);
    out << tail;
}

/** Every entry below `path`, as paths relative to it. */
std::vector<std::string> entriesBelow (const fs::path& path)
{
    std::vector<std::string> names;

    for (const auto& entry : fs::recursive_directory_iterator (path))
        names.push_back (fs::relative (entry.path(), path).string());

    std::sort (names.begin(), names.end());
    return names;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;

    const auto& work = workFolder();
    const auto package = work / "input.pkg";

    if (data[0] % 2 == 0)
    {
        writeFile (package, data + 1, size - 1);
        const PackageFile file (package.string());
        const auto result = SignatureVerifier ((work / "trust.pem").string()).verify (file);
        (void) SignatureReport::format ("input.pkg", result);

        if (result.status == SignatureVerifier::Status::trusted)
            std::abort(); // nothing the fuzzer makes can be signed by the trusted key

        return 0;
    }

    // A payload behind a one-byte signature: the installer only extracts after the signature
    // check, which this skips to reach the extraction.
    writeFile (package, data + 1, size - 1, std::string (1, '\x30') + PackageFile::makeTrailer (1));
    const auto target = work / "target";
    fs::create_directory (target);

    const auto before = entriesBelow (work);
    const PackageFile file (package.string());

    if (file.getState() != PackageFile::State::ready)
        std::abort();

    std::string error;
    const bool installed = PayloadExtractor (target.string()).extract (file, error);

    // Whatever the payload, the only place that may change is the target folder, and a failed
    // install leaves it as it was.
    auto after = entriesBelow (work);
    after.erase (std::remove_if (after.begin(), after.end(),
                                 [] (const std::string& name) { return name.rfind ("target/", 0) == 0; }),
                 after.end());

    if (after != before || (!installed && !fs::is_empty (target)))
    {
        fprintf (stderr, "the payload changed files outside the target, or a failed install left files\n");
        std::abort();
    }

    fs::remove_all (target);
    return 0;
}
