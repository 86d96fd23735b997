/*
 * Runs the installer tool end to end against a scratch target folder under temp. Each test builds
 * a tar payload from TarEntry lists, wraps it with the fixture's writeGoodPackage, runs the
 * installer, and then checks file contents, modes and describeTree listings. Two parameterized
 * suites cover the compression filters and a table of refused payloads, and each refused case must
 * leave both the target and a sibling "outside" folder exactly as they were. The remaining tests
 * cover link rules, per-user folders, the vendor-folder option, stripped write bits, read-only
 * mounts, peak memory and the record file.
 */
#include <algorithm>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

#include "PkgToolsFixture.h"

using namespace tarvextest;

using InstallerTest = PkgToolsTest;

// The target already holds another bundle, and it must survive beside the new one. The .so keeps
// its 0755 mode, and its owner is the running user rather than whoever the archive names.
TEST_F (InstallerTest, InstallsPayloadUnderTargetKeepingModesAndExistingFiles)
{
    const auto target = temp / "target";
    // Puts an unrelated bundle in place before the install. Its content must read back unchanged
    // afterwards.
    writeFile (target + "/usr/local/lib/vst3/Existing.vst3/Contents/Info.plist", "existing");
    const auto package = writeGoodPackage ("Foo.pkg", TestPackage::makeTar (pluginEntries()));

    const auto result = installer (target, package);

    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), "<plist>Foo</plist>");
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Existing.vst3/Contents/Info.plist"), "existing");

    struct stat info
    {
    };
    ASSERT_EQ (::stat ((target + "/usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so").c_str(), &info), 0);
    // The 07777 mask keeps the setuid, setgid and sticky bits as well as rwx, so the comparison
    // also proves that none of them were added.
    EXPECT_EQ (info.st_mode & 07777, 0755u);
    EXPECT_EQ (info.st_uid, ::geteuid()) << "the archive's owners are not restored";

    // No staging folder is left in the target.
    EXPECT_EQ (describeTree (target).find (".tarvex-staging"), std::string::npos);
}

// Installs v1, then v2 over it with only the Info.plist content changed. The replaced file must
// hold the new text, and the Current symlink from the payload must still resolve after the second
// install.
TEST_F (InstallerTest, ReinstallReplacesFilesAndKeepsSymlinksOfThePayload)
{
    const auto target = temp / "target";
    // The target folder must exist, as MissingTargetFails shows; writing an empty .keep creates
    // it.
    writeFile (target + "/.keep", "");

    auto entries = pluginEntries();
    entries.push_back (
        { "usr/local/lib/vst3/Foo.vst3/Contents/Current", TarEntry::Type::symlink, "x86_64-linux", 0777 });
    ASSERT_EQ (installer (target, writeGoodPackage ("v1.pkg", TestPackage::makeTar (entries))).exitStatus, 0);

    // entries[1] is the Info.plist entry, as the check below on its content shows.
    entries[1].content = "<plist>Foo 2</plist>";
    const auto result = installer (target, writeGoodPackage ("v2.pkg", TestPackage::makeTar (entries)));

    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), "<plist>Foo 2</plist>");
    // Reading through Contents/Current proves that the link still points at x86_64-linux after the
    // reinstall.
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Current/Foo.so"), "binary");
}

// The parameter is the compression filter name that makeTar applies to the payload.
class CompressedPayloadTest : public PkgToolsTest, public ::testing::WithParamInterface<const char*>
{
};

TEST_P (CompressedPayloadTest, Installs)
{
    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    // GetParam() picks the compression, so one body covers every filter.
    const auto package = writeGoodPackage ("Foo.pkg", TestPackage::makeTar (pluginEntries(), GetParam()));

    const auto result = installer (target, package);

    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), "<plist>Foo</plist>");
}

// Four instances run, one per filter, and each must install the same Info.plist.
INSTANTIATE_TEST_SUITE_P (Filters, CompressedPayloadTest, ::testing::Values ("none", "gzip", "xz", "zstd"));

//==============================================================================
struct HostilePayload
{
    // Used both as the gtest case name (through the generator at the instantiation) and by
    // PrintTo.
    const char* name;
    std::vector<TarEntry> entries; ///< a harmless first entry, then the bad one

