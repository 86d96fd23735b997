#pragma once

#include <string>
#include <utility>
#include <vector>

#include "TestPki.h"

namespace tarvextest
{

/** One entry of a hand-made tar payload, including the kinds an installer must refuse. */
struct TarEntry
{
    enum class Type
    {
        file,
        folder,
        symlink,
        hardlink,
        fifo,
        characterDevice,
        blockDevice
    };

    std::string path;
    Type type = Type::file;
    std::string content; ///< file data, or the link target
    int mode = 0644;
};

/** Builds payloads and packages in memory. */
class TestPackage
{
public:
    /** A tar archive of the entries, through the named libarchive filter ("none", "gzip", "xz", "zstd"). */
    static std::string makeTar (const std::vector<TarEntry>& entries, const std::string& filter = "none");

    /** payload + signature + trailer */
    static std::string assemble (const std::string& payload, const std::string& signature);

    /** A payload signed by signer (with the chain included) and assembled. */
    static std::string makeSigned (const std::string& payload, const Identity& signer,
                                   const std::vector<Identity>& chain);

    /** The trailer for a signature length. */
    static std::string trailer (unsigned long long signatureLength);

    /** The parts of a package: payload and signature (as the trailer says; no checks). */
    static std::pair<std::string, std::string> split (const std::string& package);

    /** The SHA-256 of data as 64 lower-case hexadecimal digits. */
    static std::string sha256Hex (const std::string& data);
};

} // namespace tarvextest
