/*
 * Tests version-number parsing and ordering, install checks for plugin bundles and plain files,
 * and the status answers of a catalogue item. The SystemRoot fixture points the system-root
 * environment variable at a fresh temporary folder and writes bundles there: property lists, LV2
 * manifests and CLAP version files. The checks then probe candidate paths under that root and
 * under a temporary home. Each check is rebuilt or re-queried after the files change, so the tests
 * read the disk state at the moment of each query.
 */
#include "TestUtils.h"
#include "catalogue/FileInstallCheck.h"
#include "catalogue/InstallChecker.h"
#include "catalogue/PluginInstallCheck.h"
#include "catalogue/StandardItem.h"

using downloader::VersionNumber;

// The cases trace the parser's tolerance. A non-numeric part reads as 0 ("x1.2" gives 0.2.0,
// "1..2" gives 1.0.2), and parts past the third are dropped. Trailing letters and a leading space
// or plus sign are skipped. Empty text leaves all three at -1, and a negative major prints
// "Unknown version". An overlarge part is held at the largest int rather than wrapping.
TEST (VersionNumber, ParsesDottedText)
{
    // One input with its expected major, minor and patch and the text toString must give back.
    struct Case
    {
        const char* text;
        int major, minor, patch;
        const char* printed;
    };

    for (auto c :
         { Case { "1.2", 1, 2, 0, "1.2.0" }, Case { "1.2.3.4", 1, 2, 3, "1.2.3" }, Case { "10", 10, 0, 0, "10.0.0" },
           Case { "x1.2", 0, 2, 0, "0.2.0" }, Case { "1..2", 1, 0, 2, "1.0.2" },
           Case { "", -1, -1, -1, "Unknown version" }, Case { " 2.10.0b", 2, 10, 0, "2.10.0" },
           Case { "-1.0.0", -1, 0, 0, "Unknown version" }, Case { "+3.1", 3, 1, 0, "3.1.0" },
           Case { "99999999999.1", 2147483647, 1, 0, "2147483647.1.0" }, Case { ".", 0, 0, 0, "0.0.0" } })
    {
        const VersionNumber v (c.text);
        EXPECT_EQ (v.major, c.major) << c.text;
        EXPECT_EQ (v.minor, c.minor) << c.text;
        EXPECT_EQ (v.patch, c.patch) << c.text;
        EXPECT_EQ (v.toString(), c.printed) << c.text;
    }
}

// Comparison is numeric part by part, not by text. For example, 1.9.9 is below 1.10.0 because
// minor 9 < 10, and "1.3" reads as 1.3.0, so 1.2.3 is below it at the minor part.
TEST (VersionNumber, OrdersLexicographically)
{
    EXPECT_TRUE (VersionNumber ("1.9.9") < VersionNumber ("1.10.0"));
    EXPECT_TRUE (VersionNumber ("1.10.0") >= VersionNumber ("1.9.9"));
    EXPECT_FALSE (VersionNumber ("2.0.0") < VersionNumber ("2.0.0"));
    EXPECT_TRUE (VersionNumber ("2.0.0") >= VersionNumber ("2.0.0"));
    EXPECT_TRUE (VersionNumber ("1.2.3") < VersionNumber ("1.3"));
}

namespace
{
/** A system root in a temporary folder, with bundles written as the package tools install them. */
struct SystemRoot : testing::Test
{
    // The overwrite flag 1 replaces any value already set, so every check in the test resolves its
    // system paths under this test's own folder.
    void SetUp() override { ::setenv ("TARVEX_SYSTEM_ROOT", root.getFullPathName().toRawUTF8(), 1); }

    // The variable is unset before the folder is removed, so nothing run afterwards in the process
    // resolves paths into a deleted folder.
    void TearDown() override
    {
        ::unsetenv ("TARVEX_SYSTEM_ROOT");
        (void) root.deleteRecursively();
    }

    // Makes root/usr/local/lib/<folder>/<name>/Contents and returns the bundle folder.
    // createDirectory also makes the missing parents. The bundle has no Info.plist, which is the
    // case for bundles that carry no version.
    juce::File bundle (const juce::String& folder, const juce::String& name)
    {
        auto b = root.getChildFile ("usr/local/lib").getChildFile (folder).getChildFile (name);
        (void) b.getChildFile ("Contents").createDirectory();
        return b;
    }

