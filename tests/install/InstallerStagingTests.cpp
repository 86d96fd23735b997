/*
 * Tests how a finished download is checked and then staged for installing. validateDownloadedFile
 * is given files of chosen sizes and leading bytes, and for each case its error text, analytics
 * entry and log line are compared. prepareInstaller is checked for four things: it replaces a
 * staged file of the same name, it prunes stale files, it leaves owner-only permissions, and it
 * refuses installer names that are not plain file names. The fixture's capturing logger, analytics
 * and notifier record what the code under test emits.
 */
#include "install/InstallFlowFixture.h"

#include <sys/stat.h>

using namespace installtest;

namespace
{
// Builds `size` copies of `value` with `text` written at byte `textAt`. Text that would run past
// the end is skipped, and the default empty text writes nothing, so one helper makes both plain
// filler and planted markers.
juce::MemoryBlock filled (size_t size, char value, size_t textAt = 0, const char* text = "")
{
    juce::MemoryBlock block (size);
    block.fillWith ((juce::uint8) value);

    if (textAt + std::strlen (text) <= size)
        block.copyFrom (text, (int) textAt, std::strlen (text));

    return block;
}

// Each test gets its own fixture instance, so captured lines and boxes never carry over between
// tests.
struct InstallerStagingTest : testing::Test
{
    CapturingLogger logger;
    CapturingAnalytics analytics;
    testutils::TemporaryHome home;
    CapturingNotifier notifier;
};

const juce::String htmlMessage = "The server returned an error page instead of the installer. Your session may have "
                                 "expired - please try logging in again.";
} // namespace

TEST_F (InstallerStagingTest, ValidationLooksOnlyAtSmallFilesAndTheirFirstBytes)
{
    // The cases pin the rules at their edges. The HTML check covers 99999 bytes but not 100000,
    // and it finds a tag at byte 200 but not at byte 300. The KB in the too-small message is bytes
    // divided by 1024, rounded down: 40000 gives 39 and 51199 gives 49. A tag after a run of zero
    // bytes is not seen.
    const struct
    {
        const char* name;
        juce::MemoryBlock data;
        bool exists;
        juce::String message; // empty: ok
        juce::String analytics;
    } cases[] = {
        { "lower-case doctype just below the limit", filled (99999, 'x', 0, "<!doctype html>"), true, htmlMessage,
          "error: Download returned HTML instead of installer - Foo" },
        { "HTML page at the limit passes", filled (100000, 'x', 0, "<!DOCTYPE html>"), true, {}, {} },
        { "binary data", filled (40000, 0x01), true,
          "The downloaded file is too small to be a valid installer (39 KB). Please try again.",
          "error: Download too small - Foo size: 40000" },
        { "upper-case tag inside the sample", filled (51199, ' ', 200, "<HTML>"), true, htmlMessage,
          "error: Download returned HTML instead of installer - Foo" },
        { "tag beyond the sample", filled (51199, ' ', 300, "<html>"), true,
          "The downloaded file is too small to be a valid installer (49 KB). Please try again.",
          "error: Download too small - Foo size: 51199" },
        { "text ends at the first zero byte", filled (1024, 0, 20, "<html>"), true,
          "The downloaded file is too small to be a valid installer (1 KB). Please try again.",
          "error: Download too small - Foo size: 1024" },
        { "empty",
          {},
          true,
          "The downloaded file is too small to be a valid installer (0 KB). Please try again.",
          "error: Download too small - Foo size: 0" },
        { "missing",
          {},
          false,
          "The downloaded file is too small to be a valid installer (0 KB). Please try again.",
          "error: Download too small - Foo size: 0" },
    };

    // One file name serves every case. Deleting it first means the missing case really has no
    // file; both the missing and the empty case report 0 KB.
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = home.folder.getChildFile ("download.bin");
        (void) file.deleteFile();

        if (c.exists)
        {
            ASSERT_TRUE (file.replaceWithData (c.data.getData(), c.data.getSize()));
        }

        // Analytics accumulate across cases, so only the entries added by this call are compared,
        // and an empty expectation means none.
        const auto before = analytics.named ("error").size();
        const auto result = downloader::validateDownloadedFile (file, "Foo");

        EXPECT_EQ (result.getErrorMessage(), c.message);
        auto errors = analytics.named ("error");
        errors.removeRange (0, before);
        EXPECT_EQ (errors, c.analytics.isEmpty() ? juce::StringArray() : juce::StringArray (c.analytics));
        EXPECT_TRUE (logger.has ("Validating downloaded file: " + file.getFullPathName() + " (" +
                                 juce::String (c.data.getSize()) + " bytes)"));
    }
}

