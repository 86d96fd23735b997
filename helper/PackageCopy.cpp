/*
 * Copies a client's package into the helper's package folder and hashes its payload on the way. A
 * forked reader process takes on the client's identity, so only a file the client itself can open
 * gets copied. The constructor starts a Reader, reads a ReaderHeader from its pipe and checks the
 * status, the size limit and the trailer. copy then reserves disk space under reservationLock,
 * writes each block at its offset and feeds the bytes before the signature into SHA-256.
 * liveCopies holds the names of copies in progress, which removeLeftovers skips while it deletes
 * stray copy files; the destructor unlinks the copy and drops its name.
 */
#include "PackageCopy.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include "UniqueFd.h"

namespace tarvexhelper
{

namespace
{
    void appendHex (std::string& text, const unsigned char* bytes, std::size_t count)
    {
        static const char digits[] = "0123456789abcdef";

        for (std::size_t i = 0; i < count; ++i)
        {
            text.push_back (digits[bytes[i] >> 4]);
            text.push_back (digits[bytes[i] & 15]);
        }
    }

    // A copy's name is "package-", 24 lower-case hex digits from 12 random bytes, then ".pkg";
    // isCopyName accepts exactly that shape.
    const char* const copyPrefix = "package-";
    const char* const copySuffix = ".pkg";
    constexpr std::size_t randomBytes = 12;

    /** The package layout's trailer: "TVXPKG01" and the signature's length, 8 bytes big-endian. */
    constexpr std::size_t trailerSize = 16;
    // A signature length over 1 << 20 bytes marks the trailer as not a package's.
    constexpr unsigned long long maxSignatureSize = 1 << 20;

    // 1 MiB: the copy buffer's size and the pipe size asked of F_SETPIPE_SZ.
    constexpr std::size_t blockSize = 1 << 20;

    /** The copies this process is making: removeLeftovers never touches them. */
    std::mutex copiesLock;
    std::set<std::string> liveCopies; ///< Guarded by copiesLock.

    /** Taken while free space is judged and reserved, so that concurrent copies see each other's. */
    std::mutex reservationLock;

