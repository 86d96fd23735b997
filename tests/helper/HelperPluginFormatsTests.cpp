/*
 * Tests where the helper puts each plug-in format and what it lets a package write. A real LV2
 * bundle from the system is packed with a CLAP file, installed, then listed and described by
 * lilv's tools, which search only the installed folder. A parameterised suite checks that shared
 * data lands only below the signer's own vendor folder; any other path refuses the whole package.
 * A last fixture runs the helper program directly with --install-for-user. It checks that each
 * format goes into the home folder, and that bad packages leave that folder as it was.
 */
#include <dirent.h>

#include "HelperFixture.h"
#include "TestProcess.h"

using namespace tarvextest;

namespace
{
/** Every file of a folder of the real system as payload entries below `installFolder`. */
std::vector<TarEntry> bundleEntries (const std::string& bundle, const std::string& installFolder)
{
    // The bundle's own folder comes first, named after the last path part, so it exists with mode
    // 0755 before its files. For example "/usr/lib/lv2/vocoder.lv2" below "usr/local/lib/lv2"
    // gives "usr/local/lib/lv2/vocoder.lv2".
    std::vector<TarEntry> entries;
    const auto name = bundle.substr (bundle.rfind ('/') + 1);
    entries.push_back ({ installFolder + "/" + name, TarEntry::Type::folder, {}, 0755 });

    // A bundle that cannot be opened yields only the folder entry.
    if (auto* folder = ::opendir (bundle.c_str()))
    {
        while (auto* entry = ::readdir (folder))
        {
            // readdir also returns "." and "..", and subfolders are not walked into. The S_ISREG
            // test below drops all of them, so only top-level regular files are packed.
            const std::string file = entry->d_name;
            struct stat info
            {
            };

            // stat follows links, so a link to a file is packed as a plain file with the target's
            // contents. The mask keeps only the 0755 bits: 0664 becomes 0644, 0775 becomes 0755,
            // and setuid bits are dropped.
            if (::stat ((bundle + "/" + file).c_str(), &info) == 0 && S_ISREG (info.st_mode))
                entries.push_back ({ installFolder + "/" + name + "/" + file, TarEntry::Type::file,
                                     readFile (bundle + "/" + file), (int) (info.st_mode & 0755) });
        }

        ::closedir (folder);
    }

    return entries;
}

bool isExecutable (const std::string& path)
{
    // Checks with the real uid whether the tool may be run; a missing tool skips the test rather
    // than failing it.
    return ::access (path.c_str(), X_OK) == 0;
}

const std::string lv2Vocoder = "/usr/lib/lv2/vocoder.lv2";
const std::string vocoderUri = "http://home.gna.org/lv2vocoder/1";

// A CLAP file and its .version sibling go into usr/lib/clap rather than usr/local, and both tests
// reuse them.
const TarEntry clapPlugin { "usr/lib/clap/Petrel Phaser.clap", TarEntry::Type::file, "clap", 0755 };
const TarEntry clapVersion { "usr/lib/clap/Petrel Phaser.clap.version", TarEntry::Type::file, "0.9.4\n", 0644 };
} // namespace

using HelperPluginFormatsTest = HelperTest;

TEST_F (HelperPluginFormatsTest, ARealLv2BundleInstalledByTheHelperIsListedAndDescribedByLilv)
{
    // The LV2 bundle is a third party's, as Debian's lv2vocoder ships it; lilv is the library
    // Ardour and Carla load LV2 plug-ins with.
    if (!isExecutable ("/usr/bin/lv2ls") || !isExecutable ("/usr/bin/lv2info"))
        GTEST_SKIP() << "lilv's lv2ls and lv2info are missing (Debian package lilv-utils; scripts/setup installs it)";

    if (::access ((lv2Vocoder + "/manifest.ttl").c_str(), R_OK) != 0)
        GTEST_SKIP() << "the LV2 bundle " << lv2Vocoder
                     << " is missing (Debian package lv2vocoder; scripts/setup installs it)";

    // The CLAP entries ride along, so one package carries two formats and each must land in its
    // own folder.
    auto entries = bundleEntries (lv2Vocoder, "usr/local/lib/lv2");
    entries.push_back (clapPlugin);
    entries.push_back (clapVersion);

    ASSERT_EQ (install (goodPackage ("Vocoder.pkg", entries)), "0; success");

    const auto installed = root + "/usr/local/lib/lv2/vocoder.lv2";
    EXPECT_EQ (readFile (installed + "/vocoder.so"), readFile (lv2Vocoder + "/vocoder.so"));
    EXPECT_EQ (readFile (root + "/usr/lib/clap/Petrel Phaser.clap"), "clap") << "the CLAP file is in the CLAP folder";

    // Only the installed folder is searched, so what lilv finds is what the helper installed.
    const auto lv2ls = runProcess ({ "/usr/bin/env", "LV2_PATH=" + root + "/usr/local/lib/lv2", "/usr/bin/lv2ls" });
    // The whole output must be exactly the one URI. Any other bundle found under LV2_PATH, or a
    // missing one, fails this check.
    ASSERT_EQ (lv2ls.exitStatus, 0) << lv2ls.err;
    EXPECT_EQ (lv2ls.out, vocoderUri + "\n");

    const auto lv2info =
        runProcess ({ "/usr/bin/env", "LV2_PATH=" + root + "/usr/local/lib/lv2", "/usr/bin/lv2info", vocoderUri });
    ASSERT_EQ (lv2info.exitStatus, 0) << lv2info.err;
    // The labels are padded the way lv2info aligns its columns, so the spaces must match its
    // output exactly.
    EXPECT_NE (lv2info.out.find ("Name:              Vocoder"), std::string::npos) << lv2info.out;
    EXPECT_NE (lv2info.out.find ("Binary:            file://" + installed + "/vocoder.so"), std::string::npos)
        << lv2info.out;
    EXPECT_NE (lv2info.out.find ("Symbol:      carrier"), std::string::npos) << lv2info.out;
}

