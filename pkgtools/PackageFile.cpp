/*
 * Opens a package file read-only and finds its parts from the end of the file. The last 16 bytes
 * must hold the magic and a big-endian signature length, the signature lies just before them, and
 * everything before the signature is the payload. The constructor moves the state from unreadable
 * to noSignature once the file is a regular file, and to ready only after the whole signature has
 * been read. makeTrailer builds the same 16-byte layout for the writing side.
 */
#include "PackageFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

namespace pkgtools
{

namespace
{
    bool readFully (int fd, void* dest, std::size_t count, std::uint64_t offset)
    {
        auto* out = static_cast<unsigned char*> (dest);

        while (count > 0)
        {
            // pread may return fewer bytes than asked for, so the loop continues from the new
            // offset; a zero return (end of file) or an error other than EINTR ends it with false.
            const auto got = ::pread (fd, out, count, (off_t) offset);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                return false;

            out += got;
            count -= (std::size_t) got;
            offset += (std::uint64_t) got;
        }

        return true;
    }
} // namespace

PackageFile::PackageFile (const std::string& path)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO, which the S_ISREG check then rejects.
    fd.reset (::open (path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));

    if (!fd.isValid())
    {
        error = "cannot open " + path + ": " + std::strerror (errno);
        return;
    }

    struct stat info
    {
    };

    if (::fstat (fd.get(), &info) != 0 || !S_ISREG (info.st_mode))
    {
        error = path + " is not a regular file";
        fd.reset();
        return;
    }

    state = State::noSignature;
    const auto fileSize = (std::uint64_t) info.st_size;

    unsigned char trailer[trailerSize];

    if (fileSize < trailerSize || !readFully (fd.get(), trailer, trailerSize, fileSize - trailerSize))
    {
        error = "no package trailer";
        return;
    }

    if (std::memcmp (trailer, magic, 8) != 0)
    {
        error = "no package trailer";
        return;
    }

    std::uint64_t length = 0;

    // Bytes 8 to 15 are big-endian; for a 3000-byte signature they are 00 00 00 00 00 00 0B B8.
    for (int i = 8; i < 16; ++i)
        length = (length << 8) | trailer[i];

    // Because the length must fit before the trailer, the subtraction below cannot go negative; a
    // failure here leaves the state at noSignature.
    if (length == 0 || length > maxSignatureSize || length > fileSize - trailerSize)
    {
        error = "bad signature length in the package trailer";
        return;
    }

    payloadSize = fileSize - trailerSize - length;
    signature.resize ((std::size_t) length);

    if (!readFully (fd.get(), signature.data(), signature.size(), payloadSize))
    {
        error = "cannot read the signature";
        signature.clear();
        return;
    }

    state = State::ready;
}

std::string PackageFile::makeTrailer (std::uint64_t signatureLength)
{
    std::string trailer (magic, 8);

    for (int shift = 56; shift >= 0; shift -= 8)
        trailer.push_back ((char) ((signatureLength >> shift) & 0xff));

    return trailer;
}

} // namespace pkgtools
