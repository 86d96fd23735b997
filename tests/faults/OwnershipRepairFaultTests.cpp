// The helper is killed while it repairs the ownership of the user's support files.

#include "FaultSupport.h"
#include "install/HelperSystemRoot.h"
#include "ui/OwnershipScanner.h"

#include <sys/stat.h>

using namespace installtest;

namespace
{
/** Writable for the scanner: owned by this user and writable by its owner (root may write anything). */
bool ownedAndWritable (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & S_IWUSR) != 0;
}

bool settled (OwnershipScanner& s)
{
    return testutils::pumpUntil (
        [&s]
        {
            const auto t = s.statusLabel.getText();
            return !t.startsWith ("Scanning") && t != "Fixing ownership...";
        },
        30000);
}
} // namespace

// The request the helper holds fails, so does any sent before the connection is back; the
// entries stay listed, their contents untouched, and a second "Fix All" over the new connection
// is answered for every entry. The entries belong to another user, which the helper never gives
// away, so they stay listed. Giving files to another user needs root.
TEST (OwnershipRepairFault, HelperKilledMidRepairLeavesTheRestForASecondRun)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "entries owned by another user need root";

    CapturingLogger logger;
    CapturingAnalytics analytics;
    HelperSystemRoot system;
    faulttest::writeUserFiles ("demo@tarvex.test", "a-session-cookie");
    const auto contentsBefore = faulttest::userFiles().getDescription();

    const auto support = platform::Paths::supportFolder();
    const juce::Array<juce::File> entries { platform::Paths::accountFolder(),
                                            platform::Paths::accountFolder().getChildFile ("session"),
                                            platform::Paths::settingsFile() };

    for (auto& e : entries)
        ASSERT_EQ (::lchown (e.getFullPathName().toRawUTF8(), 65534, 65534), 0) << e.getFullPathName();

    TarvexInstaller installer (system.environment());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return installer.isConnected(); }, 30000)) << logger.all();

    int completions = 0;
    OwnershipScanner scanner (
        &installer, [&] { ++completions; }, support, ownedAndWritable);
    scanner.setSize (1000, 900);
    ASSERT_TRUE (settled (scanner));
    ASSERT_EQ (scanner.getNumRows(), 3);

    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    const auto firstProblem = scanner.getProblems()[0].file.getFullPathName();
    scanner.fixAllButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return scanner.statusLabel.getText() == "Fixing ownership..."; }));
    ::kill (helper, SIGKILL);

    ASSERT_TRUE (testutils::pumpUntil ([&] { return analytics.named ("ownership_fix_completed").size() == 1; }, 30000))
        << logger.all();
    ASSERT_TRUE (settled (scanner));

    // However many were sent after the reconnection, each entry is counted once and the first failed.
    const auto report = analytics.named ("ownership_fix_completed")[0];
    EXPECT_TRUE (report.startsWith ("ownership_fix_completed: 0 fixed, 3 failed, samples: " + firstProblem)) << report;
    EXPECT_EQ (scanner.getNumRows(), 3);
    EXPECT_EQ (scanner.statusLabel.getText(), "3 files need ownership fixing");
    EXPECT_TRUE (scanner.fixAllButton.isEnabled());
    EXPECT_EQ (completions, 0);
    EXPECT_EQ (faulttest::userFiles().getDescription(), contentsBefore);

    // The helper is back; a second run repairs what is left.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return installer.isConnected(); }, 30000)) << logger.all();
    EXPECT_NE (HelperSystemRoot::helperProcess(), helper);
    EXPECT_TRUE (faulttest::helperAnswers());

    const auto refusalsBefore = logger.count ("Fix file ownership result: 8; Permission denied");
    scanner.fixAllButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return analytics.named ("ownership_fix_completed").size() == 2; }, 30000))
        << logger.all();
    ASSERT_TRUE (settled (scanner));

    EXPECT_TRUE (
        analytics.named ("ownership_fix_completed")[1].startsWith ("ownership_fix_completed: 0 fixed, 3 failed"));
    EXPECT_EQ (logger.count ("Fix file ownership result: 8; Permission denied") - refusalsBefore, 3) << logger.all();
    EXPECT_EQ (scanner.getNumRows(), 3);

    for (auto& e : entries)
    {
        struct stat info;
        ASSERT_EQ (::lstat (e.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_uid, 65534u) << e.getFullPathName();
    }

    EXPECT_EQ (faulttest::userFiles().getDescription(), contentsBefore);
    EXPECT_TRUE (faulttest::helperAnswers());
}