// name is the printed value and the test-name suffix; company picks the signer's certificate; path
// is the payload's extra file; accepted chooses which outcome is expected.
struct SharedDataCase
{
    const char* name;
    const char* company;
    std::string path;
    bool accepted;

    // Makes the test framework print the case by its name instead of dumping the struct's bytes.
    friend void PrintTo (const SharedDataCase& c, std::ostream* os) { *os << c.name; }
};

class HelperSharedDataTest : public HelperTest, public ::testing::WithParamInterface<SharedDataCase>
{
};

TEST_P (HelperSharedDataTest, APayloadWritesOnlyBelowItsSignersOwnVendorFolder)
{
    const auto& c = GetParam();
    // The leaf is issued to the installer name of c.company and chained to the fixture's
    // intermediate. So the signature is valid in every case, and only the signer's identity
    // decides which vendor folder it may write.
    const auto leaf = signing->leafFor (installerName (c.company));
    const std::vector<TarEntry> entries {
        { "usr/local/lib/lv2/Wren Chorus.lv2/manifest.ttl", TarEntry::Type::file, "@prefix lv2: <x> .", 0644 },
        { c.path, TarEntry::Type::file, "data", 0644 },
    };
    // The snapshot lets a refusal be checked as an unchanged tree, including the LV2 manifest,
    // which on its own would be allowed.
    const auto before = describeTree (root);

    const auto reply = install (writePackage (
        "data.pkg", TestPackage::makeSigned (TestPackage::makeTar (entries), leaf, { signing->intermediate })));

    if (c.accepted)
    {
        EXPECT_EQ (reply, "0; success");
        EXPECT_EQ (readFile (root + "/" + c.path), "data");
    }
    else
    {
        EXPECT_NE (reply.find ("only below its own vendor's folder"), std::string::npos) << reply;
        EXPECT_EQ (describeTree (root), before) << "refused whole: not even the plug-in is left";
    }
}

