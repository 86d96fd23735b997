/*
 * Turns a SignatureVerifier::Result into a text report that begins with the package name and its
 * status. Only a trusted result goes on to list the certificate chain. Each certificate gets its
 * common name, its expiry and its SHA-256 fingerprint as hexadecimal bytes, with separator lines
 * between certificates.
 */
#include "SignatureReport.h"

#include <cstdio>

namespace pkgtools
{

std::string SignatureReport::separator()
{
    return std::string (72, '-');
}

std::string SignatureReport::format (const std::string& displayName, const SignatureVerifier::Result& result)
{
    std::string text = "Package \"" + displayName + "\":\n";

    // The two failing statuses return at once, so their reports hold only the name and status
    // lines.
    switch (result.status)
    {
        case SignatureVerifier::Status::noSignature:
            return text + "   Status: no signature\n";

        case SignatureVerifier::Status::invalid:
            return text + "   Status: signature invalid\n";

        case SignatureVerifier::Status::trusted:
            break;
    }

    text += "   Status: signed by a developer certificate trusted by this system\n"
            "   Notarization: not supported on this platform\n"
            "   Certificate Chain:\n";

    for (std::size_t i = 0; i < result.chain.size(); ++i)
    {
        const auto& cert = result.chain[i];

        // The separator goes between certificates, never before the first.
        if (i > 0)
            text += "       " + separator() + "\n";

        text += "    " + std::to_string (i + 1) + ". " + cert.commonName + "\n";
        text += "       Expires: " + cert.expires + "\n";
        text += "       SHA256 Fingerprint:\n";

        // Prints 16 bytes per line, so a 32-byte digest takes two lines. An empty digest prints
        // none.
        for (std::size_t b = 0; b < cert.sha256.size(); b += 16)
        {
            std::string line = "          ";

            for (std::size_t k = b; k < b + 16 && k < cert.sha256.size(); ++k)
            {
                // Room for a space, two hex digits and the terminator.
                char hex[4];
                std::snprintf (hex, sizeof (hex), " %02X", cert.sha256[k]);
                line += hex;
            }

            text += line + "\n";
        }
    }

    return text;
}

} // namespace pkgtools
