/*
 * Reads the first size bytes of a descriptor through one buffer of blockSize bytes, using pread at
 * a tracked offset. fill loads the next block only once the last one is used up. read copies part
 * of a block to the caller, while nextBlock hands out the rest of the block where it lies.
 * createBio adapts read to an OpenSSL BIO whose data pointer is this stream.
 */
#include "PayloadStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include <unistd.h>

namespace pkgtools
{

PayloadStream::PayloadStream (int fdToRead, std::uint64_t sizeToRead) : fd (fdToRead), size (sizeToRead) {}

// The buffer is allocated on the first fill. After a failure, failed stays set, so every later
// call also reports the error.
bool PayloadStream::fill()
{
    if (bufferStart < bufferEnd)
        return true;

    if (failed || fileOffset >= size)
        return false;

    if (buffer.empty())
        buffer.resize (blockSize);

    // Reads at most what remains of the range: a 2.5 MiB range comes in reads of 1 MiB, 1 MiB and
    // 0.5 MiB.
    const auto wanted = (std::size_t) std::min<std::uint64_t> (blockSize, size - fileOffset);

    for (;;)
    {
        const auto got = ::pread (fd, buffer.data(), wanted, (off_t) fileOffset);

        // A signal that interrupts pread is not an error, so the same read is retried.
        if (got < 0 && errno == EINTR)
            continue;

        if (got <= 0)
        {
            // A file that shrank under us is as bad as a read error.
            if (got == 0)
                errno = EIO;

            failed = true;
            return false;
        }

        fileOffset += (std::uint64_t) got;
        bufferStart = 0;
        bufferEnd = (std::size_t) got;
        return true;
    }
}

long PayloadStream::nextBlock (const void** data)
{
    if (!fill())
        return failed ? -1 : 0;

    *data = buffer.data() + bufferStart;
    const auto count = bufferEnd - bufferStart;
    // The whole rest of the buffer counts as consumed, so the next call refills it.
    bufferStart = bufferEnd;
    return (long) count;
}

long PayloadStream::read (void* dest, std::size_t maxBytes)
{
    if (maxBytes == 0)
        return 0;

    if (!fill())
        return failed ? -1 : 0;

    const auto count = std::min (maxBytes, bufferEnd - bufferStart);
    std::memcpy (dest, buffer.data() + bufferStart, count);
    bufferStart += count;
    return (long) count;
}

//==============================================================================
namespace
{
    int bioRead (BIO* bio, char* dest, int length)
    {
        auto* stream = static_cast<PayloadStream*> (BIO_get_data (bio));
        // With the retry flags cleared, OpenSSL treats a 0 or -1 from here as final, not as "try
        // again".
        BIO_clear_retry_flags (bio);

        if (stream == nullptr || length <= 0)
            return 0;

        return (int) stream->read (dest, (std::size_t) length);
    }

    long bioCtrl (BIO*, int command, long, void*)
    {
        // Flush succeeds, and every other control command reports 0.
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }

    int bioCreate (BIO* bio)
    {
        BIO_set_init (bio, 1);
        return 1;
    }

    const BIO_METHOD* payloadBioMethod()
    {
        // The method is built once on first use and kept for the life of the process.
        static BIO_METHOD* method = []
        {
            auto* m = BIO_meth_new (BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "tarvex package payload");
            BIO_meth_set_read (m, bioRead);
            BIO_meth_set_ctrl (m, bioCtrl);
            BIO_meth_set_create (m, bioCreate);
            return m;
        }();

        return method;
    }
} // namespace

BIO* PayloadStream::createBio()
{
    auto* bio = BIO_new (payloadBioMethod());

    if (bio != nullptr)
        BIO_set_data (bio, this);

    return bio;
}

} // namespace pkgtools
