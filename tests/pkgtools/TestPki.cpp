/*
 * Builds throwaway certificate chains with OpenSSL for the package-signing tests. Every
 * certificate gets a fresh P-256 key from newKey and is assembled and signed in make, which the
 * public TestPki factories wrap as a root, an issued certificate or a self-signed leaf. An
 * Identity holds its certificate and key in shared_ptrs with OpenSSL deleters, so copies share one
 * object and chains can be passed around by value. toPem, keyToPem, fingerprint and sign turn
 * identities into the PEM text, fingerprint strings and DER CMS signatures the tests hand to the
 * code under test.
 */
#include "TestPki.h"

#include <cstdio>
#include <stdexcept>

#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace tarvextest
{

namespace
{
    // Returns a new EC key on the P-256 curve, owned by a shared_ptr whose deleter is
    // EVP_PKEY_free. Throws when generation fails, so callers never see a null key.
    std::shared_ptr<EVP_PKEY> newKey()
    {
        auto* key = EVP_EC_gen ("P-256");

        if (key == nullptr)
            throw std::runtime_error ("cannot make a key");

        return { key, EVP_PKEY_free };
    }

    // Adds one X.509v3 extension given in OpenSSL's configuration-string form, such as
    // "critical,CA:TRUE". The context names both issuer and subject so that "hash" and "keyid"
    // values can be computed from their keys. X509_add_ext stores its own copy, so the local
    // extension is freed afterwards.
    void addExtension (X509* cert, X509* issuer, int nid, const char* value)
    {
        X509V3_CTX context;
        X509V3_set_ctx (&context, issuer, cert, nullptr, nullptr, 0);
        auto* extension = X509V3_EXT_conf_nid (nullptr, &context, nid, value);

        if (extension == nullptr)
            throw std::runtime_error ("bad extension");

        X509_add_ext (cert, extension, -1);
        X509_EXTENSION_free (extension);
    }

    // Builds and signs one certificate. With a null issuer it is self-signed: the issuer name,
    // extension context and signing key are its own. Otherwise the issuer's subject name and
    // private key are used, and an authority key identifier links the two. isAuthority chooses CA
    // constraints with certificate- and CRL-signing usage, or a code-signing leaf restricted to
    // digital signatures.
    Identity make (const std::string& commonName, const Identity* issuer, bool isAuthority, TestPki::Validity validity)
    {
        // Shared by all calls in the process and incremented before use: the first certificate
        // gets serial 1001, and each later one gets the next number.
        static long serial = 1000;
        Identity made;
        made.key = newKey();
        made.certificate = { X509_new(), X509_free };
        auto* cert = made.certificate.get();

        // The value 2 means an X.509 v3 certificate, which is the version that carries extensions.
        X509_set_version (cert, 2);
        ASN1_INTEGER_set (X509_get_serialNumber (cert), ++serial);
        // The offsets are seconds from now. The defaults, -1 and 365 days, give a validity from
        // 86400 seconds ago to 31536000 seconds ahead. A negative toDays gives a certificate that
        // has already expired.
        X509_gmtime_adj (X509_getm_notBefore (cert), validity.fromDays * 86400);
        X509_gmtime_adj (X509_getm_notAfter (cert), validity.toDays * 86400);
        X509_set_pubkey (cert, made.key.get());

        auto* name = X509_get_subject_name (cert);
        X509_NAME_add_entry_by_txt (name, "O", MBSTRING_UTF8, (const unsigned char*) "Tarvex Tests", -1, -1, 0);
        // Adding the entry fails for a common name that is too long, and that failure is turned
        // into an exception naming it.
        if (X509_NAME_add_entry_by_txt (name, "CN", MBSTRING_UTF8, (const unsigned char*) commonName.c_str(), -1, -1,
                                        0) != 1)
            throw std::runtime_error ("a common name is at most 64 characters: " + commonName);

        auto* issuerCert = issuer != nullptr ? issuer->certificate.get() : cert;
        X509_set_issuer_name (cert, X509_get_subject_name (issuerCert));

        // "hash" derives the identifier from this certificate's public key. Certificates later
        // issued from this one read it through "keyid:always" below.
        addExtension (cert, issuerCert, NID_subject_key_identifier, "hash");

        if (isAuthority)
        {
            addExtension (cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
            addExtension (cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
        }
        else
        {
            addExtension (cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
            addExtension (cert, issuerCert, NID_key_usage, "critical,digitalSignature");
            addExtension (cert, issuerCert, NID_ext_key_usage, "critical,codeSigning");
        }

        // "keyid:always" makes the extension fail when the issuer has no key identifier. Every
        // issuer made here has one, from the subject key identifier step above.
        if (issuer != nullptr)
            addExtension (cert, issuerCert, NID_authority_key_identifier, "keyid:always");

        auto* signingKey = issuer != nullptr ? issuer->key.get() : made.key.get();

        if (X509_sign (cert, signingKey, EVP_sha256()) == 0)
            throw std::runtime_error ("cannot sign a certificate");

        return made;
    }
} // namespace

Identity TestPki::makeRoot (const std::string& commonName, Validity validity)
{
    return make (commonName, nullptr, true, validity);
}

Identity TestPki::issue (const Identity& issuer, const std::string& commonName, bool isAuthority, Validity validity)
{
    return make (commonName, &issuer, isAuthority, validity);
}

Identity TestPki::makeSelfSignedLeaf (const std::string& commonName)
{
    return make (commonName, nullptr, false, {});
}

// Appends the PEM block of each certificate, in list order, to a memory BIO and copies the BIO's
// contents out. An empty list gives an empty string.
std::string TestPki::toPem (const std::vector<Identity>& certificates)
{
    auto* bio = BIO_new (BIO_s_mem());

    for (const auto& c : certificates)
        PEM_write_bio_X509 (bio, c.certificate.get());

    char* data = nullptr;
    const auto length = BIO_get_mem_data (bio, &data);
    std::string pem (data, (std::size_t) length);
    BIO_free (bio);
    return pem;
}

std::string TestPki::keyToPem (const Identity& identity)
{
    auto* bio = BIO_new (BIO_s_mem());
    // No cipher and no password are given, so the key is written as unencrypted PEM.
    PEM_write_bio_PrivateKey (bio, identity.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const auto length = BIO_get_mem_data (bio, &data);
    std::string pem (data, (std::size_t) length);
    BIO_free (bio);
    return pem;
}

// Hashes the DER-encoded certificate with SHA-256 and formats the 32 bytes as upper-case hex pairs
// separated by single blanks, for example "0A 1B …", 95 characters in all.
std::string TestPki::fingerprint (const Identity& identity)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    X509_digest (identity.certificate.get(), EVP_sha256(), digest, &length);

    std::string text;

    for (unsigned int i = 0; i < length; ++i)
    {
        char hex[4];
        // Each piece is at most a blank, two digits and the terminator, which fits the 4-byte
        // buffer.
        std::snprintf (hex, sizeof (hex), i == 0 ? "%02X" : " %02X", digest[i]);
        text += hex;
    }

    return text;
}

// Signs payload with the signer's key and certificate and adds the chain certificates so that a
// verifier can build the path. CMS_BINARY keeps the bytes unchanged, with no line-ending
// translation. Without embedContent the content is detached and must be supplied separately to
// verify. The result is the DER encoding, returned as a binary string.
std::string TestPki::sign (const std::string& payload, const Identity& signer, const std::vector<Identity>& chain,
                           bool embedContent)
{
    auto* extra = sk_X509_new_null();

    // The stack only borrows these pointers: sk_X509_free releases the stack, while the identities
    // keep owning the certificates.
    for (const auto& c : chain)
        sk_X509_push (extra, c.certificate.get());

    auto* data = BIO_new_mem_buf (payload.data(), (int) payload.size());
    auto* cms = CMS_sign (signer.certificate.get(), signer.key.get(), extra, data,
                          CMS_BINARY | (embedContent ? 0 : CMS_DETACHED));
    BIO_free (data);
    sk_X509_free (extra);

    if (cms == nullptr)
        throw std::runtime_error ("cannot sign");

    unsigned char* der = nullptr;
    // Given a pointer to null, i2d allocates the output buffer itself and returns its length. The
    // buffer is released with OPENSSL_free.
    const int length = i2d_CMS_ContentInfo (cms, &der);
    std::string signature (reinterpret_cast<char*> (der), (std::size_t) length);
    OPENSSL_free (der);
    CMS_ContentInfo_free (cms);
    return signature;
}

// Joins company and team in the fixed "Developer ID Installer: company (team)" pattern. The header
// gives team a default value.
std::string installerName (const std::string& company, const std::string& team)
{
    return "Developer ID Installer: " + company + " (" + team + ")";
}

} // namespace tarvextest