    // Writes a minimal property list whose CFBundleShortVersionString holds the given text
    // verbatim. An empty version thus gives an empty string element, which reads as no version.
    juce::File bundleWithVersion (const juce::String& folder, const juce::String& name, const juce::String& version)
    {
        auto b = bundle (folder, name);
        (void) b.getChildFile ("Contents/Info.plist")
            .replaceWithText (
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n"
                "<dict>\n<key>CFBundleName</key>\n<string>" +
                name + "</string>\n<key>CFBundleShortVersionString</key>\n<string>" + version +
                "</string>\n</dict>\n</plist>\n");
        return b;
    }

    // Empty min or max text parses to an invalid version, which the checks treat as no bound on
    // that side.
    static downloader::PluginInstallCheck plugin (const char* name, const char* min = "", const char* max = "")
    {
        return { name, {}, VersionNumber (min), VersionNumber (max) };
    }

    // Test fixtures are built once per test, so each test gets its own unique folder and never
    // sees another test's bundles.
    const juce::File root = testutils::makeUniqueTemporaryFolder ("tvx-root");
};

using CapturingLogger = testutils::CapturingLogger;
} // namespace

// Only a VST3 bundle exists. The first candidate path (the component) is missing, yet the check
// goes on to the VST3 path and reads its version.
TEST_F (SystemRoot, PluginFoundAsVst3AfterTheComponentPathMissed)
{
    bundleWithVersion ("vst3", "Ondine.vst3", "2.3.0");
    const auto check = plugin ("Ondine", "2.0.0", "3.0.0");

    EXPECT_EQ (check.getPaths()[0], root.getChildFile ("usr/local/lib/components/Ondine.component"));
    EXPECT_TRUE (check.isInstalled());
    EXPECT_EQ (check.getInstalledVersion(), VersionNumber ("2.3.0"));
}

// The cases show that min is inclusive and max is exclusive. For example, 1.0.0 passes with min
// 1.0.0, but 2.0.0 fails with max 2.0.0. A bundle outside its bounds also reports no version. A
// written 0.0.0 counts as no version, so it passes with no bounds but fails any min.
TEST_F (SystemRoot, VersionBoundsDecideWhetherAPluginCounts)
{
    struct Case
    {
        const char* installed;
        const char* min;
        const char* max;
        bool installedExpected;
        const char* versionExpected;
    };

    for (auto c :
         { Case { "2.0.0", "", "2.0.0", false, "Unknown version" }, Case { "1.9.9", "", "2.0.0", true, "1.9.9" },
           Case { "1.10.0", "1.9.9", "", true, "1.10.0" }, Case { "1.0.0", "1.0.0", "1.0.1", true, "1.0.0" },
           Case { "0.9.0", "1.0.0", "", false, "Unknown version" }, Case { "0.0.0", "", "", true, "Unknown version" },
           Case { "0.0.0", "0.0.0", "", false, "Unknown version" }, Case { "", "", "", true, "Unknown version" } })
    {
        // The same Sorrel bundle is reused, and each case overwrites its property list before the
        // check reads it.
        bundleWithVersion ("vst", "Sorrel.vst", c.installed);
        const auto check = plugin ("Sorrel", c.min, c.max);
        EXPECT_EQ (check.isInstalled(), c.installedExpected) << c.installed << " " << c.min << " " << c.max;
        EXPECT_EQ (check.getInstalledVersion().toString(), c.versionExpected) << c.installed;
    }
}

// A bundle with no property list exists but has no version. It therefore counts only when there
// are no bounds, and the missing file's full path is logged.
TEST_F (SystemRoot, ABundleWithoutInfoPlistIsLogged)
{
    const auto b = bundle ("components", "Vireo.component");
    CapturingLogger logger;

    EXPECT_TRUE (plugin ("Vireo").isInstalled()); // no bounds: existence is enough
    EXPECT_FALSE (plugin ("Vireo", "1.0.0").isInstalled());
    EXPECT_FALSE (plugin ("Vireo").getInstalledVersion().isValid());
    EXPECT_TRUE (logger.contains ("plist file not found: " + b.getChildFile ("Contents/Info.plist").getFullPathName()));
}

