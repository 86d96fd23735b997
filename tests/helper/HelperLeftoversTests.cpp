// What an install that did not end leaves behind (a staging folder with part of a bundle, the
// helper's copy of the package) is removed when the helper starts and before the next install;
// nothing else is, and no link is followed.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HelperFixture.h"

using namespace tarvextest;

namespace
{
const std::string staging = ".tarvex-staging-0123456789abcdef";
const std::string copyName = "package-0123456789abcdef01234567.pkg";

/** Waits up to ten seconds until process `pid` has ended (gone, or a zombie whose files are closed). */
bool hasEnded (pid_t pid)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

    while (std::chrono::steady_clock::now() < deadline)
    {
        const auto stat = readFile ("/proc/" + std::to_string (pid) + "/stat");
        const auto state = stat.find (") ");

        if (stat.empty() || (state != std::string::npos && stat.compare (state + 2, 1, "Z") == 0))
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }

    return false;
}

bool exists (const std::string& path)
{
    struct stat info
    {
    };
    return ::lstat (path.c_str(), &info) == 0;
}

/** A bundle of many files, so that its extraction takes a while. */
std::vector<TarEntry> bundle (const std::string& version, int files)
{
    std::vector<TarEntry> entries {
        { "usr/local/lib/vst3/Big.vst3/Contents/Info.plist", TarEntry::Type::file, "<plist>" + version + "</plist>",
          0644 },
    };

    for (int i = 0; i < files; ++i)
        entries.push_back ({ "usr/local/lib/vst3/Big.vst3/Contents/Resources/part" + std::to_string (i),
                             TarEntry::Type::file, std::string (256 << 10, (char) ('a' + i % 26)) + version, 0644 });

    return entries;
}
} // namespace

/** Leftovers planted before the helper starts, beside things that only look like them. */
class HelperLeftoversTest : public HelperTest
{
protected:
    void prepare() override
    {
        writeFile (root + "/usr/local/lib/vst3/" + staging + "/payload/Foo.vst3/Contents/Info.plist", "partial");
        writeFile (root + "/usr/local/share/" + staging + "/replaced/0", "old");
        writeFile (packageFolder() + "/" + copyName, "copy");

        // Alike, but not the installer's or the helper's: another name, another owner, a link.
        writeFile (root + "/usr/local/lib/vst3/.tarvex-staging-mine/keep", "x");
        writeFile (root + "/usr/local/lib/vst3/Foo.vst3/.tarvex-staging-0123456789abcdef/keep", "deeper");
        writeFile (outside + "/target/keep", "x");
        std::filesystem::create_directories (root + "/usr/local/lib/vst");
        (void) ::symlink ((outside + "/target").c_str(), (root + "/usr/local/lib/vst/" + staging).c_str());
        writeFile (root + "/usr/local/lib/components/" + staging + "/keep", "x");
        (void) ::chown ((root + "/usr/local/lib/components/" + staging).c_str(), 65534, 65534);
        writeFile (packageFolder() + "/package-notacopy.pkg", "x");
    }
};

