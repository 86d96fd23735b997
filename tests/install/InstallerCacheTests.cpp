#include "TestUtils.h"
#include "catalogue/InstallerChecksum.h"
#include "install/InstallerCache.h"

namespace
{
/** A file of `size` bytes of `value` in `folder`, with its SHA-256. */
std::pair<juce::File, juce::String> makeInstaller (const juce::File& folder, const juce::String& name, int size,
                                                   char value)
{
    juce::MemoryBlock data ((size_t) size);
    data.fillWith ((juce::uint8) value);
    const auto file = folder.getChildFile (name);
    EXPECT_TRUE (file.replaceWithData (data.getData(), data.getSize()));
    return { file, downloader::InstallerChecksum::sha256OfFile (file) };
}

struct InstallerCacheTest : testing::Test
{
    void TearDown() override { downloader::InstallerCache::setPolicy ({}); }

    testutils::TemporaryHome home;
    const juce::File incoming = home.folder.getChildFile ("incoming");
    downloader::InstallerCache cache { home.folder.getChildFile ("cache") };
};
} // namespace

// The cap drops the installers used longest ago first; a use makes an installer the newest.
TEST_F (InstallerCacheTest, TheCapDropsTheOldestFirst)
{
    ASSERT_TRUE (incoming.createDirectory());
    downloader::InstallerCache::setPolicy ({ true, 2500 });
    const auto now = juce::Time::getCurrentTime();
    juce::StringArray digests;

    for (int i = 0; i < 3; ++i)
    {
        auto [file, sha] = makeInstaller (incoming, "i" + juce::String (i) + ".pkg", 1000, (char) ('a' + i));
        ASSERT_TRUE (cache.keep (file, sha));
        EXPECT_FALSE (file.exists()); // moved in
        digests.add (sha);

        // Distinct ages, oldest first, whatever the file system's clock resolution.
        (void) cache.find (sha);
        (void) home.folder.getChildFile ("cache/" + sha + ".pkg")
            .setLastModificationTime (now - juce::RelativeTime::minutes (10 - i));
    }

    // Three of 1000 bytes do not fit in 2500: the first went when the third came.
    EXPECT_EQ (cache.find (digests[0]), juce::File());
    EXPECT_NE (cache.find (digests[1]), juce::File());
    EXPECT_NE (cache.find (digests[2]), juce::File());
    EXPECT_EQ (cache.getSize(), 2000);

    // Installer 1 was used last (just now): installer 2 is the oldest when the next comes.
    (void) home.folder.getChildFile ("cache/" + digests[2] + ".pkg")
        .setLastModificationTime (now - juce::RelativeTime::minutes (20));
    auto [next, nextSha] = makeInstaller (incoming, "i3.pkg", 1000, 'z');
    ASSERT_TRUE (cache.keep (next, nextSha));
    EXPECT_EQ (cache.find (digests[2]), juce::File());
    EXPECT_NE (cache.find (digests[1]), juce::File());
    EXPECT_NE (cache.find (nextSha), juce::File());

    // An installer larger than the whole cap is not kept; emptying the cache removes every one.
    auto [huge, hugeSha] = makeInstaller (incoming, "huge.pkg", 3000, 'h');
    EXPECT_FALSE (cache.keep (huge, hugeSha));
    EXPECT_TRUE (huge.existsAsFile());
    cache.clear();
    EXPECT_EQ (cache.getSize(), 0);
}

// Nothing is trusted by its name: a file whose contents do not hash to its name is deleted and
// not used, a name that is not a digest is never looked up, and "Keep downloaded installers"
// off keeps nothing.
TEST_F (InstallerCacheTest, OnlyAMatchingChecksumIsUsed)
{
    ASSERT_TRUE (incoming.createDirectory());
    auto [file, sha] = makeInstaller (incoming, "a.pkg", 500, 'a');
    ASSERT_TRUE (cache.keep (file, sha));
    const auto cached = home.folder.getChildFile ("cache/" + sha + ".pkg");
    ASSERT_TRUE (cached.existsAsFile());

    struct Case
    {
        const char* name;
        std::function<void()> spoil;
        juce::String lookup;
    };

    const Case cases[] = {
        { "changed contents", [&] { (void) cached.appendText ("x"); }, sha },
        { "truncated", [&] { (void) cached.replaceWithText (""); }, sha },
        { "another file under its name",
          [&] { (void) makeInstaller (home.folder.getChildFile ("cache"), sha + ".pkg", 500, 'b'); }, sha },
        { "upper-case lookup", [] {}, sha.toUpperCase() },
        { "path as a lookup", [] {}, "../" + sha.substring (3) },
        { "empty lookup", [] {}, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (void) cached.getParentDirectory().createDirectory();
        auto [fresh, freshSha] = makeInstaller (incoming, "fresh.pkg", 500, 'a');
        ASSERT_EQ (freshSha, sha);
        ASSERT_TRUE (cache.keep (fresh, sha));
        c.spoil();

        EXPECT_EQ (cache.find (c.lookup), juce::File());
    }

    downloader::InstallerCache::setPolicy ({ false, 1 << 30 });
    auto [kept, keptSha] = makeInstaller (incoming, "k.pkg", 500, 'k');
    EXPECT_FALSE (cache.keep (kept, keptSha));
    EXPECT_TRUE (kept.existsAsFile());
}
