#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "UniqueFd.h"

namespace pkgtools
{

/** An opened package file: the payload (a tar archive), a detached DER CMS signature over
    exactly the payload bytes, and a 16-byte trailer, "TVXPKG01" followed by the signature's
    length as an 8-byte big-endian integer.

    Opening reads only the trailer and the signature; the payload is read later, in blocks.
*/
class PackageFile
{
public:
    enum class State
    {
        unreadable,  ///< the file could not be opened or is not a regular file
        noSignature, ///< readable, but without a well-formed trailer and signature
        ready        ///< payload and signature located
    };

    /** Opens and examines the file at path. */
    explicit PackageFile (const std::string& path);

    State getState() const noexcept { return state; }

    /** Why the state is not ready, fit for an error message. */
    const std::string& getError() const noexcept { return error; }

    /** The open descriptor; valid unless the state is unreadable. */
    int getDescriptor() const noexcept { return fd.get(); }

    std::uint64_t getPayloadSize() const noexcept { return payloadSize; }
    const std::vector<unsigned char>& getSignature() const noexcept { return signature; }

    static constexpr char magic[] = "TVXPKG01";
    static constexpr std::size_t trailerSize = 16;

    /** Signatures are a few kilobytes; anything far larger is not one of ours. */
    static constexpr std::uint64_t maxSignatureSize = 1 << 20;

    /** The trailer for a signature of the given length. */
    static std::string makeTrailer (std::uint64_t signatureLength);

private:
    UniqueFd fd;
    State state = State::unreadable;
    std::string error;
    std::uint64_t payloadSize = 0;
    std::vector<unsigned char> signature;
};

} // namespace pkgtools