    // gtest calls PrintTo when it prints a parameter; only the name is written, not the entry
    // list.
    friend void PrintTo (const HostilePayload& p, std::ostream* os) { *os << p.name; }
};

// Swapped in for the real outside folder in each entry's path and content before the tar is built.
static const std::string outsideMarker = "OUTSIDE";

// Each case pairs the harmless entry with one or two bad entries. The test pre-writes
// Harmless.txt, so a refusal that comes only after the harmless file was placed must still restore
// its old content. "NotAnArchive" has no entries, and the test turns it into bytes that are not a
// tar. "FileWhereTargetHasFolder" depends on the test creating usr/zz as a folder first.
static std::vector<HostilePayload> hostilePayloads()
{
    // This path is the one the test fills with "old content" beforehand, so every case also checks
    // that it is restored.
    const TarEntry harmless { "usr/local/lib/vst3/Harmless.txt", TarEntry::Type::file, "harmless", 0644 };
    using T = TarEntry::Type;

    // "OUTSIDE" is replaced with the absolute path of a folder beside the target.
    return {
        { "DotDotPath", { harmless, { "usr/../../outside/escaped.txt", T::file, "x", 0644 } } },
        { "AbsolutePath", { harmless, { "OUTSIDE/escaped.txt", T::file, "x", 0644 } } },
        { "WriteThroughPayloadSymlink",
          { harmless, { "usr/link", T::symlink, "OUTSIDE", 0777 }, { "usr/link/escaped.txt", T::file, "x", 0644 } } },
        { "WriteThroughRelativeSymlink",
          { harmless, { "usr/up", T::symlink, "../../outside", 0777 }, { "usr/up/escaped.txt", T::file, "x", 0644 } } },
        { "HardLinkToAbsolutePath", { harmless, { "usr/hard", T::hardlink, "OUTSIDE/secret.txt", 0644 } } },
        { "HardLinkWithDotDot", { harmless, { "usr/hard", T::hardlink, "../outside/secret.txt", 0644 } } },
        { "SetuidFile", { harmless, { "usr/local/bin/tool", T::file, "x", 04755 } } },
        { "SetgidFile", { harmless, { "usr/local/bin/tool", T::file, "x", 02755 } } },
        { "SetgidFolder", { harmless, { "usr/local/share/shared", T::folder, {}, 02775 } } },
        { "Fifo", { harmless, { "usr/local/fifo", T::fifo, {}, 0644 } } },
        { "CharacterDevice", { harmless, { "usr/local/null", T::characterDevice, {}, 0666 } } },
        { "BlockDevice", { harmless, { "usr/local/loop", T::blockDevice, {}, 0660 } } },
        { "NotAnArchive", {} },
        // A payload writes only inside the plug-in folders and the shared data folder.
        { "TopLevelLinkToSystemFile", { harmless, { "passwd", T::symlink, "/etc/passwd", 0777 } } },
        { "TopLevelLinkToRoot", { harmless, { "root", T::symlink, "/", 0777 } } },
        { "TopLevelFile", { harmless, { "etc/cron.d/job", T::file, "x", 0644 } } },
        { "FileBesideTheInstallFolders", { harmless, { "usr/local/bin/tool", T::file, "x", 0755 } } },
        { "FileDirectlyInUsrLocal", { harmless, { "usr/local/notes.txt", T::file, "x", 0644 } } },
        { "InstallFolderReplacedByALink", { harmless, { "usr/local/lib/vst3", T::symlink, "/tmp", 0777 } } },
        { "HardLinkToFileOutsideTheInstallFolders",
          { harmless, { "usr/local/lib/vst3/Foo.vst3/passwd", T::hardlink, "etc/passwd", 0644 } } },
        // A link must resolve inside the bundle, or for a link directly in an install folder, that folder.
        { "AbsoluteLinkInsideAnInstallFolder", { harmless, { "usr/local/lib/vst3/LINK", T::symlink, "/tmp", 0777 } } },
        { "AbsoluteLinkInABundle",
          { harmless, { "usr/local/lib/vst3/Foo.vst3/Contents/x", T::symlink, "/usr/local/lib/vst3", 0777 } } },
        { "LinkOutOfItsBundleIntoAnother",
          { harmless, { "usr/local/lib/vst3/Foo.vst3/Contents/other", T::symlink, "../../Bar.vst3", 0777 } } },
        { "LinkOutOfItsInstallFolder",
          { harmless, { "usr/local/lib/vst3/Alias.vst3", T::symlink, "../vst/Foo.vst", 0777 } } },
        { "LinkInSharedDataOutOfItsFolder",
          { harmless, { "usr/local/share/Tarvex/up", T::symlink, "../../../../etc", 0777 } } },
        { "LinkThroughAnotherLinkClimbsOut",
          // Read as text, c/b/../.. stays in the bundle; followed through c/b -> .., it leaves it.
          { harmless,
            { "usr/local/lib/vst3/Foo.vst3/c/b", T::symlink, "..", 0777 },
            { "usr/local/lib/vst3/Foo.vst3/a", T::symlink, "c/b/../..", 0777 } } },
        { "LinkLoop",
          { harmless,
            { "usr/local/lib/vst3/Foo.vst3/a", T::symlink, "b", 0777 },
            { "usr/local/lib/vst3/Foo.vst3/b", T::symlink, "a", 0777 } } },
        // The shared data folder: only below the signer's own vendor folder ("Tarvex" here).
        { "SharedDataOutsideAVendorFolder",
          { harmless, { "usr/local/share/dbus-1/system-services/org.example.service", T::file, "x", 0644 } } },
        { "FileDirectlyInSharedData", { harmless, { "usr/local/share/notes.txt", T::file, "x", 0644 } } },
        { "AnotherVendorsFolder", { harmless, { "usr/local/share/Orrin Sound Works/x.preset", T::file, "x", 0644 } } },
        { "VendorFolderInOtherLetters", { harmless, { "usr/local/share/tarvex/x.preset", T::file, "x", 0644 } } },
        { "VendorFolderAsAFile", { harmless, { "usr/local/share/Tarvex", T::file, "x", 0644 } } },
        { "VendorFolderAsALink", { harmless, { "usr/local/share/Tarvex", T::symlink, "applications", 0777 } } },
        { "HardLinkIntoAnotherVendorsFolder",
          { harmless, { "usr/local/share/Tarvex/x", T::hardlink, "usr/local/share/Orrin Sound Works/y", 0644 } } },
        // Audio Units cannot load here: their folder is read by install checks, never written.
        { "AudioUnitFolder",
          { harmless, { "usr/local/lib/components/Foo.component/Contents/Info.plist", T::file, "x", 0644 } } },
        // Linux's own formats keep to their folders too.
        { "LinkOutOfAnLv2Bundle",
          { harmless, { "usr/local/lib/lv2/Foo.lv2/manifest.ttl", T::symlink, "../Bar.lv2/manifest.ttl", 0777 } } },
        { "ClapFileBesideTheClapFolder", { harmless, { "usr/local/lib/clap/Foo.clap", T::file, "x", 0755 } } },
        { "LinkOutOfTheClapFolder", { harmless, { "usr/lib/clap/Foo.clap", T::symlink, "../libc.so.6", 0777 } } },
        // Found only while moving into place, after the first file was replaced: undone.
        { "FileWhereTargetHasFolder", { harmless, { "usr/zz", T::file, "x", 0644 } } },
    };
}