    // Returns an empty name when getrandom gives fewer than 12 bytes; copy then fails to create
    // the file.
    std::string randomName()
    {
        unsigned char bytes[randomBytes] {};

        if (::getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
            return {};

        std::string name = copyPrefix;
        appendHex (name, bytes, sizeof (bytes));
        return name + copySuffix;
    }

    bool isCopyName (const char* name)
    {
        const auto prefix = std::strlen (copyPrefix), suffix = std::strlen (copySuffix);
        const auto length = std::strlen (name);

        // With an 8-character prefix, 24 hex digits and a 4-character suffix, a copy name is
        // exactly 36 characters.
        if (length != prefix + 2 * randomBytes + suffix || std::strncmp (name, copyPrefix, prefix) != 0 ||
            std::strcmp (name + length - suffix, copySuffix) != 0)
            return false;

        return std::all_of (name + prefix, name + length - suffix,
                            [] (char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    }

    // Retries on EINTR and continues after short reads; end of file (got == 0) before count bytes
    // counts as failure.
    bool readAt (int fd, unsigned char* dest, std::size_t count, unsigned long long offset)
    {
        while (count > 0)
        {
            const auto got = ::pread (fd, dest, count, (off_t) offset);

            if (got < 0 && errno == EINTR)
                continue;

            if (got <= 0)
                return false;

            dest += got;
            count -= (std::size_t) got;
            offset += (unsigned long long) got;
        }

        return true;
    }

    // Retries on EINTR and continues after short writes; a write that takes nothing counts as
    // failure.
    bool writeAt (int fd, const unsigned char* data, std::size_t count, unsigned long long offset)
    {
        while (count > 0)
        {
            const auto written = ::pwrite (fd, data, count, (off_t) offset);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            data += written;
            count -= (std::size_t) written;
            offset += (unsigned long long) written;
        }

        return true;
    }

    /** The payload's size as the trailer says, or -1 when it is not a package's trailer. */
    long long payloadSizeFrom (const unsigned char* trailer, unsigned long long size)
    {
        // The file is payload, then signature, then this 16-byte trailer. Example: a 1000-byte
        // file whose trailer names a 200-byte signature has a payload of 1000 - 16 - 200 = 784
        // bytes.
        if (size < trailerSize || std::memcmp (trailer, "TVXPKG01", 8) != 0)
            return -1;

        unsigned long long signatureSize = 0;

        for (std::size_t i = 8; i < trailerSize; ++i)
            signatureSize = (signatureSize << 8) | trailer[i];

        // A zero length, one over the limit, or one that does not fit before the trailer is
        // refused.
        if (signatureSize == 0 || signatureSize > maxSignatureSize || signatureSize > size - trailerSize)
            return -1;

        return (long long) (size - trailerSize - signatureSize);
    }

    struct DigestDeleter
    {
        void operator() (EVP_MD_CTX* c) const { EVP_MD_CTX_free (c); }
    };

    //==============================================================================
    /** What the reader sends before the file's bytes. */
    struct ReaderHeader
    {
        // The status the reader reports; every value but ready comes through endReader and ends
        // the copy with its own message.
        enum Status : std::int32_t
        {
            ready,
            cannotBecomeCaller,
            cannotOpen,
            notRegular,
            cannotReopen,
            changedWhileOpened
        };

        // The header goes over the pipe as raw bytes; the forked reader and the helper run the
        // same program, so they share one layout.
        std::int32_t status;
        std::int32_t errorNumber;
        std::uint64_t size;
        unsigned char trailer[trailerSize];
    };

    bool writeAll (int fd, const void* data, std::size_t count)
    {
        const auto* bytes = static_cast<const unsigned char*> (data);

        while (count > 0)
        {
            const auto written = ::write (fd, bytes, count);

            if (written < 0 && errno == EINTR)
                continue;

            if (written <= 0)
                return false;

            bytes += written;
            count -= (std::size_t) written;
        }

        return true;
    }

    // Sends a header with only the status and error number set, then leaves with _exit, which runs
    // no destructors or atexit handlers in the forked child.
    [[noreturn]] void endReader (int out, ReaderHeader::Status status, int errorNumber)
    {
        ReaderHeader header {};
        header.status = status;
        header.errorNumber = errorNumber;
        (void) writeAll (out, &header, sizeof (header));
        ::_exit (1);
    }

    /** The reader process's work, from fork to exit. Only system calls: the helper has other
        threads, whose locks (the allocator's among them) may be held at the fork.
    */
    [[noreturn]] void runReader (const char* clientPath, uid_t uid, gid_t gid, const gid_t* groups,
                                 std::size_t groupCount, pid_t helper, int out)
    {
        // Nothing of the helper's stays open here: other clients' sockets, other copies.
        if (out > 3)
            (void) ::syscall (SYS_close_range, 3u, (unsigned) out - 1, 0u);

        (void) ::syscall (SYS_close_range, (unsigned) out + 1, ~0u, 0u);

        // The whole process becomes the client (raw system calls: this is its only thread).
        if (::geteuid() == 0)
        {
            // Groups first, then the gid, then the uid: once the uid is dropped, the process could
            // no longer change its groups or gid. The effective ids are read back to confirm the
            // change.
            if (::syscall (SYS_setgroups, groupCount, groupCount > 0 ? groups : nullptr) != 0 ||
                ::syscall (SYS_setresgid, gid, gid, gid) != 0 || ::syscall (SYS_setresuid, uid, uid, uid) != 0 ||
                ::geteuid() != uid || ::getegid() != gid)
                endReader (out, ReaderHeader::cannotBecomeCaller, errno);
        }
        else if (uid != ::geteuid())
        {
            // A helper not running as root can read only as itself; any other caller is refused
            // with EPERM.
            endReader (out, ReaderHeader::cannotBecomeCaller, EPERM);
        }

        // A change of identity clears the parent-death signal: set it now, then check that the
        // helper did not end before.
        (void) ::prctl (PR_SET_PDEATHSIG, SIGKILL);

        // If the helper ended before prctl, the reader has a different parent by now, so it exits
        // at once.
        if (::getppid() != helper)
            ::_exit (1);

        // O_PATH locates the file without opening its contents; O_NOFOLLOW fails on a symbolic
        // link as the last component.
        const int located = ::open (clientPath, O_PATH | O_NOFOLLOW | O_CLOEXEC);

        if (located < 0)
            endReader (out, ReaderHeader::cannotOpen, errno);

        struct stat info
        {
        };

        if (::fstat (located, &info) != 0 || !S_ISREG (info.st_mode))
            endReader (out, ReaderHeader::notRegular, 0);

        char reopen[32] = "/proc/self/fd/";
        char digits[12];
        int count = 0;

        // Writes the descriptor number in decimal without library calls. Digits are collected
        // backwards, and the count == 0 test makes 0 give "0"; the next loop appends them
        // reversed, so descriptor 5 gives "/proc/self/fd/5". The array's unused bytes are zero, so
        // the string stays NUL-terminated.
        for (int n = located; count == 0 || n > 0; n /= 10)
            digits[count++] = (char) ('0' + n % 10);

        for (std::size_t at = std::strlen (reopen); count > 0; ++at)
            reopen[at] = digits[--count];

        // Reopening the O_PATH descriptor through /proc opens that file for reading with the
        // client's permissions; O_NONBLOCK keeps an open of a FIFO from blocking.
        const int source = ::open (reopen, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);

        if (source < 0)
            endReader (out, ReaderHeader::cannotReopen, errno);

        struct stat opened
        {
        };

        // The device and inode must match those of the file located above, or the file is reported
        // as changed.
        if (::fstat (source, &opened) != 0 || !S_ISREG (opened.st_mode) || opened.st_dev != info.st_dev ||
            opened.st_ino != info.st_ino)
            endReader (out, ReaderHeader::changedWhileOpened, 0);

        ReaderHeader header {};
        header.status = ReaderHeader::ready;
        header.size = (std::uint64_t) opened.st_size;

        // The trailer is read from the end before any streaming, so the helper can judge the
        // package first; if that read fails the trailer stays zeroed, which payloadSizeFrom
        // rejects.
        if (header.size >= trailerSize)
            (void) readAt (source, header.trailer, trailerSize, header.size - trailerSize);

        if (!writeAll (out, &header, sizeof (header)))
            ::_exit (1);

        // Static, so the reader allocates nothing after the fork.
        static unsigned char block[64 * 1024];

        // Streams exactly header.size bytes from offset 0. A file that grows is copied only up to
        // that size, and one that shrinks makes readAt fail and ends the reader early.
        for (std::uint64_t done = 0; done < header.size;)
        {
            const auto count = (std::size_t) std::min<std::uint64_t> (sizeof (block), header.size - done);

            if (!readAt (source, block, count, done) || !writeAll (out, block, count))
                ::_exit (1);

            done += count;
        }

        ::_exit (0);
    }
} // namespace

//==============================================================================
/** The reader process and the helper's end of its pipe. The process is killed if it is still
    running when this goes away; a reader stuck in a read that even SIGKILL cannot end at once (a
    FUSE request its server never answers) is reaped by a thread of its own, which keeps the
    user's turn until then: a user has at most one reader, however many requests it abandons.
*/
class PackageCopy::Reader
{
public:
    // When pipe2 or fork fails, pid stays at or below 0, so isRunning is false and errno tells
    // why. The child never returns from runReader. In the parent, writeEnd closes when the
    // constructor ends, so the pipe reaches end of file once the reader exits.
    Reader (const std::string& clientPath, const PeerIdentity& caller, const Limits& l, CallerTurns::Turn& t)
        : limits (l), turn (t)
    {
        int fds[2];

        if (::pipe2 (fds, O_CLOEXEC) != 0)
            return;

        UniqueFd writeEnd (fds[1]);
        pipe.reset (fds[0]);
        (void) ::fcntl (pipe.get(), F_SETPIPE_SZ, (int) blockSize);

        const auto helper = ::getpid();
        pid = ::fork();

        if (pid == 0)
            runReader (clientPath.c_str(), caller.uid, caller.gid, caller.groups.data(), caller.groups.size(), helper,
                       writeEnd.get());
    }

    ~Reader() { stop(); }

    bool isRunning() const noexcept { return pid > 0; }

    enum class Outcome
    {
        done,
        ended,    ///< the reader sent less
        timedOut, ///< the deadline passed
        hungUp    ///< the client left
    };

    static std::string describe (Outcome outcome)
    {
        switch (outcome)
        {
            case Outcome::timedOut:
                return "the copy took longer than allowed";
            case Outcome::hungUp:
                return "the client hung up";
            default:
                return "the package changed or could not be read while it was copied";
        }
    }

    /** Fills dest with the next count bytes from the reader. */
    Outcome read (void* dest, std::size_t count)
    {
        auto* bytes = static_cast<unsigned char*> (dest);

        // Each pass recomputes the time left before limits.deadline and polls for at most 60 s, so
        // the deadline is checked at least once a minute.
        while (count > 0)
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds> (limits.deadline -
                                                                                     std::chrono::steady_clock::now())
                                  .count();

            if (left <= 0)
                return Outcome::timedOut;

            // Only a full hang-up counts: a client that shut down its sending side still waits
            // for the reply.
            pollfd waiting[2] { { pipe.get(), POLLIN, 0 }, { limits.hangUpWatch, 0, 0 } };
            const int ready =
                ::poll (waiting, limits.hangUpWatch >= 0 ? 2 : 1, (int) std::min<long long> (left, 60000));

            if (ready < 0 && errno == EINTR)
                continue;

            if (ready < 0)
                return Outcome::ended;

            // The client's hang-up is checked before the pipe, so a client that left ends the copy
            // even while data is waiting.
            if ((waiting[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
                return Outcome::hungUp;

            if (waiting[0].revents == 0)
                continue;

            const auto got = ::read (pipe.get(), bytes, count);

            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;

            // End of file or an error on the pipe before count bytes arrive means the reader ended
            // early.
            if (got <= 0)
                return Outcome::ended;

            bytes += got;
            count -= (std::size_t) got;
        }

        return Outcome::done;
    }

    /** True when the reader has nothing more to send: it ended after the file's last byte. */
    bool finish()
    {
        unsigned char extra = 0;
        // One more byte is asked for: only end of file proves the reader is done, while a byte
        // arriving, a timeout or a hang-up count as failure. The reader is stopped either way.
        const bool atEnd = read (&extra, 1) == Outcome::ended;
        stop();
        return atEnd;
    }

    /** Ends the reader, however far it got. */
    void stop() noexcept
    {
        if (pid <= 0)
            return;

        (void) ::kill (pid, SIGKILL);
        // pid becomes -1 before the wait, so a second stop, such as the destructor's, does
        // nothing.
        const auto child = std::exchange (pid, -1);

        // A reader that SIGKILL ended at once is reaped here. Otherwise a detached thread waits
        // for it, holding the turn moved out of turn, so the user gets no new reader until this
        // one is gone.
        if (::waitpid (child, nullptr, WNOHANG) == child)
            return;

        try
        {
            std::thread (
                [child, heldTurn = std::move (turn)]
                {
                    while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR)
                    {
                    }
                })
                .detach();
        }
        catch (const std::exception&)
        {
            // If no thread can be started, this call blocks until the reader ends.
            while (::waitpid (child, nullptr, 0) < 0 && errno == EINTR)
            {
            }
        }
    }

private:
    Limits limits;
    // Refers to the PackageCopy's own turn; only stop moves it out.
    CallerTurns::Turn& turn;
    UniqueFd pipe;
    pid_t pid = -1;
};

// On failure, error is set and path is empty. On success, path names the copy and payloadSha256
// holds its payload's digest.
PackageCopy::PackageCopy (const std::string& packageFolder, const std::string& clientPath, const PeerIdentity& caller,
                          Limits limits, CallerTurns::Turn callersTurn)
    : turn (std::move (callersTurn))
{
    // A NUL would cut the path short at open, and a relative path would be resolved against the
    // helper's working folder, not the client's.
    if (clientPath.empty() || clientPath.find ('\0') != std::string::npos)
    {
        error = "no package path";
        return;
    }

    if (clientPath.front() != '/')
    {
        error = "the package path is not absolute: " + clientPath;
        return;
    }

    Reader reader (clientPath, caller, limits, turn);

    if (!reader.isRunning())
    {
        error = std::string ("cannot start reading the package: ") + std::strerror (errno);
        return;
    }

    ReaderHeader header {};

    // The reader sends its header before any file byte, so this read is the first to take.
    if (const auto outcome = reader.read (&header, sizeof (header)); outcome != Reader::Outcome::done)
    {
        error = outcome == Reader::Outcome::ended ? "cannot read " + clientPath
                                                  : Reader::describe (outcome) + " (" + clientPath + ")";
        return;
    }

    const auto reason = [&]
    { return header.errorNumber != 0 ? std::string (": ") + std::strerror (header.errorNumber) : std::string(); };

    switch (header.status)
    {
        case ReaderHeader::ready:
            break;
        case ReaderHeader::cannotBecomeCaller:
            error = "cannot open files as " + caller.describe() + reason();
            return;
        case ReaderHeader::cannotOpen:
            error = "cannot open " + clientPath + reason();
            return;
        case ReaderHeader::notRegular:
            error = clientPath + " is not a regular file";
            return;
        case ReaderHeader::cannotReopen:
            error = "cannot read " + clientPath + reason();
            return;
        default:
            error = clientPath + " changed while it was opened";
            return;
    }

    const auto size = (unsigned long long) header.size;

    // Checked before any space is reserved; the message gives the limit in MiB, so 1 << 30 bytes
    // shows as 1024.
    if (size > limits.maxPackageBytes)
    {
        error = clientPath + " is larger than the " + std::to_string (limits.maxPackageBytes >> 20) +
                " MiB a package may have";
        return;
    }

    // The trailer the reader read before streaming decides where the payload ends; copy checks it
    // again against the finished copy.
    const auto payloadSize = payloadSizeFrom (header.trailer, size);

    if (payloadSize < 0)
    {
        error = clientPath + " is not a signed package";
        return;
    }

    if (copy (reader, size, (unsigned long long) payloadSize, packageFolder, limits))
        return;

    // The reader is stopped before the partial copy is unlinked; clearing path keeps the
    // destructor from unlinking the same name again.
    reader.stop();

    if (!path.empty())
        (void) ::unlink (path.c_str());

    path.clear();
}

bool PackageCopy::copy (Reader& reader, unsigned long long size, unsigned long long payloadSize,
                        const std::string& packageFolder, const Limits& limits)
{
    // O_NOFOLLOW refuses a symbolic link in place of the package folder.
    UniqueFd folder (::open (packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));

    if (!folder.isValid())
    {
        error = "cannot open the package folder " + packageFolder + ": " + std::strerror (errno);
        return false;
    }

    const auto name = randomName();
    UniqueFd copy;

    {
        // The whole size is taken from the disk now, so that a sparse file is charged what it
        // claims and cannot fill the disk as it is copied.
        const std::lock_guard<std::mutex> oneAtATime (reservationLock);
        struct statvfs space
        {
        };

        if (::fstatvfs (folder.get(), &space) != 0)
        {
            error = "cannot examine the package folder " + packageFolder + ": " + std::strerror (errno);
            return false;
        }

        // The space available to unprivileged users: available blocks times the fragment size.
        const auto freeBytes = (unsigned long long) space.f_bavail * space.f_frsize;

        // The package may take at most half the free space and must also leave
        // limits.keepFreeBytes. Example: with 10 GiB free and 1 GiB kept, up to 5 GiB fits; with
        // 1.5 GiB free and 1 GiB kept, only 0.5 GiB does.
        if (size > freeBytes / 2 || size + limits.keepFreeBytes > freeBytes)
        {
            error = "not enough disk space to copy the package (" + std::to_string (size >> 20) + " MiB of " +
                    std::to_string (freeBytes >> 20) + " MiB free)";
            return false;
        }

        // The name is registered before the file exists, and removeLeftovers holds copiesLock
        // while it lists the folder, so it can never see this file unregistered.
        if (!name.empty())
        {
            const std::lock_guard<std::mutex> guard (copiesLock);
            liveCopies.insert (name);
        }

        // O_EXCL makes a name collision an error rather than reusing a file; mode 0600 keeps the
        // copy to the helper.
        copy.reset (name.empty() ? -1
                                 : ::openat (folder.get(), name.c_str(),
                                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));

        if (!copy.isValid())
        {
            error = std::string ("cannot create the copy: ") + std::strerror (errno);
            const std::lock_guard<std::mutex> guard (copiesLock);
            liveCopies.erase (name);
            return false;
        }

        // path is set as soon as the file exists, so any later failure makes the constructor
        // unlink it.
        path = packageFolder + "/" + name;

        // posix_fallocate returns its error number rather than setting errno. File systems that
        // cannot preallocate (EOPNOTSUPP, EINVAL) go on without a reservation, and an empty
        // package reserves nothing. Since reservationLock is still held, the next copy's fstatvfs
        // sees this reservation.
        if (const int reserved = size > 0 ? ::posix_fallocate (copy.get(), 0, (off_t) size) : 0;
            reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
        {
            error = std::string ("cannot reserve space for the copy: ") + std::strerror (reserved);
            return false;
        }
    }

    std::unique_ptr<EVP_MD_CTX, DigestDeleter> digest (EVP_MD_CTX_new());

    if (digest == nullptr || EVP_DigestInit_ex (digest.get(), EVP_sha256(), nullptr) != 1)
    {
        error = "cannot compute a digest";
        return false;
    }

    std::vector<unsigned char> buffer (blockSize);

    for (unsigned long long done = 0; done < size;)
    {
        const auto count = (std::size_t) std::min<unsigned long long> (buffer.size(), size - done);

        if (const auto outcome = reader.read (buffer.data(), count); outcome != Reader::Outcome::done)
        {
            error = Reader::describe (outcome);
            return false;
        }

        // Only bytes before payloadSize are hashed; a block that crosses it adds just payloadSize
        // - done bytes. Example: with a 1.5 MiB payload, the block at done = 1 MiB adds 0.5 MiB.
        if (done < payloadSize)
            (void) EVP_DigestUpdate (digest.get(), buffer.data(),
                                     (std::size_t) std::min<unsigned long long> (count, payloadSize - done));

        // Each block is written at its own offset, so the copy matches what the reader sent byte
        // for byte.
        if (!writeAt (copy.get(), buffer.data(), count, done))
        {
            error = std::string ("cannot write the copy: ") + std::strerror (errno);
            return false;
        }

        done += count;
    }

    // After the last byte the reader must end with nothing more to send.
    if (!reader.finish())
    {
        error = "the package changed or could not be read while it was copied";
        return false;
    }

    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The trailer is read back from the written copy, not taken from the reader's header.
    unsigned char trailer[trailerSize] {};

    // The copy must say what was hashed: its own trailer names the same payload.
    if (EVP_DigestFinal_ex (digest.get(), value, &length) != 1 ||
        (size >= trailerSize && !readAt (copy.get(), trailer, trailerSize, size - trailerSize)) ||
        payloadSizeFrom (trailer, size) != (long long) payloadSize)
    {
        error = "the package changed while it was copied";
        return false;
    }

    // An error reported only at close means the copy may be incomplete; release hands the
    // descriptor over so UniqueFd does not close it again.
    if (::close (copy.release()) != 0)
    {
        error = std::string ("cannot write the copy: ") + std::strerror (errno);
        return false;
    }

    // Stores the payload's SHA-256 as 64 lower-case hex characters.
    appendHex (payloadSha256, value, length);
    return true;
}

// Unlinks the copy if one exists and drops its name from liveCopies, taking the name as the last
// component of path.
PackageCopy::~PackageCopy()
{
    if (!path.empty())
        (void) ::unlink (path.c_str());

    if (const auto slash = path.rfind ('/'); slash != std::string::npos)
    {
        const std::lock_guard<std::mutex> guard (copiesLock);
        liveCopies.erase (path.substr (slash + 1));
    }
}

// mkdir errors are ignored: parents that already exist are fine, and the open and the ownership
// check below decide whether the folder can be used.
bool PackageCopy::prepareFolder (const std::string& packageFolder, std::string& error)
{
    // Create the missing parents (root-owned, 0755), then the folder itself.
    for (std::size_t slash = packageFolder.find ('/', 1); slash != std::string::npos;
         slash = packageFolder.find ('/', slash + 1))
        (void) ::mkdir (packageFolder.substr (0, slash).c_str(), 0755);

    (void) ::mkdir (packageFolder.c_str(), 0700);

    // The folder must be a real folder rather than a link, owned by the helper's effective user;
    // its mode is then set to 0700 even if it existed with another.
    UniqueFd folder (::open (packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info
    {
    };

    if (!folder.isValid() || ::fstat (folder.get(), &info) != 0)
    {
        error = "cannot open " + packageFolder + ": " + std::strerror (errno);
        return false;
    }

    if (info.st_uid != ::geteuid() || ::fchmod (folder.get(), 0700) != 0)
    {
        error = packageFolder + " does not belong to the helper";
        return false;
    }

    // Copies left by an earlier run are removed here, before any client is served.
    removeLeftovers (packageFolder);
    return true;
}

void PackageCopy::removeLeftovers (const std::string& packageFolder)
{
    UniqueFd folder (::open (packageFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // fdopendir takes ownership of a second descriptor for the folder, while folder stays open for
    // fstatat and unlinkat.
    const int listing = folder.isValid() ? ::openat (folder.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    auto* dir = listing >= 0 ? ::fdopendir (listing) : nullptr;

    if (dir == nullptr)
    {
        if (listing >= 0)
            (void) ::close (listing);

        return;
    }

    // copiesLock is held for the whole listing, so no copy registers in the middle of the scan.
    const std::lock_guard<std::mutex> guard (copiesLock);

    while (auto* entry = ::readdir (dir))
    {
        struct stat info
        {
        };

        // Only regular files with the copy-name shape that the helper owns and liveCopies does not
        // list are unlinked; links and other users' files are left in place.
        if (isCopyName (entry->d_name) && liveCopies.count (entry->d_name) == 0 &&
            ::fstatat (folder.get(), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG (info.st_mode) &&
            info.st_uid == ::geteuid())
            (void) ::unlinkat (folder.get(), entry->d_name, 0);
    }

    (void) ::closedir (dir);
}

} // namespace tarvexhelper
