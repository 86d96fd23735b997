// What a user with a local account can try against the helper: packages it may not read, files
// that are not packages, more than its share of connections and of the disk, a client that never
// reads. Most cases run their client as nobody (the test must be root), so that the helper judges
// a real peer's credentials.

#include <atomic>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include "HelperFixture.h"

using namespace tarvextest;

namespace
{
const std::vector<TarEntry> plugin {
    { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", TarEntry::Type::file, "<plist>Foo</plist>", 0644 },
};

const std::string installedPlist = "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist";

struct Nobody
{
    uid_t uid;
    gid_t gid;
};

Nobody nobody()
{
    const auto* record = ::getpwnam ("nobody");
    return { record->pw_uid, record->pw_gid };
}

std::string replyOf (const nlohmann::json& reply)
{
    return reply.is_object() && reply.contains ("reply") ? reply["reply"].get<std::string>() : std::string();
}
} // namespace

class HelperLocalUserTest : public HelperTest
{
protected:
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root to act as another user";

        HelperTest::SetUp();
    }

    std::string installAsNobody (const std::string& path) const
    {
        const auto who = nobody();
        const auto client = connectAs (helper->socketPath(), who.uid, who.gid);
        return client == nullptr
                   ? "no connection"
                   : replyOf (client->request ({ { "id", 1 }, { "method", "install" }, { "path", path } }));
    }
};

TEST_F (HelperLocalUserTest, PackageTheCallerCannotReadIsNotInstalled)
{
    const auto readable = goodPackage ("Readable.pkg", plugin);
    const auto rootOnly = goodPackage ("RootOnly.pkg", plugin);
    ASSERT_EQ (::chmod (rootOnly.c_str(), 0600), 0);

    // Readable by everyone, but in a folder only root may enter.
    writeFile (temp / "private/Hidden.pkg", readFile (readable));
    ASSERT_EQ (::chmod ((temp / "private").c_str(), 0700), 0);

    EXPECT_EQ (installAsNobody (rootOnly), "1; Invalid certificate");
    EXPECT_EQ (installAsNobody (temp / "private/Hidden.pkg"), "1; Invalid certificate");
    EXPECT_NE (readFile (root + installedPlist), "<plist>Foo</plist>");
    EXPECT_EQ (describeTree (packageFolder()), "");

    EXPECT_EQ (installAsNobody (readable), "0; success");
    EXPECT_EQ (readFile (root + installedPlist), "<plist>Foo</plist>");
}