// Each content lacks a usable string value: empty, not XML, a key with no value, an integer value,
// or the wrong root element. All of them must read as invalid rather than fail.
TEST_F (SystemRoot, BrokenPropertyListsReadAsNoVersion)
{
    for (auto* content : { "", "not xml", "<plist><dict><key>CFBundleShortVersionString</key></dict></plist>",
                           "<plist><dict><key>CFBundleShortVersionString</key><integer>3</integer></dict></plist>",
                           "<other><dict><key>CFBundleShortVersionString</key><string>3.0</string></dict></other>" })
    {
        const auto b = bundle ("vst3", "Broken.vst3");
        (void) b.getChildFile ("Contents/Info.plist").replaceWithText (content);
        EXPECT_FALSE (downloader::PluginInstallCheck::getVersionFromFile (b).isValid()) << content;
    }
}

TEST_F (SystemRoot, APropertyListEndingInsideACharacterReadsAsNoVersion)
{
    // The file ends with the first byte of a four-byte character: read as raw bytes, the XML
    // reader walked past the end of its buffer.
    const auto b = bundle ("vst3", "Cut.vst3");
    // sizeof minus one drops the array's terminating zero, so the file really ends on the lone
    // lead byte.
    const char bytes[] = "<plist><dict><key>CFBundleShortVersionString</key><string>1.2.3\xf4";
    (void) b.getChildFile ("Contents/Info.plist").replaceWithData (bytes, sizeof (bytes) - 1);
    EXPECT_FALSE (downloader::PluginInstallCheck::getVersionFromFile (b).isValid());
}

// A plain file is reported as 1.0.0 whether or not it exists, while a bundle with a property list
// gives its own version.
TEST_F (SystemRoot, FileChecksFallBackToVersionOne)
{
    const auto plain = root.getChildFile ("usr/local/share/Tarvex/Halden/library.dat");
    (void) plain.create();
    downloader::FileInstallCheck plainCheck (plain);
    EXPECT_TRUE (plainCheck.isInstalled());
    EXPECT_EQ (plainCheck.getInstalledVersion(), VersionNumber ("1.0.0"));

    downloader::FileInstallCheck missing (root.getChildFile ("nothing"));
    EXPECT_FALSE (missing.isInstalled());
    EXPECT_EQ (missing.getInstalledVersion(), VersionNumber ("1.0.0"));

    downloader::FileInstallCheck bundleCheck (bundleWithVersion ("vst3", "Kestrel Keys.vst3", "1.1.5"));
    EXPECT_EQ (bundleCheck.getInstalledVersion(), VersionNumber ("1.1.5"));
}

// The checker counts as installed if any check does. Its version comes from the first added check
// with a valid version. The missing file already reports 1.0.0, which beats Corvid's 3.1.0. An
// empty checker is neither installed nor versioned.
TEST_F (SystemRoot, TheFirstValidVersionWinsAcrossChecks)
{
    bundleWithVersion ("vst3", "Corvid.vst3", "3.1.0");
    downloader::InstallChecker checker;
    checker.add (std::make_unique<downloader::FileInstallCheck> (root.getChildFile ("missing")));
    checker.add (std::make_unique<downloader::PluginInstallCheck> ("Corvid", "", VersionNumber(), VersionNumber()));

    EXPECT_TRUE (checker.isInstalled());
    EXPECT_EQ (checker.getInstalledVersion(), VersionNumber ("1.0.0"));

    downloader::InstallChecker empty;
    EXPECT_FALSE (empty.isInstalled());
    EXPECT_FALSE (empty.getInstalledVersion().isValid());
}

