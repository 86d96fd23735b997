/*
 * Checks how MainComponent picks its first screen from the state of the support folder, and checks
 * the quit overlay's progress bar. needsOwnershipRepair walks the folder and asks a writability
 * predicate about each entry; the tests inject that predicate, and one test leaves it to the disk.
 * showStartContent makes the same decision, logs it and records an analytics event, then shows
 * either the ownership scanner or the downloader. The start test sets a helper system root and a
 * command line before it builds any MainComponent, and clears the installer environment at the end
 * so later tests do not inherit it.
 */
#include "RecordingUserInteraction.h"
#include "TestUtils.h"
#include "app/MainComponent.h"
#include "install/HelperSystemRoot.h"

#include <gtest/gtest.h>

TEST (OwnershipRepairDecision, AnyEntryTheUserCannotWriteNeedsRepair)
{
    // TemporaryFile only supplies a unique path here; the test builds the folder tree under it and
    // deletes it recursively at the end.
    juce::TemporaryFile temporary;
    const auto root = temporary.getFile();
    const auto support = root.getChildFile ("Tarvex");
    // createDirectory also makes the intermediate folders, so "KELD" exists before the files are
    // written into it.
    ASSERT_TRUE (support.getChildFile ("KELD/deep").createDirectory());
    (void) support.getChildFile ("a.settings").replaceWithText ("x");
    (void) support.getChildFile ("KELD/deep/session").replaceWithText ("x");
    (void) support.getChildFile ("KELD/.hidden").replaceWithText ("x");

    // Root may write everything, so which entries are read-only is decided by the test.
    for (auto* entry :
         { "Tarvex", "Tarvex/a.settings", "Tarvex/KELD/deep/session", "Tarvex/KELD/.hidden", "Tarvex/KELD/deep" })
    {
        // Each pass makes a different entry unwritable: the folder itself, a top-level file, a
        // nested file, a hidden file and a nested folder. This shows that the walk reaches every
        // kind of entry.
        const auto readOnly = root.getChildFile (entry);
        juce::Array<juce::File> asked;
        const auto needed = MainComponent::needsOwnershipRepair (support,
                                                                 [&] (const juce::File& f)
                                                                 {
                                                                     asked.add (f);
                                                                     return f != readOnly;
                                                                 });

        EXPECT_TRUE (needed) << entry;
        // The last path the predicate was asked about is the read-only one, so the walk returns as
        // soon as the predicate answers false.
        EXPECT_EQ (asked.getLast(), readOnly) << "the walk stops at the first entry it cannot write";
    }

    // With every entry writable the answer is false, so the injected predicate alone decides.
    EXPECT_FALSE (MainComponent::needsOwnershipRepair (support, [] (const juce::File&) { return true; }));
    (void) root.deleteRecursively();
}

TEST (OwnershipRepairDecision, ReadOnlyFilesOnDisk)
{
    // A process with effective uid 0 can write read-only files, so the on-disk check would find
    // nothing to repair.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write every file";

    juce::TemporaryFile temporary;
    const auto support = temporary.getFile();
    ASSERT_TRUE (support.getChildFile ("KELD").createDirectory());
    const auto session = support.getChildFile ("KELD/session");
    (void) session.replaceWithText ("x");
    ASSERT_TRUE (session.setReadOnly (true));
    // With no predicate passed, the decision comes from the disk, where the read-only session file
    // asks for the repair.
    EXPECT_TRUE (MainComponent::needsOwnershipRepair (support));
    (void) session.setReadOnly (false);
    (void) support.deleteRecursively();
}