TEST_F (HelperLocalUserTest, WhatIsNotARegularFileIsNeverOpened)
{
    // A writer blocks on a FIFO until someone opens it for reading: the helper must not.
    const auto fifo = temp / "fifo.pkg";
    ASSERT_EQ (::mkfifo (fifo.c_str(), 0666), 0);
    std::atomic<bool> opened { false };
    std::thread writer (
        [&]
        {
            const int fd = ::open (fifo.c_str(), O_WRONLY | O_CLOEXEC);
            opened = true;
            ::close (fd);
        });

    EXPECT_EQ (installAsNobody (fifo), "1; Invalid certificate");
    EXPECT_EQ (installAsNobody ("/dev/null"), "1; Invalid certificate");
    EXPECT_FALSE (opened) << "the helper opened the FIFO";

    const int reader = ::open (fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    ::close (reader);
}

TEST_F (HelperLocalUserTest, SparsePackageBeyondTheCapOrTheFreeSpaceIsRefusedWithoutFillingTheDisk)
{
    struct statvfs space
    {
    };
    ASSERT_EQ (::statvfs (packageFolder().c_str(), &space), 0);
    const auto freeBefore = (unsigned long long) space.f_bavail * space.f_frsize;

    // Bigger than the free space and than the helper's cap: it costs nothing until someone copies it.
    const auto sparse = temp / "packages/Huge.pkg";
    const auto size = std::max (freeBefore, 16ull << 30) + (1ull << 30);
    const int fd = ::open (sparse.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE (fd, 0);
    ASSERT_EQ (::ftruncate (fd, (off_t) size), 0);
    ::close (fd);

    EXPECT_EQ (installAsNobody (sparse), "1; Invalid certificate");
    EXPECT_EQ (describeTree (packageFolder()), "");

    ASSERT_EQ (::statvfs (packageFolder().c_str(), &space), 0);
    EXPECT_GT ((unsigned long long) space.f_bavail * space.f_frsize + (64ull << 20), freeBefore);
}

TEST_F (HelperLocalUserTest, UsersUnknownToTheUserDatabaseShareOneUsersConnections)
{
    // The ids of a user namespace are unknown to the system: together they get one user's share.
    std::vector<std::unique_ptr<HelperClient>> held;

    for (uid_t uid = 70000; uid < 70064; ++uid)
    {
        held.push_back (connectAs (helper->socketPath(), uid, uid));
        ASSERT_NE (held.back(), nullptr);
        ASSERT_EQ (held.back()->request ({ { "id", 1 }, { "method", "ping" } }), nlohmann::json ({ { "id", 1 } }))
            << uid;
    }

    const auto refused = connectAs (helper->socketPath(), 70100, 70100);
    ASSERT_NE (refused, nullptr);
    EXPECT_TRUE (refused->waitForClose());

    // A known user is still served.
    const auto who = nobody();
    const auto served = connectAs (helper->socketPath(), who.uid, who.gid);
    ASSERT_NE (served, nullptr);
    EXPECT_EQ (served->request ({ { "id", 2 }, { "method", "ping" } }), nlohmann::json ({ { "id", 2 } }));
}

//==============================================================================
/** The helper with a short idle deadline, which is also how long a reply may wait to be taken. */
class HelperDeadlineTest : public HelperTest
{
protected:
    HelperProcess::Options helperOptions() override
    {
        HelperProcess::Options options;
        options.idleTimeoutSeconds = 1;
        return options;
    }
};

TEST_F (HelperDeadlineTest, ClientThatNeverReadsItsRepliesIsDroppedAndOthersAreServed)
{
    const auto greedy = connect();
    const int fd = greedy->descriptor();
    const std::string ping = R"({"id":1,"method":"ping"})"
                             "\n";
    std::string burst;

    for (int i = 0; i < 4096; ++i)
        burst += ping;

    // Requests until the socket takes no more: the helper's replies pile up unread, until the
    // helper gives up on the connection (which may come before this client's side is full).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    bool full = false;

    while (!full && std::chrono::steady_clock::now() < deadline)
    {
        const auto sent = ::send (fd, burst.data(), burst.size(), MSG_NOSIGNAL | MSG_DONTWAIT);

        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            pollfd waiting { fd, POLLOUT, 0 };
            full = ::poll (&waiting, 1, 2000) == 0;
        }
        else if (sent < 0)
        {
            full = true; // closed by the helper already
        }
    }

    ASSERT_TRUE (full) << "the helper kept reading";
    EXPECT_EQ (connect()->request ({ { "id", 9 }, { "method", "ping" } }), nlohmann::json ({ { "id", 9 } }));

    // The connection ends once a reply has waited longer than the deadline.
    EXPECT_TRUE (greedy->waitForClose (30000));
}

//==============================================================================
/** Installs one at a time: a hooked installer writes when it starts and ends. */
class HelperOneInstallTest : public HelperTest
{
protected:
    void prepare() override
    {
        installTool ("real-tarvex-installer", readFile (toolFolder() + "/tarvex-installer"));
        ::mkfifo ((temp / "gate").c_str(), 0666);
        installTool ("tarvex-installer", "#!/bin/sh\necho start >> '" + temp / "log" + "'\nread line < '" +
                                             temp / "gate" + "'\n'" + toolFolder() +
                                             "/real-tarvex-installer' \"$@\"\nstatus=$?\necho end >> '" + temp / "log" +
                                             "'\nexit $status\n");
    }

    void openGate() const
    {
        const int fd = ::open ((temp / "gate").c_str(), O_WRONLY | O_CLOEXEC);
        (void) ::write (fd, "go\n", 3);
        ::close (fd);
    }

    bool waitForLog (const std::string& expected, int timeoutMs) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

        while (readFile (temp / "log") != expected)
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;

            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }

        return true;
    }
};