// The LV2 version comes from manifest.ttl: doap:revision first, otherwise 0.minor.micro. Both
// short and full property names are accepted, and quoted numbers too. A missing micro, a misnamed
// property or 0 and 0 give no version, yet the bundle still counts as installed without bounds.
TEST_F (SystemRoot, Lv2BundlesGiveTheirVersionInTheirManifest)
{
    struct Case
    {
        const char* manifest;
        const char* expected;
    };

    // These declarations are prepended to every case, so even the empty case is a manifest with
    // prefixes and no version in it.
    const char* const prefixes = "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
                                 "@prefix doap: <http://usefulinc.com/ns/doap#> .\n";

    for (auto c :
         { // The release the vendor declares wins over LV2's minor and micro version.
           Case { "<urn:x> a lv2:Plugin ;\n lv2:minorVersion 4 ;\n lv2:microVersion 2 ;\n"
                  " doap:release [ doap:revision \"2.4.2\" ] .",
                  "2.4.2" },
           Case { "<urn:x> a lv2:Plugin ; lv2:minorVersion 4 ; lv2:microVersion 2 .", "0.4.2" },
           Case { "<urn:x> <http://lv2plug.in/ns/lv2core#minorVersion> 1 ;\n"
                  "  <http://lv2plug.in/ns/lv2core#microVersion> 10 .",
                  "0.1.10" },
           Case { "<urn:x> lv2:minorVersion \"3\" ; lv2:microVersion \"0\" .", "0.3.0" },
           // A revision that is not a version number is no version; minor and micro stand.
           Case { "<urn:x> lv2:minorVersion 3 ; lv2:microVersion 1 ; doap:release [ doap:revision \"beta\" ] .",
                  "0.3.1" },
           Case { "<urn:x> lv2:minorVersion 3 .", "Unknown version" },
           Case { "<urn:x> lv2:minorVersionNumber 3 ; lv2:microVersion 1 .", "Unknown version" },
           Case { "<urn:x> lv2:minorVersion 0 ; lv2:microVersion 0 .", "Unknown version" },
           Case { "", "Unknown version" } })
    {
        // The same Wren bundle is reused; createDirectory on an existing folder leaves it in
        // place, and the manifest is overwritten.
        auto wren = root.getChildFile ("usr/local/lib/lv2/Wren.lv2");
        (void) wren.createDirectory();
        (void) wren.getChildFile ("manifest.ttl").replaceWithText (prefixes + juce::String (c.manifest));

        EXPECT_TRUE (plugin ("Wren").isInstalled()) << c.manifest;
        EXPECT_EQ (plugin ("Wren").getInstalledVersion().toString(), c.expected) << c.manifest;
    }
}

TEST_F (SystemRoot, ClapPluginsGiveTheirVersionInAFileBesideThem)
{
    const auto clap = root.getChildFile ("usr/lib/clap/Petrel.clap");
    (void) clap.create();

    for (auto [content, expected, withinBounds] :
         { std::tuple { "0.9.4\n", "0.9.4", false }, std::tuple { "1.2.0", "1.2.0", true },
           std::tuple { "  1.3.1  \nnotes\n", "1.3.1", true }, std::tuple { "1.2.0-beta", "Unknown version", false },
           std::tuple { "", "Unknown version", false } })
    {
        (void) clap.getSiblingFile ("Petrel.clap.version").replaceWithText (content);
        EXPECT_EQ (plugin ("Petrel").getInstalledVersion().toString(), expected) << content;
        EXPECT_EQ (plugin ("Petrel", "1.0.0").isInstalled(), withinBounds) << content;
        EXPECT_TRUE (plugin ("Petrel").isInstalled()) << "without bounds the file alone counts";
    }

    (void) clap.getSiblingFile ("Petrel.clap.version").deleteFile();
    // Once the version file is gone, the CLAP plugin has no version at all.
    EXPECT_FALSE (plugin ("Petrel").getInstalledVersion().isValid());
}