class HostilePayloadTest : public PkgToolsTest, public ::testing::WithParamInterface<HostilePayload>
{
};

// Sets up a target with one file to be replaced and a folder at usr/zz, plus an outside folder
// holding secret.txt. Snapshots of both trees are taken before the install, and after the install
// both must match exactly.
TEST_P (HostilePayloadTest, IsRefusedLeavingTargetAndOutsideUntouched)
{
    const auto target = temp / "target";
    const auto outside = temp / "outside";
    writeFile (target + "/usr/local/lib/vst3/Harmless.txt", "old content");
    // Gives FileWhereTargetHasFolder a folder to collide with, since its payload has a file at
    // usr/zz.
    writeFile (target + "/usr/zz/keep", "folder");
    // The file the hard-link cases point at. Its folder is what the escaping paths aim for.
    writeFile (outside + "/secret.txt", "secret");

    // Copied, because the marker replacement below edits the entries.
    auto entries = GetParam().entries;

    // Only the first marker in each field is replaced, and link targets live in content, so both
    // fields are searched. For example, "OUTSIDE/escaped.txt" becomes temp/outside followed by
    // "/escaped.txt", which is an absolute path.
    for (auto& e : entries)
        for (auto* field : { &e.path, &e.content })
            if (auto at = field->find (outsideMarker); at != std::string::npos)
                field->replace (at, outsideMarker.size(), outside);

    // An empty entry list becomes 4096 'x' bytes, which is not a tar at all. It still goes through
    // writeGoodPackage, so only the payload differs from the working cases.
    const auto tar = entries.empty() ? std::string (4096, 'x') : TestPackage::makeTar (entries);
    const auto package = writeGoodPackage ("hostile.pkg", tar);
    // Snapshots are taken after all set-up, so any change they show comes from the installer run.
    const auto targetBefore = describeTree (target);
    const auto outsideBefore = describeTree (outside);

    const auto result = installer (target, package);

    EXPECT_NE (result.exitStatus, 0);
    // Every refusal must say that nothing was installed, whichever check failed.
    EXPECT_NE (result.err.find ("nothing was installed"), std::string::npos) << result.err;
    EXPECT_EQ (describeTree (target), targetBefore);
    // The tree listing alone might not show a change of content, so the replaced file is read
    // back.
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Harmless.txt"), "old content") << "replaced file restored";
    EXPECT_EQ (describeTree (outside), outsideBefore);
}