TEST (MainComponentStart, TheRepairScreenComesFirstWhenTheSupportFolderNeedsIt)
{
    installtest::HelperSystemRoot system;
    installtest::CapturingLogger logger;
    installtest::CapturingAnalytics analytics;
    // The port-9 loopback address is one where nothing listens, so the downloader built here
    // reaches no server.
    testutils::ScopedCommandLine commandLine ({ "--url=http://127.0.0.1:9/keld/", "--no-browser-login" });
    // New installer instances take the helper root's environment; this is reset to std::nullopt at
    // the end of the test.
    TarvexInstaller::setEnvironmentForNewInstances (system.environment());
    testutils::RecordingUserInteraction user;

    // The folder is not created yet, so the first MainComponent sees it missing.
    const auto support = system.home.folder.getChildFile ("support");

    {
        // A missing folder needs no repair.
        MainComponent main (user);
        main.showStartContent (support);
        EXPECT_TRUE (main.hasDownloader());
        EXPECT_FALSE (main.isShowingOwnershipRepair());
        EXPECT_TRUE (logger.contains ("Support folder needs no ownership repair: starting the downloader"));
        EXPECT_TRUE (analytics.named ("ownership_scanner_shown").isEmpty());
    }

    // Creating one file makes the folder exist; the predicate below treats that file as
    // unwritable.
    ASSERT_TRUE (support.getChildFile ("root-owned.settings").create());

    {
        MainComponent main (user);
        // The size is set first so the bounds of the chosen screen can be compared with the
        // component's local bounds.
        main.setSize (1000, 900);
        main.showStartContent (support, [] (const juce::File& f) { return f.getFileName() != "root-owned.settings"; });
        ASSERT_TRUE (main.isShowingOwnershipRepair());
        EXPECT_FALSE (main.hasDownloader());
        EXPECT_EQ (main.getOwnershipScanner()->getBounds(), main.getLocalBounds());
        EXPECT_TRUE (logger.contains ("Support folder " + support.getFullPathName() +
                                      " holds files the user cannot write: the ownership repair comes first"));
        EXPECT_EQ (analytics.named ("ownership_scanner_shown").size(), 1);

        // A quit while the repair shows: no products to summarise, the overlay over the screen;
        // a second quit replaces the overlay.
        const auto summaries = [&logger]
        {
            // Counts install-summary lines in the log. It is read before and after each quit
            // because earlier steps may already have logged some.
            int n = 0;
            for (auto& line : logger.get())
                n += line.startsWith ("info: install_summary - ") ? 1 : 0;
            return n;
        };
        const auto summariesBefore = summaries();
        main.prepareToQuit();
        // The first quit request must already show the overlay, even though no downloader exists
        // yet.
        auto* overlay = main.getCloseProgress();
        ASSERT_NE (overlay, nullptr);
        EXPECT_TRUE (overlay->isVisible());
        EXPECT_EQ (summaries(), summariesBefore);
        main.prepareToQuit();
        // Two children after two quits means the second overlay replaced the first instead of
        // stacking on top of it.
        EXPECT_EQ (main.getNumChildComponents(), 2); // the repair screen and one overlay
        EXPECT_TRUE (main.getCloseProgress()->isVisible());

        // "Continue" replaces the screen by the downloader once its click is over.
        main.getOwnershipScanner()->continueButton.triggerClick();
        // The swap happens after the click has finished, so the test pumps the message loop until
        // the downloader exists.
        ASSERT_TRUE (testutils::pumpUntil ([&] { return main.hasDownloader(); }));
        EXPECT_FALSE (main.isShowingOwnershipRepair());
        EXPECT_EQ (main.getDownloader()->getBounds(), main.getLocalBounds());

        // With the downloader, each quit request summarises the products.
        main.prepareToQuit();
        main.prepareToQuit();
        // With the downloader, two quits add two summaries; on the repair screen the same quits
        // added none.
        EXPECT_EQ (summaries(), summariesBefore + 2);
    }

    TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
}

TEST (CloseProgress, BarFillsOverTheQuitDelay)
{
    struct Case
    {
        int elapsed;
        int filledWidth;
    };

    // The bar is 40 pixels wide. 625 ms fills 20 pixels and 1250 ms fills all 40, so the fill
    // grows by one pixel every 31.25 ms.
    for (auto c : { Case { 0, 0 }, Case { 625, 20 }, Case { 1250, 40 } })
    {
        MainComponent::CloseProgress progress;
        progress.setBounds (0, 0, 200, 70);
        progress.elapsed = c.elapsed;

        const auto image = progress.createComponentSnapshot (progress.getLocalBounds(), true, 1.0f);
        // Bar: x (190 - 40) / 2 + 5 = 80, y (60 - 6) / 2 + 17 = 44, 40 x 6; count white pixels on its middle row.
        int white = 0;

        // Scanning x from 81 to 118 skips the outline columns at 80 and 119. A full fill of 40
        // pixels therefore counts 38 white pixels, which is where filledWidth - 2 comes from.
        for (int x = 81; x < 119; ++x)
            if (image.getPixelAt (x, 47).getBrightness() > 0.9f)
                ++white;

        // jmax keeps the empty case at 0 rather than -2; the tolerance of 1 allows for edge
        // antialiasing.
        EXPECT_NEAR (white, juce::jmax (0, c.filledWidth - 2), 1) << c.elapsed;
        // Row 47 is the bar's top at 44 plus 3, the middle of its 6-pixel height.
        EXPECT_GT (image.getPixelAt (80, 47).getBrightness(), 0.9f); // the outline
    }
}
