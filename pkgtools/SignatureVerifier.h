#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "PackageFile.h"

namespace pkgtools
{

/** Checks a package's detached CMS signature against a trust file.

    The check is CMS_verify with a store that holds only the trust file's certificates, the
    purpose "any" (signing certificates carry extendedKeyUsage=codeSigning, which the default
    S/MIME purpose refuses) and the current time for every certificate of the chain. The payload
    is streamed, so memory use does not grow with the package.
*/
class SignatureVerifier
{
public:
    enum class Status
    {
        noSignature, ///< no trailer, or no signature in it
        invalid,     ///< a signature that does not verify against the trust file
        trusted      ///< verified, and the chain ends in a trusted certificate
    };

    struct Certificate
    {
        std::string commonName; ///< subject CN, control characters replaced by '?'
        std::string expires;    ///< "2031-01-01 12:00:00 +0000"
        std::vector<unsigned char> sha256;
    };

    struct Result
    {
        Status status = Status::invalid;
        std::vector<Certificate> chain; ///< leaf first; empty unless trusted
        std::string detail;             ///< why it failed, for stderr
    };

    /** Uses the PEM certificates of trustFile as the only trust anchors. */
    explicit SignatureVerifier (std::string trustFile);

    using Sha256 = std::array<unsigned char, 32>;

    /** Verifies the package; reads its whole payload once.

        When payloadDigest is given, the payload is not read: it stands for the SHA-256 of the
        payload, computed by whoever made a private copy of the package, and is compared with the
        digest each signer signed. A signer without signed attributes, or whose digest is not
        SHA-256, makes the check read the payload after all.
    */
    Result verify (const PackageFile& package, const std::optional<Sha256>& payloadDigest = std::nullopt) const;

    /** 64 hexadecimal digits as a digest; nothing when the text is anything else. */
    static std::optional<Sha256> parseSha256 (const std::string& hex);

private:
    std::string trustFile;
};

} // namespace pkgtools
