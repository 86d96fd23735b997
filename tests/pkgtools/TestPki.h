#pragma once

#include <memory>
#include <string>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

namespace tarvextest
{

/** A certificate with its private key, made at test time. */
struct Identity
{
    std::shared_ptr<X509> certificate;
    std::shared_ptr<EVP_PKEY> key;
};

/** When a test certificate is valid, in days from now. */
struct CertificateValidity
{
    long fromDays = -1; ///< notBefore
    long toDays = 365;  ///< notAfter
};

/** Makes certificate authorities and signing certificates with chosen names and validity,
    for packages that are good, expired, foreign or self-signed.
*/
class TestPki
{
public:
    using Validity = CertificateValidity;

    /** A self-signed certificate authority. */
    static Identity makeRoot (const std::string& commonName, Validity validity = {});

    /** A certificate issued by issuer: an intermediate authority, or a code-signing leaf. */
    static Identity issue (const Identity& issuer, const std::string& commonName, bool isAuthority,
                           Validity validity = {});

    /** A self-signed code-signing leaf (not an authority). */
    static Identity makeSelfSignedLeaf (const std::string& commonName);

    static std::string toPem (const std::vector<Identity>& certificates);
    static std::string keyToPem (const Identity& identity);

    /** The SHA-256 fingerprint in the report's form: upper-case hex pairs joined with blanks. */
    static std::string fingerprint (const Identity& identity);

    /** A detached DER CMS signature over payload. embedContent makes a non-detached one. */
    static std::string sign (const std::string& payload, const Identity& signer, const std::vector<Identity>& chain,
                             bool embedContent = false);
};

/** "Developer ID Installer: <company> (<team>)". */
std::string installerName (const std::string& company, const std::string& team = "AB12CD34EF");

/** A complete test signing set: root, intermediate and an accepted leaf. */
struct SigningSet
{
    Identity root = TestPki::makeRoot ("Tarvex Test Root CA");
    Identity intermediate = TestPki::issue (root, "Tarvex Test Intermediate CA", true);
    Identity leaf = TestPki::issue (intermediate, installerName ("Tarvex Software Ltd"), false);

    /** Leaf issued by the intermediate for another name, with chosen validity. */
    Identity leafFor (const std::string& commonName, TestPki::Validity validity = {}) const
    {
        return TestPki::issue (intermediate, commonName, false, validity);
    }
};

} // namespace tarvextest