TEST_F (HelperOneInstallTest, SecondInstallWaitsUntilTheFirstHasEnded)
{
    const auto first = connect();
    const auto second = connect();
    ASSERT_TRUE (first->send (
        nlohmann::json ({ { "id", 1 }, { "method", "install" }, { "path", goodPackage ("A.pkg", plugin) } }).dump() +
        "\n"));
    ASSERT_TRUE (waitForLog ("start\n", 30000));

    ASSERT_TRUE (second->send (
        nlohmann::json ({ { "id", 2 }, { "method", "install" }, { "path", goodPackage ("B.pkg", plugin) } }).dump() +
        "\n"));

    // Side by side, the second installer would start now; give it the chance to show.
    EXPECT_FALSE (waitForLog ("start\nstart\n", 1000));
    EXPECT_EQ (describeTree (packageFolder()).find ('\n'), describeTree (packageFolder()).rfind ('\n'))
        << "the second copy of the same user waits for its turn";

    openGate();
    EXPECT_EQ (first->readLine(), R"({"id":1,"reply":"0; success"})");
    ASSERT_TRUE (waitForLog ("start\nend\nstart\n", 30000));
    openGate();
    EXPECT_EQ (second->readLine(), R"({"id":2,"reply":"0; success"})");
    EXPECT_EQ (readFile (temp / "log"), "start\nend\nstart\nend\n");
}

//==============================================================================
TEST (HelperSocketActivationTest, ServesTheSocketSystemdPassesAndExitsWhenIdle)
{
    // As systemd starts it: the listening socket is descriptor 3, LISTEN_PID and LISTEN_FDS say so.
    TempFolder temp;
    const auto root = temp / "root";
    writeFile (root + "/run/.keep", "");
    const auto socketPath = root + "/run/com.tarvex.tarvexhelper.sock";

    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy (address.sun_path, socketPath.c_str(), sizeof (address.sun_path) - 1);
    ASSERT_EQ (::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)), 0);
    ASSERT_EQ (::listen (listener, 16), 0);

    const pid_t pid = ::fork();

    if (pid == 0)
    {
        if (listener == 3)
            ::fcntl (3, F_SETFD, 0);
        else
            ::dup2 (listener, 3);
        const auto pidText = std::to_string (::getpid());
        std::string listenPid = "LISTEN_PID=" + pidText, listenFds = "LISTEN_FDS=1";
        char* environment[] = { listenPid.data(), listenFds.data(), nullptr };
        std::string helperPath = TARVEX_HELPER, rootFlag = "--root", idleFlag = "--idle-timeout", idle = "1";
        std::string rootPath = root;
        char* argv[] = { helperPath.data(), rootFlag.data(), rootPath.data(), idleFlag.data(), idle.data(), nullptr };
        ::execve (argv[0], argv, environment);
        ::_exit (127);
    }

    ::close (listener);

    // A client served while it runs keeps it running past the deadline.
    {
        HelperClient client (socketPath);
        ASSERT_TRUE (client.isConnected());
        for (int id = 1; id <= 4; ++id)
        {
            EXPECT_EQ (client.request ({ { "id", id }, { "method", "ping" } }), nlohmann::json ({ { "id", id } }));
            std::this_thread::sleep_for (std::chrono::milliseconds (600));
        }
    }

    // Then it exits by itself, cleanly, leaving systemd's socket in place.
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

    while (::waitpid (pid, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    if (!WIFEXITED (status))
    {
        ::kill (pid, SIGKILL);
        ::waitpid (pid, &status, 0);
        FAIL() << "the helper did not exit when idle";
    }

    EXPECT_EQ (WEXITSTATUS (status), 0);
    struct stat info
    {
    };
    EXPECT_EQ (::lstat (socketPath.c_str(), &info), 0);
}
