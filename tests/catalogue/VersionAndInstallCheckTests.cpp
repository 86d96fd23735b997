#include "TestUtils.h"
#include "catalogue/FileInstallCheck.h"
#include "catalogue/InstallChecker.h"
#include "catalogue/PluginInstallCheck.h"
#include "catalogue/StandardItem.h"

using downloader::VersionNumber;

TEST (VersionNumber, ParsesDottedText)
{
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
    void SetUp() override { ::setenv ("TARVEX_SYSTEM_ROOT", root.getFullPathName().toRawUTF8(), 1); }

    void TearDown() override
    {
        ::unsetenv ("TARVEX_SYSTEM_ROOT");
        (void) root.deleteRecursively();
    }

    juce::File bundle (const juce::String& folder, const juce::String& name)
    {
        auto b = root.getChildFile ("usr/local/lib").getChildFile (folder).getChildFile (name);
        (void) b.getChildFile ("Contents").createDirectory();
        return b;
    }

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

    static downloader::PluginInstallCheck plugin (const char* name, const char* min = "", const char* max = "")
    {
        return { name, {}, VersionNumber (min), VersionNumber (max) };
    }

    const juce::File root = testutils::makeUniqueTemporaryFolder ("tvx-root");
};

using CapturingLogger = testutils::CapturingLogger;
} // namespace

TEST_F (SystemRoot, PluginFoundAsVst3AfterTheComponentPathMissed)
{
    bundleWithVersion ("vst3", "Ondine.vst3", "2.3.0");
    const auto check = plugin ("Ondine", "2.0.0", "3.0.0");

    EXPECT_EQ (check.getPaths()[0], root.getChildFile ("usr/local/lib/components/Ondine.component"));
    EXPECT_TRUE (check.isInstalled());
    EXPECT_EQ (check.getInstalledVersion(), VersionNumber ("2.3.0"));
}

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
        bundleWithVersion ("vst", "Sorrel.vst", c.installed);
        const auto check = plugin ("Sorrel", c.min, c.max);
        EXPECT_EQ (check.isInstalled(), c.installedExpected) << c.installed << " " << c.min << " " << c.max;
        EXPECT_EQ (check.getInstalledVersion().toString(), c.versionExpected) << c.installed;
    }
}

TEST_F (SystemRoot, ABundleWithoutInfoPlistIsLogged)
{
    const auto b = bundle ("components", "Vireo.component");
    CapturingLogger logger;

    EXPECT_TRUE (plugin ("Vireo").isInstalled()); // no bounds: existence is enough
    EXPECT_FALSE (plugin ("Vireo", "1.0.0").isInstalled());
    EXPECT_FALSE (plugin ("Vireo").getInstalledVersion().isValid());
    EXPECT_TRUE (logger.contains ("plist file not found: " + b.getChildFile ("Contents/Info.plist").getFullPathName()));
}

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
    const char bytes[] = "<plist><dict><key>CFBundleShortVersionString</key><string>1.2.3\xf4";
    (void) b.getChildFile ("Contents/Info.plist").replaceWithData (bytes, sizeof (bytes) - 1);
    EXPECT_FALSE (downloader::PluginInstallCheck::getVersionFromFile (b).isValid());
}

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