// The generator turns each name into the case name, e.g.
// Payloads/HostilePayloadTest.IsRefusedLeavingTargetAndOutsideUntouched/DotDotPath; gtest accepts
// it because each name is alphanumeric.
INSTANTIATE_TEST_SUITE_P (Payloads, HostilePayloadTest, ::testing::ValuesIn (hostilePayloads()),
                          [] (const auto& info) { return std::string (info.param.name); });

// These links are the counterparts of the refused ones and must be accepted. Resources/up points
// at Contents, so so -> up/Current/Foo.so resolves to Contents/Current/Foo.so and then
// Contents/x86_64-linux/Foo.so, never leaving the bundle. Alias.vst3 sits directly in the vst3
// folder and points at a sibling bundle. Latest stays inside the vendor's shared data folder.
TEST_F (InstallerTest, LinksThatStayInsideTheirBundleOrFolderAreInstalled)
{
    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    auto entries = pluginEntries();
    using T = TarEntry::Type;
    entries.push_back ({ "usr/local/lib/vst3/Foo.vst3/Contents/Current", T::symlink, "x86_64-linux", 0777 });
    entries.push_back ({ "usr/local/lib/vst3/Foo.vst3/Contents/Resources/plist", T::symlink, "../Info.plist", 0777 });
    entries.push_back ({ "usr/local/lib/vst3/Foo.vst3/Contents/Resources/up", T::symlink, "..", 0777 });
    entries.push_back ({ "usr/local/lib/vst3/Foo.vst3/Contents/Resources/so", T::symlink, "up/Current/Foo.so", 0777 });
    entries.push_back ({ "usr/local/lib/vst3/Alias.vst3", T::symlink, "Foo.vst3", 0777 });
    entries.push_back ({ "usr/local/share/Tarvex/Foo/Presets", T::folder, {}, 0755 });
    entries.push_back ({ "usr/local/share/Tarvex/Foo/Latest", T::symlink, "Presets", 0777 });

    const auto result = installer (target, writeGoodPackage ("Foo.pkg", TestPackage::makeTar (entries)));

    ASSERT_EQ (result.exitStatus, 0) << result.err;
    // Following the so chain must reach the real binary, which proves that each hop was created as
    // a link.
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Resources/so"), "binary");
    // Alias.vst3 must behave as the bundle it names.
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Alias.vst3/Contents/Info.plist"), "<plist>Foo</plist>");
}