// There are nine candidate paths in a fixed order. The component path is system-wide only. Then
// VST3, VST, LV2 and CLAP each follow, first for everyone and then under the home folder. The
// system CLAP path sits under usr/lib rather than usr/local/lib. Place, location and version
// follow the first candidate that exists.
TEST_F (SystemRoot, FormatsAreCheckedInOrderForEveryoneThenForTheUserAndSayWhereTheyAre)
{
    // The user paths below are built from this temporary home folder, as the expected list shows.
    testutils::TemporaryHome home;
    const auto check = plugin ("Ondine");
    const auto& h = home.folder;

    EXPECT_EQ (check.getPaths(),
               (juce::Array<juce::File> {
                   root.getChildFile ("usr/local/lib/components/Ondine.component"),
                   root.getChildFile ("usr/local/lib/vst3/Ondine.vst3"), h.getChildFile (".vst3/Ondine.vst3"),
                   root.getChildFile ("usr/local/lib/vst/Ondine.vst"), h.getChildFile (".vst/Ondine.vst"),
                   root.getChildFile ("usr/local/lib/lv2/Ondine.lv2"), h.getChildFile (".lv2/Ondine.lv2"),
                   root.getChildFile ("usr/lib/clap/Ondine.clap"), h.getChildFile (".clap/Ondine.clap") }));
    EXPECT_EQ (check.getInstalledPlace(), downloader::InstallPlace::nowhere);
    EXPECT_EQ (check.getInstalledLocation(), juce::File());

    // Only in the user's CLAP folder.
    (void) h.getChildFile (".clap/Ondine.clap").create();
    (void) h.getChildFile (".clap/Ondine.clap.version").replaceWithText ("2.0.0");
    EXPECT_TRUE (check.isInstalled());
    EXPECT_EQ (check.getInstalledPlace(), downloader::InstallPlace::currentUser);
    EXPECT_EQ (check.getInstalledVersion(), VersionNumber ("2.0.0"));
    EXPECT_EQ (check.getInstalledLocation(), h.getChildFile (".clap/Ondine.clap"));

    // An LV2 bundle for everyone comes before it; a user's VST3 before that.
    auto lv2 = root.getChildFile ("usr/local/lib/lv2/Ondine.lv2");
    (void) lv2.createDirectory();
    (void) lv2.getChildFile ("manifest.ttl").replaceWithText ("<urn:o> doap:revision \"2.1.0\" .");
    // The everyone LV2 path comes before both CLAP paths, so it takes over the place and the
    // version.
    EXPECT_EQ (check.getInstalledPlace(), downloader::InstallPlace::everyone);
    EXPECT_EQ (check.getInstalledVersion(), VersionNumber ("2.1.0"));

    auto userVst3 = h.getChildFile (".vst3/Ondine.vst3");
    (void) userVst3.getChildFile ("Contents").createDirectory();
    (void) userVst3.getChildFile ("Contents/Info.plist")
        .replaceWithText ("<plist><dict><key>CFBundleShortVersionString</key><string>2.2.0</string></dict></plist>");
    // The user VST3 path comes before every LV2 path, so it now decides.
    EXPECT_EQ (check.getInstalledPlace(), downloader::InstallPlace::currentUser);
    EXPECT_EQ (check.getInstalledVersion(), VersionNumber ("2.2.0"));

    // With bounds, the first bundle within them decides where the product is.
    const auto bounded = plugin ("Ondine", "2.0.0", "2.2.0");
    EXPECT_EQ (bounded.getInstalledPlace(), downloader::InstallPlace::everyone);
    EXPECT_EQ (bounded.getInstalledVersion(), VersionNumber ("2.1.0"));
    EXPECT_EQ (bounded.getInstalledLocation(), lv2);

    // A file in the shared data folder, for everyone or for the user.
    const auto shared = root.getChildFile ("usr/local/share/Tarvex/Halden/ir.wav");
    const auto own = h.getChildFile (".local/share/Tarvex/Halden/ir.wav");
    // The first path is the one for everyone and the second is the user's. When both exist, the
    // first wins.
    const downloader::FileInstallCheck file (shared, own);
    EXPECT_EQ (file.getInstalledPlace(), downloader::InstallPlace::nowhere);
    (void) own.create();
    EXPECT_EQ (file.getInstalledPlace(), downloader::InstallPlace::currentUser);
    EXPECT_TRUE (file.isInstalled());
    EXPECT_EQ (file.getInstalledLocation(), own);
    (void) shared.create();
    EXPECT_EQ (file.getInstalledPlace(), downloader::InstallPlace::everyone);
    EXPECT_EQ (file.getInstalledLocation(), shared);
}

// isInstallable tests ownership and the private flag first, then the presence of an installer
// name. Its message names the item's site host. getUiData matched the key regardless of case, and
// a missing key gave empty text. getReplaces hands back a copy, so adding to it leaves the item's
// list at one entry.
TEST (StandardItem, StatusAnswers)
{
    downloader::StandardItem item ("a@b.c", "cookie", {});
    item.siteHostName = "www.tarvexsoftware.com";
    item.name = "Loam Bass";

    // Not owned, private download: no licence and no demo.
    item.privateDownload = true;
    EXPECT_EQ (item.isInstallable().getErrorMessage(),
               "You don't have a license for this product and it doesn't have a demo");

    // Owned but no installer yet.
    item.owned = true;
    EXPECT_EQ (item.isInstallable().getErrorMessage(), "Not available yet - download at www.tarvexsoftware.com");

    item.installerName = "LoamBass.pkg";
    EXPECT_TRUE (item.isInstallable().wasOk());

    // Without checks a product is never installed.
    EXPECT_FALSE (item.isInstalled());
    EXPECT_FALSE (item.getInstalledVersion().isValid());

    item.uiData.set ("image", "http://x/y.png");
    EXPECT_EQ (item.getUiData ("IMAGE"), "http://x/y.png");
    EXPECT_EQ (item.getUiData ("missing"), "");

    item.replaces.add ("tvx-corvid");
    auto copy = item.getReplaces();
    copy.add ("other");
    EXPECT_EQ (item.getReplaces().size(), 1);
}
