/*
 * Checks that a package's detached CMS signature over its payload chains to a certificate in a
 * trust file. verify parses the DER signature and loads the trust file into a store. If the caller
 * supplies the payload's SHA-256, verifyAgainstDigest compares it with each signer's signed
 * digest. Otherwise, or when a signer's form does not allow that, the payload is streamed through
 * a PayloadStream BIO into CMS_verify. In both cases, the first signer's chain is then built again
 * so that describe can fill the report's certificate list.
 */
#include "SignatureVerifier.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "PayloadStream.h"

namespace pkgtools
{

namespace
{
    // One functor serves every owned OpenSSL type through overloads. Stacks of certificates are
    // freed together with their certificates.
    struct OpenSslDeleter
    {
        void operator() (BIO* b) const { BIO_free (b); }
        void operator() (CMS_ContentInfo* c) const { CMS_ContentInfo_free (c); }
        void operator() (X509_STORE* s) const { X509_STORE_free (s); }
        void operator() (X509_STORE_CTX* c) const { X509_STORE_CTX_free (c); }
        void operator() (STACK_OF (X509) * s) const { sk_X509_pop_free (s, X509_free); }
    };

    template<typename T>
    using OpenSslPtr = std::unique_ptr<T, OpenSslDeleter>;

    /** A stack whose certificates belong to someone else. */
    struct ShallowStackDeleter
    {
        // Frees only the stack, as used for CMS_get0_signers, whose certificates stay owned by the
        // CMS structure.
        void operator() (STACK_OF (X509) * s) const { sk_X509_free (s); }
    };

    // Drains this thread's whole error queue into one line joined by "; ", so a later call does
    // not repeat these errors.
    std::string lastOpenSslError()
    {
        std::string text;
        unsigned long code;

        while ((code = ERR_get_error()) != 0)
        {
            char buffer[256];
            ERR_error_string_n (code, buffer, sizeof (buffer));

            if (!text.empty())
                text += "; ";

            text += buffer;
        }

        return text.empty() ? std::string ("unknown error") : text;
    }

    std::string commonNameOf (X509* cert)
    {
        auto* name = X509_get_subject_name (cert);
        // Starting from -1 finds the first common name entry, and only that one is used.
        const int index = X509_NAME_get_index_by_NID (name, NID_commonName, -1);

        if (index < 0)
            return {};

        unsigned char* utf8 = nullptr;
        const int length = ASN1_STRING_to_UTF8 (&utf8, X509_NAME_ENTRY_get_data (X509_NAME_get_entry (name, index)));

        if (length < 0)
            return {};

        // ASN1_STRING_to_UTF8 allocated the buffer, so it is freed once its bytes are copied.
        std::string cn (reinterpret_cast<char*> (utf8), (std::size_t) length);
        OPENSSL_free (utf8);

        // The report is read line by line: a name must not be able to add lines of its own.
        for (auto& c : cn)
            if ((unsigned char) c < 0x20 || c == 0x7f)
                c = '?';

        return cn;
    }

    std::string formatTime (const ASN1_TIME* time)
    {
        std::tm tm {};

        // A missing or unparsable time prints "unknown" instead of the date.
        if (time == nullptr || ASN1_TIME_to_tm (time, &tm) != 1)
            return "unknown";

        char text[64];
        // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 prints as "01". The time is
        // printed in UTC.
        std::snprintf (text, sizeof (text), "%04d-%02d-%02d %02d:%02d:%02d +0000", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
        return text;
    }

    SignatureVerifier::Certificate describe (X509* cert)
    {
        SignatureVerifier::Certificate info;
        info.commonName = commonNameOf (cert);
        info.expires = formatTime (X509_get0_notAfter (cert));

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        // If the digest fails, sha256 stays empty and the report shows no fingerprint lines.
        if (X509_digest (cert, EVP_sha256(), digest, &length) == 1)
            info.sha256.assign (digest, digest + length);

        return info;
    }

    SignatureVerifier::Result failure (SignatureVerifier::Status status, std::string detail)
    {
        SignatureVerifier::Result result;
        result.status = status;
        result.detail = std::move (detail);
        return result;
    }
} // namespace

SignatureVerifier::SignatureVerifier (std::string trust) : trustFile (std::move (trust)) {}

// Accepts exactly 64 hexadecimal characters in either case, two per byte: "0aFF..." starts with
// bytes 0x0a, 0xff. Any other length or character gives nothing.
std::optional<SignatureVerifier::Sha256> SignatureVerifier::parseSha256 (const std::string& hex)
{
    Sha256 digest {};

    if (hex.size() != digest.size() * 2)
        return std::nullopt;

    const auto value = [] (char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };

    for (std::size_t i = 0; i < digest.size(); ++i)
    {
        const int high = value (hex[2 * i]), low = value (hex[2 * i + 1]);

        if (high < 0 || low < 0)
            return std::nullopt;

        digest[i] = (unsigned char) (high * 16 + low);
    }

    return digest;
}

namespace
{
    // readPayload sends verify on to the slower check that reads the payload. failed ends
    // verification with the detail text.
    enum class DigestCheck
    {
        verified,
        readPayload, ///< the signer's form needs the payload itself
        failed
    };

