#pragma once

#include <string>

#include "SignatureVerifier.h"

namespace pkgtools
{

/** Writes a verification result in the layout of the macOS "pkgutil --check-signature" report,
    which the helper reads line by line. The certificate chain appears only when the signature
    verified.
*/
class SignatureReport
{
public:
    /** The report for a package shown under displayName (its file name). */
    static std::string format (const std::string& displayName, const SignatureVerifier::Result& result);

    /** The separator printed between the certificates of the chain: 72 hyphens. */
    static std::string separator();
};

} // namespace pkgtools