// Maker and partner are each accepted in their own folder. The partner writing into the maker's
// folder is refused, and so is the maker writing into the system-services or desktop-entry folders
// under usr/local/share. The lambda makes each case name the test name, so names must be unique
// valid identifiers.
INSTANTIATE_TEST_SUITE_P (Vendors, HelperSharedDataTest,
                          ::testing::Values (SharedDataCase { "MakerInItsFolder", "Tarvex Software Ltd",
                                                              "usr/local/share/Tarvex/a.wav", true },
                                             SharedDataCase { "PartnerInItsFolder", "Orrin Sound Works LLC",
                                                              "usr/local/share/Orrin Sound Works/a.wav", true },
                                             SharedDataCase { "PartnerInTheMakersFolder", "Orrin Sound Works LLC",
                                                              "usr/local/share/Tarvex/a.wav", false },
                                             SharedDataCase {
                                                 "MakerInTheSystemBusFolder", "Tarvex Software Ltd",
                                                 "usr/local/share/dbus-1/system-services/org.example.service", false },
                                             SharedDataCase { "MakerInTheDesktopEntries", "Tarvex Software Ltd",
                                                              "usr/local/share/applications/evil.desktop", false }),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
/** The install for one user: the helper program run as the user beside its package tools, with
    no service and no socket, into a home folder.
*/
class HelperUserInstallTest : public HelperTest
{
protected:
    // Each call starts a fresh helper process with no socket. It trusts the certificate PEM under
    // the fixture's root folder and writes below home.
    ProcessResult installForUser (const std::string& package) const
    {
        return runProcess ({ TARVEX_HELPER, "--install-for-user", package, "--home", home, "--trust",
                             root + "/etc/tarvex/installer-trust.pem" });
    }

    const std::string home = temp / "home";
};

TEST_F (HelperUserInstallTest, EachFormatGoesIntoTheUsersOwnFolders)
{
    // Writing .keep creates the home folder before the install and gives the refusal test a known
    // one-file baseline.
    writeFile (home + "/.keep", "");
    const std::vector<TarEntry> entries {
        { "usr/local/lib/vst3/Ondine.vst3/Contents/Info.plist", TarEntry::Type::file, "vst3", 0644 },
        { "usr/local/lib/lv2/Wren Chorus.lv2/manifest.ttl", TarEntry::Type::file, "lv2", 0644 },
        clapPlugin,
        clapVersion,
        { "usr/local/share/Tarvex/Wren/factory.preset", TarEntry::Type::file, "preset", 0644 },
    };
    // The per-user install must leave the system tree under root exactly as it was.
    const auto rootBefore = describeTree (root);

    const auto result = installForUser (goodPackage ("user.pkg", entries));

    ASSERT_EQ (result.exitStatus, 0) << result.err;
    EXPECT_EQ (result.out, "0; success\n");
    // The mapping shown: vst3 goes to ~/.vst3, lv2 to ~/.lv2, usr/lib/clap to ~/.clap and
    // usr/local/share to ~/.local/share.
    EXPECT_EQ (readFile (home + "/.vst3/Ondine.vst3/Contents/Info.plist"), "vst3");
    EXPECT_EQ (readFile (home + "/.lv2/Wren Chorus.lv2/manifest.ttl"), "lv2");
    EXPECT_EQ (readFile (home + "/.clap/Petrel Phaser.clap"), "clap");
    EXPECT_EQ (readFile (home + "/.clap/Petrel Phaser.clap.version"), "0.9.4\n");
    EXPECT_EQ (readFile (home + "/.local/share/Tarvex/Wren/factory.preset"), "preset");
    EXPECT_EQ (describeTree (root), rootBefore) << "nothing for everyone";
}

TEST_F (HelperUserInstallTest, BadPackagesAreRefusedWholeWithNothingLeft)
{
    writeFile (home + "/.keep", "");
    // Validly chained but issued to another company's installer name, so the chain checks out
    // while the identity does not.
    const auto foreign = signing->leafFor (installerName ("Some Other Company Inc"));
    const TarEntry plugin { "usr/local/lib/lv2/Wren Chorus.lv2/manifest.ttl", TarEntry::Type::file, "lv2", 0644 };

    struct Case
    {
        const char* name;
        std::string package;
        const char* reply;
    };

    // Each case pairs a package, built once here, with a fragment its refusal reply must contain.
    for (const auto& c : std::vector<Case> {
             { "another company's signature",
               writePackage ("foreign.pkg", TestPackage::makeSigned (TestPackage::makeTar ({ plugin }), foreign,
                                                                     { signing->intermediate })),
               "1; Invalid certificate" },
             { "not signed", writePackage ("plain.pkg", TestPackage::makeTar ({ plugin })), "1; Invalid certificate" },
             { "a folder outside the list",
               goodPackage ("bin.pkg", { plugin, { "usr/local/bin/tool", TarEntry::Type::file, "x", 0755 } }),
               "only into the plug-in folders" },
             { "a vendor folder that is not its own",
               goodPackage ("vendor.pkg",
                            { plugin, { "usr/local/share/Orrin Sound Works/a", TarEntry::Type::file, "x", 0644 } }),
               "only below its own vendor's folder" },
             { "a link out of its bundle",
               goodPackage ("link.pkg", { plugin,
                                          { "usr/local/lib/lv2/Wren Chorus.lv2/home", TarEntry::Type::symlink,
                                            "../../../.ssh", 0777 } }),
               "points out of" } })
    {
        const auto result = installForUser (c.package);

        EXPECT_EQ (result.exitStatus, 1) << c.name;
        EXPECT_NE (result.out.find (c.reply), std::string::npos) << c.name << ": " << result.out;
        // The tree must still be just the empty .keep file, mode 644 and size 0: a refused package
        // leaves no partial file or folder behind.
        EXPECT_EQ (describeTree (home), ".keep file 644 0\n") << c.name;
    }
}