// One package holds a file for each format plus a shared data file. Installed once for everyone
// and once with --folders user, each case must put every file at its expected path below its own
// target and leave no staging folder behind.
TEST_F (InstallerTest, EachFormatLandsInItsFolderForEveryoneOrForOneUser)
{
    using T = TarEntry::Type;
    const std::vector<TarEntry> entries {
        { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", T::file, "vst3", 0644 },
        { "usr/local/lib/vst/Foo.vst/Contents/Info.plist", T::file, "vst2", 0644 },
        { "usr/local/lib/lv2/Foo.lv2/manifest.ttl", T::file, "lv2", 0644 },
        { "usr/local/lib/lv2/Foo.lv2/Foo.so", T::file, "binary", 0755 },
        { "usr/lib/clap/Foo.clap", T::file, "clap", 0755 },
        { "usr/lib/clap/Foo.clap.version", T::file, "1.2.0", 0644 },
        { "usr/local/share/Tarvex/Foo/factory.preset", T::file, "preset", 0644 },
    };
    const auto package = writeGoodPackage ("Foo.pkg", TestPackage::makeTar (entries));

    struct Case
    {
        const char* name;
        std::vector<std::string> options;
        // For the user case the paths are dot folders directly below the target, which stands in
        // as the home folder there.
        std::vector<std::pair<std::string, std::string>> expected; ///< path below the target, content
    };

    for (const auto& c : std::vector<Case> { { "everyone",
                                               { "--vendor-folder", "Tarvex" },
                                               { { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", "vst3" },
                                                 { "usr/local/lib/vst/Foo.vst/Contents/Info.plist", "vst2" },
                                                 { "usr/local/lib/lv2/Foo.lv2/manifest.ttl", "lv2" },
                                                 { "usr/lib/clap/Foo.clap", "clap" },
                                                 { "usr/lib/clap/Foo.clap.version", "1.2.0" },
                                                 { "usr/local/share/Tarvex/Foo/factory.preset", "preset" } } },
                                             { "one user",
                                               { "--vendor-folder", "Tarvex", "--folders", "user" },
                                               { { ".vst3/Foo.vst3/Contents/Info.plist", "vst3" },
                                                 { ".vst/Foo.vst/Contents/Info.plist", "vst2" },
                                                 { ".lv2/Foo.lv2/manifest.ttl", "lv2" },
                                                 { ".clap/Foo.clap", "clap" },
                                                 { ".clap/Foo.clap.version", "1.2.0" },
                                                 { ".local/share/Tarvex/Foo/factory.preset", "preset" } } } })
    {
        SCOPED_TRACE (c.name);
        // Each case gets its own folder, e.g. "target one user", so the check after the loop can
        // look at that tree alone.
        const auto target = temp / (std::string ("target ") + c.name);
        writeFile (target + "/.keep", "");

        const auto result = installer (target, package, c.options);

        ASSERT_EQ (result.exitStatus, 0) << result.err;

        for (const auto& [path, content] : c.expected)
            EXPECT_EQ (readFile (target + "/" + path), content) << path;

        EXPECT_EQ (describeTree (target).find (".tarvex-staging"), std::string::npos);
    }

    // A user's install writes nothing into the folders for everyone below the home folder.
    EXPECT_EQ (describeTree (temp / "target one user").find ("usr"), std::string::npos);
}

// Three option sets are each refused whole: no vendor folder, another vendor's folder, and a user
// install without a vendor folder. In every one the VST3 part must not be left behind either.
// Malformed options must then end with exit status 2.
TEST_F (InstallerTest, SharedDataIsRefusedWholeWithoutTheSignersVendorFolder)
{
    // Without the vendor folders of whoever judged the signer, nothing goes into the shared data
    // folder; with another company's folder, the maker's folder is not the payload's.
    auto entries = pluginEntries();
    entries.push_back ({ "usr/local/share/Tarvex/Foo/factory.preset", TarEntry::Type::file, "preset", 0644 });
    const auto package = writeGoodPackage ("Foo.pkg", TestPackage::makeTar (entries));

    for (const auto& options : std::vector<std::vector<std::string>> {
             {}, { "--vendor-folder", "Orrin Sound Works" }, { "--folders", "user" } })
    {
        const auto target = temp / "target";
        (void) runProcess ({ "/bin/rm", "-rf", target });
        writeFile (target + "/.keep", "");

        const auto result = installer (target, package, options);

        EXPECT_NE (result.exitStatus, 0);
        EXPECT_NE (result.err.find ("only below its own vendor's folder"), std::string::npos) << result.err;
        // The listing must be only the line for the empty .keep, meaning the bundle was not
        // installed without the shared data.
        EXPECT_EQ (describeTree (target), ".keep file 644 0\n") << "nothing of the plug-in was left either";
    }

    // ".." and "a/b" are not single folder names, and "root" is not a --folders value. bad[1]
    // labels which one failed. These calls reuse the target left by the loop above.
    for (const auto& bad : std::vector<std::vector<std::string>> {
             { "--vendor-folder", ".." }, { "--vendor-folder", "a/b" }, { "--folders", "root" } })
        EXPECT_EQ (installer (temp / "target", package, bad).exitStatus, 2) << bad[1];
}

// Each mode in the payload loses its group and other write bits (022) and keeps the rest. For
// example, 0646 & ~022 is 0644, and 0777 becomes 0755. Folders and files are both checked.
TEST_F (InstallerTest, InstalledFilesAndFoldersLoseWriteAccessForGroupAndOthers)
{
    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    using T = TarEntry::Type;
    const std::vector<TarEntry> entries {
        { "usr/local/lib/vst3/Foo.vst3", T::folder, {}, 0777 },
        { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", T::file, "<plist/>", 0666 },
        { "usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so", T::file, "binary", 0775 },
        { "usr/local/share/Tarvex/Samples", T::folder, {}, 0777 },
        { "usr/local/share/Tarvex/Samples/kick.wav", T::file, "RIFF", 0646 },
    };

    const auto result = installer (target, writeGoodPackage ("Foo.pkg", TestPackage::makeTar (entries)));
    ASSERT_EQ (result.exitStatus, 0) << result.err;

    for (const auto& [path, mode] : std::vector<std::pair<std::string, unsigned>> {
             { "usr/local/lib/vst3/Foo.vst3", 0755u },
             { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", 0644u },
             { "usr/local/lib/vst3/Foo.vst3/Contents/x86_64-linux/Foo.so", 0755u },
             { "usr/local/share/Tarvex/Samples", 0755u },
             { "usr/local/share/Tarvex/Samples/kick.wav", 0644u } })
    {
        struct stat info
        {
        };
        ASSERT_EQ (::stat ((target + "/" + path).c_str(), &info), 0) << path;
        EXPECT_EQ (info.st_mode & 07777, mode) << path;
    }
}

TEST_F (InstallerTest, InstallsWhenOnlyTheInstallFoldersAreWritableAsInTheSandboxedService)
{
    // The helper's service sees the system read-only but for the install folders, each its own
    // mount: staging and moving into place must stay inside each of them.
    if (::geteuid() != 0 || ::access ("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "needs root and unshare for a mount namespace";

    const auto target = temp / "target";

    // Each install folder must exist before the script can bind-mount it onto itself.
    for (const auto* folder :
         { "usr/local/lib/vst3", "usr/local/lib/vst", "usr/local/lib/lv2", "usr/lib/clap", "usr/local/share" })
        writeFile (target + "/" + folder + "/.keep", "");

    // An older Info.plist gives the install a file to replace inside a writable mount.
    writeFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", "<plist>old</plist>");
    auto entries = pluginEntries();
    entries.push_back ({ "usr/local/share/Tarvex/Foo/factory.preset", TarEntry::Type::file, "preset", 0644 });
    entries.push_back ({ "usr/local/lib/lv2/Foo.lv2/manifest.ttl", TarEntry::Type::file, "@prefix lv2: <x> .", 0644 });
    entries.push_back ({ "usr/lib/clap/Foo.clap", TarEntry::Type::file, "binary", 0755 });
    const auto package = writeGoodPackage ("Foo.pkg", TestPackage::makeTar (entries));

    // $1 is the target, $2 the installer, $3 the package and $4 the trust file. The target is
    // bind-mounted read-only and then each install folder is mounted read-write again over it. The
    // touch probe exits with 9 if the target itself stayed writable, so a set-up that failed
    // cannot pass unnoticed. A rename across two mounts fails with EXDEV, which is why staging
    // must stay inside each folder.
    const std::string script = R"(set -e
mount --bind "$1" "$1"
mount -o remount,bind,ro "$1"
for folder in usr/local/lib/vst3 usr/local/lib/vst usr/local/lib/lv2 usr/lib/clap usr/local/share; do
    mount --bind "$1/$folder" "$1/$folder"
    mount -o remount,bind,rw "$1/$folder"
done
if touch "$1/outside-the-install-folders" 2>/dev/null; then echo "the target is writable" >&2; exit 9; fi
exec "$2" -target "$1" -pkg "$3" --trust "$4" --vendor-folder Tarvex
)";
    // The "sh" argument becomes $0, so the following arguments line up as $1 to $4. Private
    // propagation keeps these mounts inside the new namespace.
    const auto result = runProcess ({ "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                      script, "sh", target, TARVEX_INSTALLER, package, trustFile() });

    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_EQ (readFile (target + "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist"), "<plist>Foo</plist>");
    EXPECT_EQ (readFile (target + "/usr/local/share/Tarvex/Foo/factory.preset"), "preset");
    EXPECT_EQ (readFile (target + "/usr/local/lib/lv2/Foo.lv2/manifest.ttl"), "@prefix lv2: <x> .");
    EXPECT_EQ (readFile (target + "/usr/lib/clap/Foo.clap"), "binary");
    EXPECT_EQ (describeTree (target).find (".tarvex-staging"), std::string::npos);
}

// The target's usr is a link to the outside folder. The install must fail, and outside must still
// hold only its .keep.
TEST_F (InstallerTest, SymlinkInTargetIsNotWrittenThrough)
{
    const auto target = temp / "target";
    const auto outside = temp / "outside";
    writeFile (outside + "/.keep", "");
    writeFile (target + "/.keep", "");
    ASSERT_EQ (::symlink (outside.c_str(), (target + "/usr").c_str()), 0);

    const auto result = installer (target, writeGoodPackage ("Foo.pkg", TestPackage::makeTar (pluginEntries())));

    EXPECT_NE (result.exitStatus, 0);
    EXPECT_EQ (describeTree (outside), ".keep file 644 0\n");
}

// With no target folder the installer must fail and print something on stderr.
TEST_F (InstallerTest, MissingTargetFails)
{
    const auto result =
        installer (temp / "no-such-folder", writeGoodPackage ("Foo.pkg", TestPackage::makeTar (pluginEntries())));
    EXPECT_NE (result.exitStatus, 0);
    EXPECT_NE (result.err, "");
}

TEST_F (InstallerTest, LargePackageIsCheckedAndInstalledInConstantMemory)
{
    // 128 MiB of file data, written and packaged in blocks so that this process stays small
    // (a child's peak memory starts from its parent's at the fork). The tools read the package
    // in blocks too, so their peak stays far below its size.
    const std::size_t size = 128u << 20;
    {
        // writeFile creates the file and its folders. The stream then reopens it, truncating it,
        // and writes the data.
        writeFile (temp / "root/usr/local/share/Tarvex/big.bin", "");
        std::ofstream out (temp / "root/usr/local/share/Tarvex/big.bin", std::ios::binary);
        std::string block (1 << 20, '\0');

        // The loop writes 128 blocks of 1 MiB. Each block's first byte is set to its index, e.g. 3
        // for i = 3 MiB (truncated to a char), so no two neighbouring blocks are equal.
        for (std::size_t i = 0; i < size; i += block.size())
        {
            block[0] = (char) (i >> 20);
            out.write (block.data(), (std::streamsize) block.size());
        }
    }

    // The same leaf, key and intermediate that PkgBuildTest::writeSignerFiles writes, repeated
    // here because this fixture lacks that helper.
    writeFile (temp / "signer/cert.pem", TestPki::toPem ({ signing->leaf }));
    writeFile (temp / "signer/key.pem", TestPki::keyToPem (signing->leaf));
    writeFile (temp / "signer/chain.pem", TestPki::toPem ({ signing->intermediate }));
    const auto package = temp / "Big.pkg";
    const auto built =
        runProcess ({ TARVEX_PKGBUILD, "--root", temp / "root", "--cert", temp / "signer/cert.pem", "--key",
                      temp / "signer/key.pem", "--chain", temp / "signer/chain.pem", "--out", package });
    ASSERT_EQ (built.exitStatus, 0) << built.err;

    const auto checked = pkgutil (package);
    ASSERT_EQ (checked.exitStatus, 0) << checked.err;

    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    const auto installed = installer (target, package);
    ASSERT_EQ (installed.exitStatus, 0) << installed.err;

    struct stat info
    {
    };
    ASSERT_EQ (::stat ((target + "/usr/local/share/Tarvex/big.bin").c_str(), &info), 0);
    // The full size must arrive, so the install cannot have stopped early and still passed the
    // memory check.
    EXPECT_EQ ((std::size_t) info.st_size, size);

    // The limit is 48 MiB in kilobytes, 3/8 of the 128 MiB payload. It applies to building,
    // checking and installing alike.
    const long limitKilobytes = 48 * 1024;
    EXPECT_LT (built.maxResidentKilobytes, limitKilobytes);
    EXPECT_LT (checked.maxResidentKilobytes, limitKilobytes);
    EXPECT_LT (installed.maxResidentKilobytes, limitKilobytes);
}

// The installer is run twice over the same target with --record. Each record lists one entry per
// path, with a letter for its kind and a path relative to the target. A record path that already
// exists must be left alone, while the install still succeeds and warns.
TEST_F (InstallerTest, RecordsWhatItPutInPlaceForTheHelpersReceipt)
{
    const auto target = temp / "target";
    writeFile (target + "/.keep", "");
    auto entries = pluginEntries();
    entries.push_back (
        { "usr/local/lib/vst3/Foo.vst3/Contents/Current", TarEntry::Type::symlink, "x86_64-linux", 0777 });
    const auto package = writeGoodPackage ("Foo.pkg", TestPackage::makeTar (entries));

    // Runs the installer directly with --record and splits the record file on NUL bytes. The split
    // drops any text after the last NUL, so every record line must end with one. Sorting makes the
    // comparison independent of the order the installer wrote in.
    const auto recorded = [&] (const std::string& record)
    {
        const auto result = runProcess (
            { TARVEX_INSTALLER, "-target", target, "-pkg", package, "--trust", trustFile(), "--record", record });
        EXPECT_EQ (result.exitStatus, 0) << result.err;
        std::vector<std::string> lines;
        const auto text = readFile (record);

        for (std::size_t start = 0, end; (end = text.find ('\0', start)) != std::string::npos; start = end + 1)
            lines.push_back (text.substr (start, end - start));

        std::sort (lines.begin(), lines.end());
        return lines;
    };

    const std::string bundle = "usr/local/lib/vst3/Foo.vst3";

    // Folders the install made, then the same folders as ones that were there already.
    EXPECT_EQ (recorded (temp / "first.record"),
               (std::vector<std::string> {
                   "d " + bundle, "d " + bundle + "/Contents", "d " + bundle + "/Contents/x86_64-linux",
                   "f " + bundle + "/Contents/Info.plist", "f " + bundle + "/Contents/x86_64-linux/Foo.so",
                   "l " + bundle + "/Contents/Current" }));
    // On the second run the bundle's folders are already present, so "d" turns into "e" while
    // files and links keep "f" and "l".
    EXPECT_EQ (recorded (temp / "second.record"),
               (std::vector<std::string> {
                   "e " + bundle, "e " + bundle + "/Contents", "e " + bundle + "/Contents/x86_64-linux",
                   "f " + bundle + "/Contents/Info.plist", "f " + bundle + "/Contents/x86_64-linux/Foo.so",
                   "l " + bundle + "/Contents/Current" }));

    // A record file that exists already is never written through; the install stands.
    writeFile (temp / "taken.record", "someone else's");
    const auto result = runProcess ({ TARVEX_INSTALLER, "-target", target, "-pkg", package, "--trust", trustFile(),
                                      "--record", temp / "taken.record" });
    // A record that cannot be written does not fail the install: exit status stays 0, with a
    // message on stderr.
    EXPECT_EQ (result.exitStatus, 0);
    EXPECT_NE (result.err.find ("cannot write the record"), std::string::npos) << result.err;
    EXPECT_EQ (readFile (temp / "taken.record"), "someone else's");
}
