#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tarvextest
{

/** A FUSE file system served by the test, holding one file whose reads never return from a
    chosen offset on: what a user's own mount can do to a program that reads from it. The file's
    first bytes and its last sixteen (a package trailer, so that the file looks like a package)
    are answered; a read that touches the bytes in between is never answered, and an interrupt
    is ignored, as a hostile server would. Unmounting ends every read still waiting.

    The server runs on its own thread; the counts are guarded by `lock`.
*/
class StallingFileSystem
{
public:
    /** Mounts at mountPoint (an empty folder; the test must be root) a file `name` of `size`
        bytes whose reads stall from stallAt on.
    */
    StallingFileSystem (const std::string& mountPoint, const std::string& name, std::uint64_t size,
                        std::uint64_t stallAt);
    ~StallingFileSystem();

    /** False when the system does not let the test mount it (no /dev/fuse, no right to mount). */
    bool isMounted() const noexcept { return mounted; }

    std::string filePath() const { return mountPoint + "/" + name; }

    /** Waits up to timeoutMs until the condition on (stalled reads, open files) holds. */
    bool waitFor (const std::function<bool (int stalledReads, int openFiles)>& condition, int timeoutMs);

private:
    void serve();
    void answer (std::uint64_t unique, int error, const void* body = nullptr, std::size_t bodySize = 0);

    std::string mountPoint, name;
    std::uint64_t size, stallAt;
    int device = -1, stopRead = -1, stopWrite = -1;
    bool mounted = false;
    std::thread server;

    std::mutex lock;
    std::condition_variable changed;
    int stalledReads = 0, openFiles = 0; ///< Guarded by lock.
};

} // namespace tarvextest