// The staging folder is private; staging replaces a file of the same name and clears out files
// older than seven days.
TEST_F (InstallerStagingTest, StagingReplacesAndClearsStaleFiles)
{
    // Old.pkg is dated 8 days back and Recent.pkg 6 days back, on either side of the seven-day
    // cut-off. Foo.pkg shares the name of the installer being staged.
    const auto staging = platform::Paths::stagingFolder();
    ASSERT_TRUE (staging.createDirectory());
    const auto now = juce::Time::getCurrentTime();
    const auto old = staging.getChildFile ("Old.pkg");
    const auto recent = staging.getChildFile ("Recent.pkg");
    const auto same = staging.getChildFile ("Foo.pkg");

    for (auto& f : { old, recent, same })
        ASSERT_TRUE (f.replaceWithText ("earlier"));

    ASSERT_TRUE (old.setLastModificationTime (now - juce::RelativeTime::days (8)));
    ASSERT_TRUE (recent.setLastModificationTime (now - juce::RelativeTime::days (6)));

    // The download sits in the cache folder, as after a real transfer; staging moves it, so it
    // must be gone afterwards.
    const auto downloaded = platform::Paths::cacheFolder().getChildFile ("download_temp1");
    ASSERT_TRUE (downloaded.replaceWithText ("new package"));
    const auto staged = downloader::prepareInstaller (downloaded, "Foo.pkg", "Foo", notifier);

    EXPECT_EQ (staged, same);
    EXPECT_EQ (staged.loadFileAsString(), "new package");
    EXPECT_FALSE (downloaded.exists());
    EXPECT_FALSE (old.exists());
    EXPECT_TRUE (recent.exists());
    EXPECT_TRUE (logger.has ("Installer staged at: " + same.getFullPathName()));
    EXPECT_TRUE (notifier.boxes.empty());

    // The cache folder that held the download must carry permission bits 0700.
    struct stat info;
    ASSERT_EQ (::stat (platform::Paths::cacheFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

TEST_F (InstallerStagingTest, CreatedStagingFolderIsOwnerOnly)
{
    // This test never creates the staging folder itself, so prepareInstaller must make it, and
    // with mode 0700.
    const auto downloaded = platform::Paths::cacheFolder().getChildFile ("download_temp2");
    ASSERT_TRUE (downloaded.replaceWithText ("package"));
    ASSERT_NE (downloader::prepareInstaller (downloaded, "Bar.pkg", "Bar", notifier), juce::File());

    struct stat info;
    ASSERT_EQ (::stat (platform::Paths::stagingFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);
}

// Names from the server that are not plain file names never reach the disk.
TEST_F (InstallerStagingTest, InstallerNamesThatLeaveTheFolderAreRefused)
{
    // JUCE reads a name starting with "~" as a home folder.
    for (auto* name : { "../Escape.pkg", "sub/Escape.pkg", "..", ".", "/tmp/Escape.pkg", "~", "~Escape.pkg", "~root" })
    {
        SCOPED_TRACE (name);
        // Boxes are cleared for each name. Each refused name must return an empty File, leave the
        // download in place, write no Escape.pkg, and raise exactly one box.
        notifier.boxes.clear();
        const auto downloaded = platform::Paths::cacheFolder().getChildFile ("download_temp3");
        ASSERT_TRUE (downloaded.replaceWithText ("package"));

        EXPECT_EQ (downloader::prepareInstaller (downloaded, name, "Foo", notifier), juce::File());
        EXPECT_TRUE (downloaded.existsAsFile());
        EXPECT_FALSE (platform::Paths::cacheFolder().getChildFile ("Escape.pkg").exists());
        ASSERT_EQ (notifier.boxes.size(), 1u);
        EXPECT_EQ (notifier.boxes[0].message, "Error preparing installer for Foo");
    }
}
