#pragma once

#include <cstdint>
#include <vector>

#include <openssl/bio.h>

namespace pkgtools
{

/** Reads a byte range of an open file from its start to its end, in large blocks, without
    moving the descriptor's file position. Memory use is one block, whatever the range's size.
*/
class PayloadStream
{
public:
    /** Reads [0, size) of fd. The descriptor must stay open while the stream is used. */
    PayloadStream (int fd, std::uint64_t size);

    /** Copies up to maxBytes of the next bytes into dest. Returns the count, 0 at the end,
        -1 on a read error (errno is set).
    */
    long read (void* dest, std::size_t maxBytes);

    /** Hands out the next block in place: *data points into the stream's buffer, valid until
        the next call. Returns the count, 0 at the end, -1 on a read error.
    */
    long nextBlock (const void** data);

    /** A BIO reading this stream, for OpenSSL; the stream must outlive it. Free with BIO_free. */
    BIO* createBio();

    static constexpr std::size_t blockSize = 1 << 20;

private:
    bool fill();

    int fd;
    std::uint64_t size;
    std::uint64_t fileOffset = 0;
    std::vector<unsigned char> buffer;
    std::size_t bufferStart = 0, bufferEnd = 0;
    bool failed = false;
};

} // namespace pkgtools
