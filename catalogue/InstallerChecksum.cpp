/*
 * Checks vendor-supplied digest and size text, and computes a file's SHA-256 with OpenSSL's EVP
 * interface in 1 MiB blocks; every function returns empty or -1 on any failure, never a partial
 * result.
 */
#include "catalogue/InstallerChecksum.h"

#include <openssl/evp.h>

namespace downloader
{
juce::String InstallerChecksum::readSha256 (const juce::String& text)
{
    const auto digest = text.trim().toLowerCase();

    if (digest.length() != 64 || !digest.containsOnly ("0123456789abcdef"))
        return {};

    return digest;
}

juce::int64 InstallerChecksum::readSize (const juce::String& text)
{
    const auto digits = text.trim();

    // At most 15 digits keeps the value below 10^15, well inside int64, so getLargeIntValue cannot
    // overflow; for example " 0042 " reads as 42.
    if (digits.isEmpty() || digits.length() > 15 || !digits.containsOnly ("0123456789"))
        return -1;

    return digits.getLargeIntValue();
}

juce::String InstallerChecksum::sha256OfFile (const juce::File& file)
{
    juce::FileInputStream in (file);

    if (!in.openedOk())
        return {};

    std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), EVP_MD_CTX_free);

    if (context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
        return {};

    juce::HeapBlock<char> block (1 << 20);

    for (;;)
    {
        const auto got = in.read (block, 1 << 20);

        if (got < 0)
            return {};

        if (got == 0)
            break;

        if (EVP_DigestUpdate (context.get(), block, (size_t) got) != 1)
            return {};
    }

    // Without this, a read that stopped early on an error rather than at end of file would hash
    // only part of the file.
    if (in.getStatus().failed() || !in.isExhausted())
        return {};

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;

    if (EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
        return {};

    return juce::String::toHexString (digest, (int) length, 0);
}
} // namespace downloader