    /** Checks every signer against a payload digest computed elsewhere: the digest each signed
        in its attributes, the signature over those attributes, and its certificate chain.
    */
    DigestCheck verifyAgainstDigest (CMS_ContentInfo* cms, X509_STORE* store, const SignatureVerifier::Sha256& digest,
                                     std::string& detail)
    {
        auto* signerInfos = CMS_get0_SignerInfos (cms);

        if (signerInfos == nullptr || sk_CMS_SignerInfo_num (signerInfos) < 1)
        {
            detail = "no signer";
            return DigestCheck::failed;
        }

        // Matches the signers with the certificates carried in the structure, so get0_algs below
        // can return each signer's certificate.
        if (CMS_set1_signers_certs (cms, nullptr, 0) < 0)
        {
            detail = "the signer's certificate is missing: " + lastOpenSslError();
            return DigestCheck::failed;
        }

        OpenSslPtr<STACK_OF (X509)> included (CMS_get1_certs (cms));

        for (int i = 0; i < sk_CMS_SignerInfo_num (signerInfos); ++i)
        {
            auto* signerInfo = sk_CMS_SignerInfo_value (signerInfos, i);
            X509* signer = nullptr;
            X509_ALGOR* digestAlgorithm = nullptr;
            CMS_SignerInfo_get0_algs (signerInfo, nullptr, &signer, &digestAlgorithm, nullptr);

            const ASN1_OBJECT* algorithm = nullptr;

            if (digestAlgorithm != nullptr)
                X509_ALGOR_get0 (&algorithm, nullptr, nullptr, digestAlgorithm);

            // A supplied digest can be compared only with a SHA-256 messageDigest attribute. Any
            // other form sends the whole check to CMS_verify, which checks again the signers this
            // loop already passed.
            if (CMS_signed_get_attr_count (signerInfo) < 0 || algorithm == nullptr ||
                OBJ_obj2nid (algorithm) != NID_sha256)
                return DigestCheck::readPayload;

            if (signer == nullptr)
            {
                detail = "the signer's certificate is missing";
                return DigestCheck::failed;
            }

            OpenSslPtr<X509_STORE_CTX> context (X509_STORE_CTX_new());

            // The chain is built from the trust store plus the certificates included in the
            // signature.
            if (context == nullptr || X509_STORE_CTX_init (context.get(), store, signer, included.get()) != 1 ||
                X509_verify_cert (context.get()) != 1)
            {
                detail = "the signer's chain does not verify: " +
                         std::string (X509_verify_cert_error_string (X509_STORE_CTX_get_error (context.get())));
                return DigestCheck::failed;
            }

            // The -3 asks for exactly one messageDigest attribute holding exactly one value.
            const auto* signedDigest = static_cast<const ASN1_OCTET_STRING*> (CMS_signed_get0_data_by_OBJ (
                signerInfo, OBJ_nid2obj (NID_pkcs9_messageDigest), -3, V_ASN1_OCTET_STRING));

            // The length must be 32, and CRYPTO_memcmp takes the same time whichever byte differs.
            if (signedDigest == nullptr || ASN1_STRING_length (signedDigest) != (int) digest.size() ||
                CRYPTO_memcmp (ASN1_STRING_get0_data (signedDigest), digest.data(), digest.size()) != 0)
            {
                detail = "the signature does not verify: the payload's digest differs from the signed one";
                return DigestCheck::failed;
            }

            // Checks the signature over the signed attributes, which include the digest just
            // compared.
            if (CMS_SignerInfo_verify (signerInfo) != 1)
            {
                detail = "the signature does not verify: " + lastOpenSslError();
                return DigestCheck::failed;
            }
        }

        return DigestCheck::verified;
    }
} // namespace

SignatureVerifier::Result SignatureVerifier::verify (const PackageFile& package,
                                                     const std::optional<Sha256>& payloadDigest) const
{
    // Clears errors left from earlier work, so lastOpenSslError reports only this verification's
    // errors.
    ERR_clear_error();

    // A package that is not ready counts as unsigned and keeps the package's own error text.
    if (package.getState() != PackageFile::State::ready)
        return failure (Status::noSignature, package.getError());

    const auto& signature = package.getSignature();
    const unsigned char* der = signature.data();
    OpenSslPtr<CMS_ContentInfo> cms (d2i_CMS_ContentInfo (nullptr, &der, (long) signature.size()));

    // d2i advances der past what it parsed, so any trailing bytes are refused.
    if (cms == nullptr || der != signature.data() + signature.size())
        return failure (Status::invalid, "the signature is not a DER CMS structure");

    // The signature must be SignedData without embedded content, because the payload is checked
    // separately.
    if (OBJ_obj2nid (CMS_get0_type (cms.get())) != NID_pkcs7_signed || CMS_is_detached (cms.get()) != 1)
        return failure (Status::invalid, "the signature is not a detached CMS SignedData");

    OpenSslPtr<X509_STORE> store (X509_STORE_new());

    if (store == nullptr || X509_STORE_load_file (store.get(), trustFile.c_str()) != 1)
        return failure (Status::invalid, "cannot load the trust file " + trustFile + ": " + lastOpenSslError());

    // Chain verification then does not require a particular certificate purpose.
    X509_STORE_set_purpose (store.get(), X509_PURPOSE_ANY);

    // Starts at readPayload, so without a supplied digest the payload is always read.
    auto check = DigestCheck::readPayload;

    if (payloadDigest.has_value())
    {
        std::string detail;
        check = verifyAgainstDigest (cms.get(), store.get(), *payloadDigest, detail);

        if (check == DigestCheck::failed)
            return failure (Status::invalid, detail);
    }

    if (check == DigestCheck::readPayload)
    {
        // Declared before the BIO, so the stream is destroyed after it. It reads the payload from
        // offset 0 of the package descriptor.
        PayloadStream payload (package.getDescriptor(), package.getPayloadSize());
        OpenSslPtr<BIO> payloadBio (payload.createBio());

        if (payloadBio == nullptr)
            return failure (Status::invalid, lastOpenSslError());

        // CMS_BINARY passes the payload bytes unchanged, with no line-ending conversion.
        if (CMS_verify (cms.get(), nullptr, store.get(), payloadBio.get(), nullptr, CMS_BINARY) != 1)
            return failure (Status::invalid, "the signature does not verify: " + lastOpenSslError());
    }

    // CMS_verify has checked every signer's chain; build the first signer's once more to print it.
    std::unique_ptr<STACK_OF (X509), ShallowStackDeleter> signers (CMS_get0_signers (cms.get()));
    // Supplies the signature's own intermediate certificates for building the chain.
    OpenSslPtr<STACK_OF (X509)> included (CMS_get1_certs (cms.get()));

    if (signers == nullptr || sk_X509_num (signers.get()) < 1)
        return failure (Status::invalid, "no signer certificate");

    auto* leaf = sk_X509_value (signers.get(), 0);

    OpenSslPtr<X509_STORE_CTX> context (X509_STORE_CTX_new());

    if (context == nullptr || X509_STORE_CTX_init (context.get(), store.get(), leaf, included.get()) != 1 ||
        X509_verify_cert (context.get()) != 1)
        return failure (Status::invalid, "the signer's chain does not verify: " + lastOpenSslError());

    Result result;
    result.status = Status::trusted;

    // The chain runs from the signer's certificate up to the trust anchor, and the report numbers
    // it from 1 in that order.
    OpenSslPtr<STACK_OF (X509)> chain (X509_STORE_CTX_get1_chain (context.get()));

    for (int i = 0; chain != nullptr && i < sk_X509_num (chain.get()); ++i)
        result.chain.push_back (describe (sk_X509_value (chain.get(), i)));

    return result;
}

} // namespace pkgtools
