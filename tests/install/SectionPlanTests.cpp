/*
 * Tests how an install plan sizes the disk space it needs and how it writes byte counts for
 * people. Plans are built with chosen sizes. measureSpace groups the staging folder and the
 * install folders by the volume they live on, and each resulting space records its roles, its
 * needed bytes and its free bytes. A tmpfs of known size makes a shortage predictable.
 */
#include "TestUtils.h"
#include "install/SectionPlan.h"

#include <sys/mount.h>

using downloader::SectionPlan;

namespace
{
/** A 1 MiB tmpfs, for a volume whose free space the test knows; skipped where mounting is not allowed. */
struct SmallVolume
{
    // Mounting needs privileges; a failed mount only leaves `mounted` false, and the test then
    // skips.
    SmallVolume() : folder (testutils::makeUniqueTemporaryFolder ("tvx-small-volume"))
    {
        mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=1m") == 0;
    }

    ~SmallVolume()
    {
        // Only a mount that succeeded is undone, and it is undone before the folder beneath it is
        // deleted.
        if (mounted)
            (void) ::umount (folder.getFullPathName().toRawUTF8());

        (void) folder.deleteRecursively();
    }

    juce::File folder;
    bool mounted = false;
};

// Builds a plan whose entries have no item, only a status text and a size.
SectionPlan planOf (std::initializer_list<juce::int64> sizes)
{
    SectionPlan plan;

    for (auto size : sizes)
        plan.entries.push_back ({ nullptr, "owned, installable", size });

    return plan;
}
} // namespace

TEST (SectionPlan, NeedsRoomForTheTwoLargestDownloadsWhereItStagesAndForAllWhereItInstalls)
{
    SmallVolume small;
    if (!small.mounted)
        GTEST_SKIP() << "cannot mount a tmpfs here";

    const auto staging = testutils::makeUniqueTemporaryFolder ("tvx-staging");
    const juce::Array<juce::File> installFolders { small.folder.getChildFile ("usr/local/lib/vst3"),
                                                   small.folder.getChildFile ("usr/local/share") };
    // A 1 MiB tmpfs has at most 1048576 bytes free, so 800000 fits and the later 1200000 cannot.
    const auto free = small.folder.getBytesFreeOnVolume();
    ASSERT_GT (free, 1000000);

    auto plan = planOf ({ 300000, 500000 });
    EXPECT_EQ (plan.totalDownloadBytes(), 800000);
    EXPECT_EQ (plan.stagingBytes(), 800000);
    // Staging counts only the two largest installers, 500000 + 400000 = 900000; a single entry
    // needs just its own 700000.
    EXPECT_EQ (planOf ({ 300000, 500000, 400000 }).stagingBytes(), 900000);
    EXPECT_EQ (planOf ({ 700000 }).stagingBytes(), 700000);
    plan.measureSpace (staging, installFolders);

    ASSERT_EQ (plan.spaces.size(), 2u);
    // The spaces are found by role rather than by position; the staging space is whichever one the
    // install space is not.
    const auto& onSmall = plan.spaces[0].roles.contains ("the install folders") ? plan.spaces[0] : plan.spaces[1];
    const auto& onStaging = &onSmall == &plan.spaces[0] ? plan.spaces[1] : plan.spaces[0];
    EXPECT_EQ (onSmall.roles, juce::StringArray ("the install folders"));
    EXPECT_EQ (onSmall.neededBytes, 800000); // two folders, one volume: counted once
    EXPECT_EQ (onSmall.freeBytes, free);
    EXPECT_EQ (onStaging.roles, juce::StringArray ("the staging folder"));
    EXPECT_EQ (onStaging.neededBytes, 800000); // one installs while the next downloads
    EXPECT_FALSE (plan.isShortOfSpace());

    // One more product no longer fits where it installs; the plan says by how much.
    plan.entries.push_back ({ nullptr, "owned, installable", 400000 });
    plan.measureSpace (staging, installFolders);
    EXPECT_TRUE (plan.isShortOfSpace());
    // Installing now needs 300000 + 500000 + 400000 = 1200000 on the small volume, so it misses
    // 1200000 minus free, while the staging volume misses nothing.
    for (auto& space : plan.spaces)
        EXPECT_EQ (space.missingBytes(), space.roles.contains ("the install folders") ? 1200000 - free : 0);

    // Staged and installed on the same volume: both needs add up there.
    auto together = planOf ({ 300000, 500000 });
    together.measureSpace (small.folder.getChildFile ("cache/Installers"), installFolders);
    ASSERT_EQ (together.spaces.size(), 1u);
    EXPECT_EQ (together.spaces[0].roles, juce::StringArray ({ "the staging folder", "the install folders" }));
    // On one volume the staging need of 800000 and the install need of 800000 add to 1600000, more
    // than the tmpfs holds.
    EXPECT_EQ (together.spaces[0].neededBytes, 800000 + 800000);
    EXPECT_TRUE (together.isShortOfSpace());

    // An installer the cache holds is not downloaded, but still installed.
    auto cached = planOf ({ 300000, 500000 });
    cached.entries[1].cached = true;
    // A cached entry drops out of the download total but not out of the installer total, and each
    // space still needs 800000.
    EXPECT_EQ (cached.totalDownloadBytes(), 300000);
    EXPECT_EQ (cached.totalInstallerBytes(), 800000);
    cached.measureSpace (staging, installFolders);
    for (auto& space : cached.spaces)
        EXPECT_EQ (space.neededBytes, 800000);

    // Nothing to install needs nothing.
    SectionPlan empty;
    empty.measureSpace (staging, installFolders);
    EXPECT_TRUE (empty.spaces.empty());
    EXPECT_FALSE (empty.isShortOfSpace());
    (void) staging.deleteRecursively();
}

TEST (SectionPlan, SizesAreWrittenForPeople)
{
    struct Case
    {
        juce::int64 bytes;
        const char* text;
    };

    for (auto c :
         { Case { 0, "0 KB" }, Case { 820400, "820 KB" }, Case { 1500000, "1.5 MB" }, Case { 3200000000, "3.2 GB" } })
        EXPECT_EQ (SectionPlan::formatBytes (c.bytes), c.text);
}
