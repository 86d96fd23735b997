/*
 * Serves a one-file FUSE mount from a test thread, reading kernel requests from /dev/fuse and
 * writing replies, so that reads of a chosen byte range never complete. The constructor opens the
 * device, a stop pipe and the mount, then starts serve(). serve() loops until the pipe is written
 * or the device fails, dispatching each request on its opcode and replying through answer().
 * Opens, releases and stalled reads change counters under lock and notify changed, which waitFor()
 * waits on. The destructor stops and joins the thread before it unmounts and closes the
 * descriptors.
 */
#include "StallingFileSystem.h"

#include <chrono>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvextest
{

namespace
{
    // Node id of the only file. Lookups succeed only under FUSE_ROOT_ID, and every id other than
    // this one is described as a directory.
    constexpr std::uint64_t fileNode = 2;

    // Node ids other than fileNode get directory attributes: zero size, mode 0755 and two links.
    // The file reports the size the test asked for.
    fuse_attr attributesOf (std::uint64_t node, std::uint64_t size)
    {
        fuse_attr attr {};
        attr.ino = node;
        attr.size = node == fileNode ? size : 0;
        attr.blocks = 0;
        attr.mode = node == fileNode ? (S_IFREG | 0644) : (S_IFDIR | 0755);
        attr.nlink = node == fileNode ? 1 : 2;
        attr.blksize = 4096;
        return attr;
    }
} // namespace

StallingFileSystem::StallingFileSystem (const std::string& m, const std::string& n, std::uint64_t s,
                                        std::uint64_t stall)
    : mountPoint (m), name (n), size (s), stallAt (stall)
{
    // On any failure below, the constructor returns with mounted left false and no thread started.
    // The destructor still closes whatever descriptors were opened.
    device = ::open ("/dev/fuse", O_RDWR | O_CLOEXEC);
    int fds[2];

    if (device < 0 || ::pipe2 (fds, O_CLOEXEC) != 0)
        return;

    // The pipe exists only to wake serve()'s poll when the destructor wants it to stop.
    stopRead = fds[0];
    stopWrite = fds[1];
    // fd hands the opened device to the kernel as this mount's channel. allow_other lets processes
    // other than the mounting one use the mount, and default_permissions leaves checks on the mode
    // bits to the kernel.
    const auto options =
        "fd=" + std::to_string (device) + ",rootmode=40000,user_id=0,group_id=0,allow_other,default_permissions";

    if (::mount ("tarvextest", mountPoint.c_str(), "fuse.tarvextest", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return;

    mounted = true;
    // Started only after the mount succeeds, so the destructor joins a thread only when one is
    // serving.
    server = std::thread ([this] { serve(); });
}

StallingFileSystem::~StallingFileSystem()
{
    if (server.joinable())
    {
        (void) ::write (stopWrite, "x", 1);
        server.join();
    }

    // Unmounting and closing the device aborts the connection: every read still waiting fails.
    if (mounted)
        (void) ::umount2 (mountPoint.c_str(), MNT_DETACH);

    // Descriptors that failed to open are still -1 and are skipped.
    for (int fd : { device, stopRead, stopWrite })
        if (fd >= 0)
            ::close (fd);
}

// Returns the condition's last value: true as soon as it holds, false if it still fails at the
// timeout. Every counter change calls notify_all, so the predicate is rechecked each time.
bool StallingFileSystem::waitFor (const std::function<bool (int, int)>& condition, int timeoutMs)
{
    std::unique_lock<std::mutex> guard (lock);
    return changed.wait_for (guard, std::chrono::milliseconds (timeoutMs),
                             [&] { return condition (stalledReads, openFiles); });
}

void StallingFileSystem::answer (std::uint64_t unique, int error, const void* body, std::size_t bodySize)
{
    // One write carries header and body. len covers the whole reply, and the kernel matches the
    // reply to its request by unique.
    std::vector<char> reply (sizeof (fuse_out_header) + bodySize);
    fuse_out_header header {};
    header.len = (std::uint32_t) reply.size();
    // The kernel expects a negated errno, so ENOENT is sent as -ENOENT and 0 means success.
    header.error = -error;
    header.unique = unique;
    std::memcpy (reply.data(), &header, sizeof (header));

    if (bodySize > 0)
        std::memcpy (reply.data() + sizeof (header), body, bodySize);

    (void) ::write (device, reply.data(), reply.size());
}

void StallingFileSystem::serve()
{
    // 1 MiB plus 64 KiB: room for a whole request, including a write up to the 64 KiB max_write
    // announced at FUSE_INIT.
    std::vector<char> buffer (1 << 20 | 1 << 16);

    for (;;)
    {
        pollfd waiting[2] { { device, POLLIN, 0 }, { stopRead, POLLIN, 0 } };

        // Ends on a poll error, on any activity on the stop pipe, or on an error or hangup from
        // the device, as after the connection is aborted.
        if (::poll (waiting, 2, -1) < 0 || waiting[1].revents != 0 || (waiting[0].revents & (POLLERR | POLLHUP)) != 0)
            return;

        const auto got = ::read (device, buffer.data(), buffer.size());

        // Interrupted reads, retryable reads and ENOENT are retried. Any other error, or fewer
        // bytes than a header, ends the loop.
        if (got < (ssize_t) sizeof (fuse_in_header))
        {
            if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
                continue;

            return;
        }

        fuse_in_header in {};
        std::memcpy (&in, buffer.data(), sizeof (in));
        const char* body = buffer.data() + sizeof (in);

        // Every request is answered except stalled reads, forgets and interrupts; unknown opcodes
        // get ENOSYS.
        switch (in.opcode)
        {
            case FUSE_INIT:
            {
                fuse_init_in init {};
                std::memcpy (&init, body, sizeof (init));
                fuse_init_out out {};
                out.major = FUSE_KERNEL_VERSION;
                out.minor = FUSE_KERNEL_MINOR_VERSION;
                // The kernel's proposed readahead is accepted. max_write caps write requests at 64
                // KiB, which fits the receive buffer.
                out.max_readahead = init.max_readahead;
                out.max_background = 16;
                out.congestion_threshold = 12;
                out.max_write = 1 << 16;
                out.time_gran = 1;
                answer (in.unique, 0, &out, sizeof (out));
                break;
            }
            case FUSE_LOOKUP:
            {
                // For a lookup the body is the null-terminated name sought, and only that one name
                // directly under the root exists.
                if (in.nodeid != FUSE_ROOT_ID || name != body)
                {
                    answer (in.unique, ENOENT);
                    break;
                }

                fuse_entry_out out {};
                out.nodeid = fileNode;
                out.attr = attributesOf (fileNode, size);
                answer (in.unique, 0, &out, sizeof (out));
                break;
            }
            case FUSE_GETATTR:
            {
                fuse_attr_out out {};
                out.attr = attributesOf (in.nodeid, size);
                answer (in.unique, 0, &out, sizeof (out));
                break;
            }
            case FUSE_OPEN:
            {
                fuse_open_out out {};
                // Direct I/O keeps the page cache out, so every read reaches this server and a
                // stalled range stays stalled instead of being served from cache.
                out.open_flags = FOPEN_DIRECT_IO;
                answer (in.unique, 0, &out, sizeof (out));
                // The reply goes out before the count rises, so a waiter that sees openFiles grow
                // knows the open has already been answered.
                const std::lock_guard<std::mutex> guard (lock);
                ++openFiles;
                changed.notify_all();
                break;
            }
            case FUSE_READ:
            {
                fuse_read_in read {};
                std::memcpy (&read, body, sizeof (read));
                // end is clipped to the file size. Take size 1000 and stallAt 100: a read of 64
                // bytes at 0 ends at 64 and is answered with zeros. A read of 4096 bytes at 0 ends
                // at 1000, crosses the stall point and does not start in the trailer, so it
                // stalls.
                const auto end = std::min<std::uint64_t> (read.offset + read.size, size);

                // The trailer: "TVXPKG01" and a signature of 100 bytes.
                const auto trailerAt = size - 16;

                // A read is answered when its range lies wholly before stallAt or starts inside
                // the trailer. Bytes outside the trailer stay zero.
                if (read.offset < end && (end <= stallAt || read.offset >= trailerAt))
                {
                    std::vector<unsigned char> data (end - read.offset);

                    // With size 1000 the trailer starts at 984: bytes 984 to 991 get the eight
                    // marker characters, 992 to 998 stay zero, and byte 999 is 100.
                    for (auto at = std::max (read.offset, trailerAt); at < end; ++at)
                        data[at - read.offset] = at - trailerAt < 8 ? (unsigned char) "TVXPKG01"[at - trailerAt]
                                                 : at == size - 1   ? 100
                                                                    : 0;

                    answer (in.unique, 0, data.data(), data.size());
                }
                else if (read.offset >= end)
                {
                    // An empty reply at or past the end of the file reads as end of file.
                    answer (in.unique, 0);
                }
                else
                {
                    // No reply is sent, so the reader's request stays pending in the kernel until
                    // the mount goes away. Only the count records it.
                    const std::lock_guard<std::mutex> guard (lock);
                    ++stalledReads;
                    changed.notify_all();
                }

                break;
            }
            case FUSE_RELEASE:
            {
                // Answered before the count falls, as with open.
                answer (in.unique, 0);
                const std::lock_guard<std::mutex> guard (lock);
                --openFiles;
                changed.notify_all();
                break;
            }
            case FUSE_FLUSH:
                answer (in.unique, 0);
                break;
            // Forget requests get no reply in the FUSE protocol. An interrupt is dropped, so it
            // cannot end a stalled read.
            case FUSE_FORGET:
            case FUSE_BATCH_FORGET:
            case FUSE_INTERRUPT:
                break;
            default:
                answer (in.unique, ENOSYS);
                break;
        }
    }
}

} // namespace tarvextest
