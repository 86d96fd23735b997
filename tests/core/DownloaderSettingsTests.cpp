/*
 * Checks that downloader::DownloaderSettings reads a settings tree from a file and writes it back
 * in an exact format. The checks cover a round trip of values with control characters and a root
 * of any name coming back as "settings" with its child elements dropped. Unreadable files must
 * give an empty tree, and the first write must create the missing folders.
 */
#include "core/DownloaderSettings.h"

#include <gtest/gtest.h>

namespace
{
// The file member is initialised from temporary, which is declared first; every test of the
// fixture gets its own path.
struct SettingsFolder : testing::Test
{
    juce::TemporaryFile temporary;
    juce::File file = temporary.getFile();
};
} // namespace

TEST_F (SettingsFolder, SavesTheExactFileFormatAndReadsItBack)
{
    {
        downloader::DownloaderSettings settings (file);
        settings.tree.setProperty ("accepted_eula_version", 3, nullptr);
        settings.tree.setProperty ("vst2", "/home/me/vst", nullptr);
        settings.save();
    }

    // The saved bytes are pinned exactly: CRLF line ends, an empty line after the declaration, and
    // the attributes in the order they were set.
    EXPECT_EQ (file.loadFileAsString(), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n"
                                        "<settings accepted_eula_version=\"3\" vst2=\"/home/me/vst\"/>\r\n");

    downloader::DownloaderSettings reread (file);
    EXPECT_EQ ((int) reread.tree.getProperty ("accepted_eula_version"), 3);
    EXPECT_EQ (reread.tree.getProperty ("vst2").toString(), "/home/me/vst");
    // A property never saved reads back as 0 when cast to int.
    EXPECT_EQ ((int) reread.tree.getProperty ("accepted_nda_version"), 0);
}

TEST_F (SettingsFolder, AValueWithControlCharactersReadsBackAfterASave)
{
    // The writer spells control characters as character references, which the reader must take.
    const auto folder = juce::String::fromUTF8 ("/home/me/\x0f\x01tab\there/Caf\xc3\xa9 & <vst>");

    {
        downloader::DownloaderSettings settings (file);
        settings.tree.setProperty ("vst2", folder, nullptr);
        settings.tree.setProperty ("accepted_eula_version", 3, nullptr);
        settings.save();
    }

    downloader::DownloaderSettings reread (file);
    EXPECT_EQ (reread.tree.getProperty ("vst2").toString(), folder) << file.loadFileAsString();
    EXPECT_EQ ((int) reread.tree.getProperty ("accepted_eula_version"), 3);
}

TEST_F (SettingsFolder, TakesAttributesFromAnyRootAndDropsChildElements)
{
    (void) file.replaceWithText ("<?xml version=\"1.0\"?>\n<other do_not_show_hash=\"abc\" accepted_nda_version=\"-2\">"
                                 "<child a=\"1\"/></other>");
    {
        downloader::DownloaderSettings settings (file);
        EXPECT_EQ (settings.tree.getType().toString(), "settings");
        EXPECT_EQ (settings.tree.getProperty ("do_not_show_hash").toString(), "abc");
        EXPECT_EQ ((int) settings.tree.getProperty ("accepted_nda_version"), -2);
        EXPECT_EQ (settings.tree.getNumChildren(), 0);
    }

    // save() is never called in the block above, yet the file is rewritten without the child and
    // under the "settings" root.
    const auto saved = file.loadFileAsString();
    EXPECT_FALSE (saved.contains ("child"));
    EXPECT_TRUE (saved.contains ("<settings do_not_show_hash=\"abc\" accepted_nda_version=\"-2\"/>"));
}

TEST_F (SettingsFolder, BadFilesGiveTheDefaults)
{
    // Empty, non-XML, broken, comment-only and declaration-only contents, plus a short run of raw
    // bytes, must each leave the tree with no properties.
    const char* bad[] = { "",
                          "not xml at all",
                          "<>",
                          "<?xml version=\"1.0\"?><!-- only a comment -->",
                          "<?xml version=\"1.0\"?>",
                          "\xff\xfe\x00" };

    for (auto* content : bad)
    {
        (void) file.replaceWithText (content);
        downloader::DownloaderSettings settings (file);
        EXPECT_EQ (settings.tree.getNumProperties(), 0) << content;
        EXPECT_EQ (settings.tree.getProperty ("vst2").toString(), "");
    }
}

TEST (DownloaderSettings, FirstSaveCreatesTheSupportFolder)
{
    juce::TemporaryFile temporary;
    // The settings path lies two folders below a path that does not exist yet.
    const auto file = temporary.getFile().getChildFile ("Tarvex/SoftwareManager.settings");

    {
        downloader::DownloaderSettings settings (file);
        // There is no save() call, so the file must be written when the settings object is
        // destroyed.
        settings.tree.setProperty ("accepted_eula_version", 1, nullptr);
    }

    EXPECT_TRUE (file.existsAsFile());
    (void) temporary.getFile().deleteRecursively();
}
