// How the helper copies a client's package: alongside other users' installs, one copy per user,
// ended at its deadline or when the client hangs up, charged at the size it claims. The clients
// run as other users (the test must be root), and the file that never finishes reading is served
// by the test's own FUSE file system, as a user's mount would serve it.

#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HelperFixture.h"
#include "StallingFileSystem.h"

using namespace tarvextest;

namespace
{
const std::vector<TarEntry> plugin {
    { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", TarEntry::Type::file, "<plist>Foo</plist>", 0644 },
};

const std::string installedPlist = "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist";

struct User
{
    uid_t uid;
    gid_t gid;
};

User user (const char* name)
{
    const auto* record = ::getpwnam (name);
    return record != nullptr ? User { record->pw_uid, record->pw_gid } : User { 65534, 65534 };
}

nlohmann::json installRequest (const std::string& path)
{
    return { { "id", 1 }, { "method", "install" }, { "path", path } };
}

std::string replyOf (const nlohmann::json& reply)
{
    return reply.is_object() && reply.contains ("reply") ? reply["reply"].get<std::string>() : std::string();
}

/** The helper's copies now: their names and the bytes the disk holds for each. */
std::vector<unsigned long long> copiesIn (const std::string& folder)
{
    std::vector<unsigned long long> allocated;

    for (const auto& entry : std::filesystem::directory_iterator (folder))
    {
        struct stat info
        {
        };

        if (::lstat (entry.path().c_str(), &info) == 0)
            allocated.push_back ((unsigned long long) info.st_blocks * 512);
    }

    return allocated;
}

bool waitUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (!condition())
    {
        if (std::chrono::steady_clock::now() > deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return true;
}
} // namespace

class HelperCopyTest : public HelperTest
{
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root to act as other users and to mount a file system";

        HelperTest::SetUp();
    }

    /** A package-like file of `size` bytes whose reads stall after its first MiB. */
    std::unique_ptr<StallingFileSystem> mountStallingPackage (std::uint64_t size)
    {
        const auto mountPoint = temp / "mount";
        std::filesystem::create_directories (mountPoint);
        ::chmod (mountPoint.c_str(), 0755);
        auto fs = std::make_unique<StallingFileSystem> (mountPoint, "Stalling.pkg", size, 1 << 20);
        return fs->isMounted() ? std::move (fs) : nullptr;
    }

    std::string installAs (const User& who, const std::string& path) const
    {
        const auto client = connectAs (helper->socketPath(), who.uid, who.gid);
        return client == nullptr ? "no connection" : replyOf (client->request (installRequest (path)));
    }
};

TEST_F (HelperCopyTest, CopiesThatNeverFinishHoldUpNoOtherUsersInstallAndEndWhenTheirClientsHangUp)
{
    constexpr std::uint64_t claimed = 64 << 20;
    auto fs = mountStallingPackage (claimed);

    if (fs == nullptr)
        GTEST_SKIP() << "this system does not let the test mount a FUSE file system";

    // Many requests of nobody, and one each of two more users, for a file that never finishes.
    std::vector<std::unique_ptr<HelperClient>> stalled;
    const std::vector<User> stallers { user ("nobody"), user ("nobody"), user ("nobody"), user ("nobody"),
                                       user ("nobody"), user ("nobody"), user ("bin"),    user ("sys") };

    for (const auto& who : stallers)
    {
        stalled.push_back (connectAs (helper->socketPath(), who.uid, who.gid));
        ASSERT_NE (stalled.back(), nullptr);
        ASSERT_TRUE (stalled.back()->send (installRequest (fs->filePath()).dump() + "\n"));
    }

    // One copy per user reads at a time; each has the whole size it claims taken from the disk.
    // The readers run ahead of the helper, which creates and reserves each copy after its reader
    // has started: a stalled read comes before its copy may be on the disk.
    ASSERT_TRUE (fs->waitFor ([] (int stalledReads, int) { return stalledReads >= 3; }, 60000));
    const auto threeReserved = [&]
    {
        const auto copies = copiesIn (packageFolder());
        return copies.size() >= 3 &&
               std::all_of (copies.begin(), copies.end(), [] (auto allocated) { return allocated >= claimed; });
    };
    EXPECT_TRUE (waitUntil (threeReserved));
    EXPECT_EQ (copiesIn (packageFolder()).size(), 3u);

    // Another user installs meanwhile, as if nobody else were there.
    EXPECT_EQ (installAs (user ("daemon"), goodPackage ("Foo.pkg", plugin)), "0; success");
    EXPECT_EQ (readFile (root + installedPlist), "<plist>Foo</plist>");

    // The clients leave: their copies go, though the reads they started never return.
    stalled.clear();
    EXPECT_TRUE (waitUntil ([&] { return copiesIn (packageFolder()).empty(); }));

    // Once the file system lets its readers go, nobody's turn comes back.
    fs.reset();
    EXPECT_EQ (installAs (user ("nobody"), goodPackage ("Bar.pkg", plugin)), "0; success");
    EXPECT_TRUE (copiesIn (packageFolder()).empty());
    EXPECT_TRUE (helper->isRunning());
}

//==============================================================================
class HelperCopyDeadlineTest : public HelperCopyTest
{
protected:
    HelperProcess::Options helperOptions() override
    {
        HelperProcess::Options options;
        options.copyTimeoutSeconds = 4; // the wait for a turn and a small copy fit in it on a loaded machine
        return options;
    }
};

TEST_F (HelperCopyDeadlineTest, CopyThatOutlastsItsDeadlineIsRefusedAndRemoved)
{
    auto fs = mountStallingPackage (8 << 20);

    if (fs == nullptr)
        GTEST_SKIP() << "this system does not let the test mount a FUSE file system";

    // The client stays; the deadline alone ends the copy.
    const auto who = user ("nobody");
    const auto client = connectAs (helper->socketPath(), who.uid, who.gid);
    ASSERT_NE (client, nullptr);
    EXPECT_EQ (replyOf (client->request (installRequest (fs->filePath()))), "1; Invalid certificate");
    EXPECT_TRUE (copiesIn (packageFolder()).empty());

    fs.reset();
    EXPECT_EQ (replyOf (client->request (installRequest (goodPackage ("Foo.pkg", plugin)))), "0; success");
}

//==============================================================================
/** The helper without its fixed size cap: free space alone limits a copy. */
class HelperUncappedCopyTest : public HelperCopyTest
{
protected:
    HelperProcess::Options helperOptions() override
    {
        HelperProcess::Options options;
        options.maxPackageMib = 1ll << 30;
        return options;
    }
};

TEST_F (HelperUncappedCopyTest, SparsePackageClaimingMoreThanHalfTheFreeSpaceIsRefusedWithoutTakingAny)
{
    struct statvfs space
    {
    };
    ASSERT_EQ (::statvfs (packageFolder().c_str(), &space), 0);
    const auto freeBefore = (unsigned long long) space.f_bavail * space.f_frsize;

    // Below the free space, above half of it; a package's trailer at its end, nothing else on disk.
    const auto size = freeBefore / 2 + (256ull << 20);
    const auto sparse = packages + "/Sparse.pkg";
    const int fd = ::open (sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    const unsigned char trailer[16] = { 'T', 'V', 'X', 'P', 'K', 'G', '0', '1', 0, 0, 0, 0, 0, 0, 0, 100 };
    ASSERT_EQ (::pwrite (fd, trailer, sizeof (trailer), (off_t) (size - sizeof (trailer))), (ssize_t) sizeof (trailer));
    ::close (fd);

    EXPECT_EQ (installAs (user ("nobody"), sparse), "1; Invalid certificate");
    EXPECT_TRUE (copiesIn (packageFolder()).empty());

    ASSERT_EQ (::statvfs (packageFolder().c_str(), &space), 0);
    EXPECT_GT ((unsigned long long) space.f_bavail * space.f_frsize + (64ull << 20), freeBefore);
}

//==============================================================================
TEST_F (HelperCopyTest, PathThroughAnotherProcesssFolderIsJudgedAsTheCallerWouldBe)
{
    // A root process works in an open folder inside one only root may enter; its /proc entry
    // leads straight in, past the closed folder, for whoever may look into that process.
    // nobody may not.
    writeFile (temp / "private/open/Hidden.pkg", readFile (goodPackage ("Hidden.pkg", plugin)));
    ASSERT_EQ (::chmod ((temp / "private").c_str(), 0700), 0);
    int ready[2], hold[2];
    ASSERT_EQ (::pipe2 (ready, O_CLOEXEC), 0);
    ASSERT_EQ (::pipe2 (hold, O_CLOEXEC), 0);
    const pid_t worker = ::fork();

    if (worker == 0)
    {
        char byte = 0;
        ::close (ready[0]);
        ::close (hold[1]);

        if (::chdir ((temp / "private/open").c_str()) == 0)
            (void) ::write (ready[1], "r", 1);

        (void) ::read (hold[0], &byte, 1);
        ::_exit (0);
    }

    ::close (ready[1]);
    ::close (hold[0]);
    char byte = 0;
    const bool working = ::read (ready[0], &byte, 1) == 1;
    const auto throughProc = "/proc/" + std::to_string (worker) + "/cwd/Hidden.pkg";

    if (working)
    {
        EXPECT_EQ (readFile (throughProc), readFile (temp / "private/open/Hidden.pkg")) << "root can";
        EXPECT_EQ (installAs (user ("nobody"), throughProc), "1; Invalid certificate");
        EXPECT_NE (readFile (root + installedPlist), "<plist>Foo</plist>");
    }

    ::close (hold[1]);
    ::close (ready[0]);
    ::waitpid (worker, nullptr, 0);
    ASSERT_TRUE (working);
}