TEST_F (HelperLeftoversTest, AreRemovedAtStartAndBeforeEachInstallAndNothingElseIs)
{
    EXPECT_FALSE (exists (root + "/usr/local/lib/vst3/" + staging));
    EXPECT_FALSE (exists (root + "/usr/local/share/" + staging));
    EXPECT_FALSE (exists (packageFolder() + "/" + copyName));

    EXPECT_TRUE (exists (root + "/usr/local/lib/vst3/.tarvex-staging-mine/keep"));
    EXPECT_TRUE (exists (root + "/usr/local/lib/vst3/Foo.vst3/.tarvex-staging-0123456789abcdef/keep"));
    EXPECT_TRUE (exists (root + "/usr/local/lib/vst/" + staging));
    EXPECT_TRUE (exists (outside + "/target/keep"));
    EXPECT_TRUE (exists (packageFolder() + "/package-notacopy.pkg"));

    if (isRoot())
    {
        EXPECT_TRUE (exists (root + "/usr/local/lib/components/" + staging + "/keep")) << "another user's";
    }

    // Left while the helper runs: gone before the next install, unless an installer still holds it.
    writeFile (root + "/usr/local/share/" + staging + "/payload/x", "partial");
    const auto held = root + "/usr/local/lib/vst3/.tarvex-staging-fedcba9876543210";
    writeFile (held + "/payload/y", "in use");
    const int lock = ::open (held.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_EQ (::flock (lock, LOCK_EX), 0);
    writeFile (packageFolder() + "/" + copyName, "copy");

    EXPECT_EQ (install (goodPackage ("Big.pkg", bundle ("1", 1))), "0; success");
    EXPECT_FALSE (exists (root + "/usr/local/share/" + staging));
    EXPECT_FALSE (exists (packageFolder() + "/" + copyName));
    EXPECT_TRUE (exists (held + "/payload/y"));
    ::close (lock);
}

//==============================================================================
using HelperCrashTest = HelperTest;

TEST_F (HelperCrashTest, KilledMidExtractionTheNextStartLeavesVersionOneOrVersionTwoWhole)
{
    EXPECT_EQ (install (goodPackage ("Big1.pkg", bundle ("1", 4))), "0; success");
    const auto installFolders = [this]
    { return describeTree (root + "/usr/local/lib") + "\n" + describeTree (root + "/usr/local/share"); };
    const auto versionOne = installFolders();

    // The installer says who it is, then runs as usual; the test stops it in small steps until it
    // has staged part of the bundle, and kills it and the helper there.
    installTool ("real-tarvex-installer", readFile (toolFolder() + "/tarvex-installer"));
    installTool ("tarvex-installer", "#!/bin/sh\necho $$ > '" + temp / "installer.pid" + "'\nexec '" + toolFolder() +
                                         "/real-tarvex-installer' \"$@\"\n");
    const auto versionTwo = goodPackage ("Big2.pkg", bundle ("2", 160));
    const auto client = connect();
    ASSERT_TRUE (
        client->send (nlohmann::json ({ { "id", 1 }, { "method", "install" }, { "path", versionTwo } }).dump() + "\n"));

    const auto stagedPart = [&]
    {
        for (const auto& entry : std::filesystem::directory_iterator (root + "/usr/local/lib/vst3"))
            if (entry.path().filename().string().rfind (".tarvex-staging-", 0) == 0 &&
                exists (entry.path().string() + "/payload/Big.vst3/Contents/Resources/part0"))
                return true;

        return false;
    };

    pid_t installer = 0;
    bool caught = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    while (!caught && std::chrono::steady_clock::now() < deadline && client->nothingPending())
    {
        if (installer <= 0)
            installer = (pid_t) std::atoi (readFile (temp / "installer.pid").c_str());

        if (installer > 0 && ::kill (installer, SIGSTOP) == 0)
        {
            caught = stagedPart();

            if (!caught)
                ::kill (installer, SIGCONT);
        }

        if (!caught)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    if (installer > 0)
        ::kill (installer, SIGKILL);

    helper->kill();
    client->close();

    // A killed process lets its lock on the staging folder go only once it has ended: until then
    // it is an installer still running, whose folder the next start rightly keeps.
    if (installer > 0)
    {
        EXPECT_TRUE (hasEnded (installer));
    }

    if (caught)
    {
        EXPECT_FALSE (describeTree (packageFolder()).empty()) << "the killed install's copy was still there";
    }

    helper = std::make_unique<HelperProcess> (root);
    const auto afterRestart = installFolders();
    EXPECT_EQ (describeTree (packageFolder()), "");

    // The reference: version two installed to the end.
    installTool ("tarvex-installer", readFile (toolFolder() + "/real-tarvex-installer"));
    EXPECT_EQ (install (versionTwo), "0; success");
    const auto finished = installFolders();

    if (afterRestart != versionOne)
    {
        EXPECT_EQ (afterRestart, finished);
    }

    EXPECT_TRUE (caught || afterRestart == finished) << "the install ended before it could be stopped";
}
