/*
 * Tests the screen that scans the support folder for entries the user cannot write and offers to
 * repair them through a privileged helper. The scanner takes a writability predicate, here
 * ownedAndWritable, and posts its first scan to the message loop, so checks first wait with
 * settled until the status text leaves its scanning or fixing state. The fixture provides the
 * support folder inside a HelperSystemRoot, captures log lines and analytics events, and counts
 * calls of the completion callback. The repair tests drive Fix All through a TarvexInstaller and
 * reset the scanner before the installer, because the scanner listens to it.
 */
#include "install/HelperSystemRoot.h"
#include "platform/UserInfo.h"
#include "ui/OwnershipScanner.h"

using namespace installtest;

namespace
{
/** Writable for the scanner's purpose: owned by this user and writable by its owner. Root may
    write anything, so this stands in for the user's write access in tests that run as root.
*/
bool ownedAndWritable (const juce::File& file)
{
    // lstat judges a symbolic link itself rather than its target, and a failed call counts as not
    // writable.
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 && info.st_uid == ::geteuid() &&
           (info.st_mode & S_IWUSR) != 0;
}

// ASSERT inside a void helper returns only from this function, so a failed chmod marks the test
// failed while the caller carries on.
void setMode (const juce::File& file, mode_t mode)
{
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), mode), 0);
}

juce::Colour statusColour (const OwnershipScanner& s)
{
    return s.statusLabel.findColour (juce::Label::textColourId);
}

/** Waits until the posted first scan (or a repair run) has ended. */
bool settled (OwnershipScanner& s)
{
    // Both a scan and a repair end by setting a status text other than these two.
    return testutils::pumpUntil (
        [&s]
        {
            const auto t = s.statusLabel.getText();
            return !t.startsWith ("Scanning") && t != "Fixing ownership...";
        });
}

struct OwnershipScannerTest : testing::Test
{
    // Each test starts with the support folder present.
    void SetUp() override { ASSERT_TRUE (support.createDirectory()); }

    // The scanner is destroyed first; then the folder's parent is made writable again throughout,
    // so entries a test locked can be removed later.
    void TearDown() override
    {
        scanner.reset();
        (void) support.getParentDirectory().setReadOnly (false, true);
    }

    // A null installer leaves the scanner with no helper to repair through; the completion
    // callback only counts its calls.
    std::unique_ptr<OwnershipScanner> makeScanner (TarvexInstaller* installer = nullptr)
    {
        auto s = std::make_unique<OwnershipScanner> (
            installer, [this] { ++completions; }, support, ownedAndWritable);
        s->setSize (1000, 900);
        return s;
    }

    // Creates any missing folders on the path, writes the file with its own name as content, then
    // sets its mode; folders created on the way keep their default mode.
    juce::File file (const juce::String& name, mode_t mode = 0644)
    {
        const auto f = support.getChildFile (name);
        (void) f.getParentDirectory().createDirectory();
        EXPECT_TRUE (f.replaceWithText (name));
        setMode (f, mode);
        return f;
    }

    CapturingLogger logger;
    CapturingAnalytics analytics;
    HelperSystemRoot system;
    const juce::File support = platform::Paths::supportFolder();
    std::unique_ptr<OwnershipScanner> scanner;
    int completions = 0;
};
} // namespace

//==============================================================================
TEST_F (OwnershipScannerTest, ScreenTextsAndLayout)
{
    // Until the posted scan runs, the status shows the scanning text in light blue, and Fix All is
    // hidden and disabled.
    scanner = makeScanner();

    EXPECT_EQ (scanner->titleLabel.getText(), "File Permissions Setup");
    EXPECT_EQ (scanner->titleLabel.getFont().getHeight(), 24.0f);
    EXPECT_TRUE (scanner->titleLabel.getFont().isBold());
    EXPECT_EQ (
        scanner->descriptionLabel.getText(),
        "We need to fix some file permissions to ensure your plugins install correctly. This is a one-time setup.");
    EXPECT_EQ (scanner->descriptionLabel.findColour (juce::Label::textColourId), juce::Colour (0xffcccccc));
    EXPECT_EQ (scanner->statusLabel.getText(), "Scanning for permission issues...");
    EXPECT_EQ (statusColour (*scanner), juce::Colours::lightblue);
    EXPECT_FALSE (scanner->fixAllButton.isVisible());
    EXPECT_FALSE (scanner->fixAllButton.isEnabled());
    EXPECT_EQ (scanner->fixAllButton.findColour (juce::TextButton::buttonColourId), juce::Colour (0xfffa5c00));
    EXPECT_EQ (scanner->fixAllButton.findColour (juce::TextButton::buttonOnColourId), juce::Colour (0xfffa772a));
    EXPECT_EQ (scanner->table.getRowHeight(), 22);
    EXPECT_EQ (scanner->table.getHeader().getColumnName (1), "File Path");
    EXPECT_EQ (scanner->table.getHeader().getColumnWidth (1), 400);
    EXPECT_EQ (scanner->table.getHeader().getColumnName (2), "Current Owner");
    EXPECT_EQ (scanner->table.getHeader().getColumnWidth (2), 150);

    // Bounds reduced by 20; title 40, gap 10, description 50, gap 20, buttons 40, gap 10, status 25, gap 10, table.
    EXPECT_EQ (scanner->titleLabel.getBounds(), juce::Rectangle<int> (20, 20, 960, 40));
    EXPECT_EQ (scanner->descriptionLabel.getBounds(), juce::Rectangle<int> (20, 70, 960, 50));
    EXPECT_EQ (scanner->continueButton.getBounds(), juce::Rectangle<int> (20, 140, 80, 40));
    EXPECT_EQ (scanner->statusLabel.getBounds(), juce::Rectangle<int> (20, 190, 960, 25));
    // The table starts at 20+40+10+50+20+40+10+25+10 = 225 and takes the rest of the height,
    // 900-20-225 = 655.
    EXPECT_EQ (scanner->table.getBounds(), juce::Rectangle<int> (20, 225, 960, 655));

    file ("locked.txt", 0444);
    ASSERT_TRUE (settled (*scanner));
    ASSERT_TRUE (scanner->fixAllButton.isVisible());
    // Fix All appears once something is found and sits 10 to the right of the 80-wide Continue
    // button: 20+80+10 = 110.
    EXPECT_EQ (scanner->fixAllButton.getBounds(), juce::Rectangle<int> (110, 140, 100, 40));

    // A window too small for every slice cuts the later ones down.
    scanner->setSize (300, 150);
    // At 300 by 150 the reduced area is only 110 high, so the slices run out before the table is
    // reached.
    EXPECT_EQ (scanner->table.getHeight(), 0);

    scanner->continueButton.triggerClick();
    EXPECT_TRUE (testutils::pumpUntil ([this] { return completions == 1; }));
}

// Each case rebuilds the folder, scans it, and compares the problem paths after sorting both
// sides; the only order checked is the folder itself coming first.
TEST_F (OwnershipScannerTest, ScanFindsUnwritableEntriesFolderFirst)
{
    struct Case
    {
        const char* name;
        std::function<void (OwnershipScannerTest&)> prepare;
        juce::StringArray expected; // paths below the support folder; "." for the folder itself
        const char* status;
        juce::Colour colour;
    };

    const Case cases[] = {
        { "empty folder", [] (OwnershipScannerTest&) {}, {}, "All files have correct ownership", juce::Colours::green },
        { "writable files",
          [] (OwnershipScannerTest& t)
          {
              t.file ("a.txt");
              t.file ("KELD/session", 0600);
          },
          {},
          "All files have correct ownership",
          juce::Colours::green },
        { "read-only folder with two read-only files",
          [] (OwnershipScannerTest& t)
          {
              t.file ("one", 0444);
              t.file ("two", 0444);
              // The folder is made read-only after its files are written, so it is listed too, as
              // ".".
              setMode (t.support, 0555);
          },
          { ".", "one", "two" },
          "3 files need ownership fixing",
          juce::Colours::orange },
        { "hidden and nested",
          [] (OwnershipScannerTest& t)
          {
              // Hidden names are scanned, and a nested file is found while the folders above it,
              // which stay writable, are not listed.
              t.file (".hidden", 0444);
              t.file ("deep/er/file", 0400);
              t.file ("fine");
          },
          { ".hidden", "deep/er/file" },
          "2 files need ownership fixing",
          juce::Colours::orange },
        { "links out of the folder are neither listed nor followed",
          [] (OwnershipScannerTest& t)
          {
              const auto outside = t.system.root.getChildFile ("outside");
              (void) outside.getChildFile ("inner").createDirectory();
              (void) outside.getChildFile ("inner/locked").replaceWithText ("not ours");
              setMode (outside.getChildFile ("inner/locked"), 0444);
              (void) outside.getChildFile ("inner").createSymbolicLink (t.support.getChildFile ("elsewhere"), true);
              (void) outside.getChildFile ("inner/locked")
                  .createSymbolicLink (t.support.getChildFile ("locked-link"), true);
              t.file ("real/locked", 0444);
          },
          { "real/locked" },
          "1 files need ownership fixing",
          juce::Colours::orange },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        (void) support.setReadOnly (false, true);
        (void) support.deleteRecursively();
        ASSERT_TRUE (support.createDirectory());
        c.prepare (*this);

        scanner = makeScanner();
        ASSERT_TRUE (settled (*scanner));

        juce::StringArray found;

        for (auto& p : scanner->getProblems())
            found.add (p.file == support ? "." : p.file.getRelativePathFrom (support));

        found.sort (false);
        auto expected = c.expected;
        expected.sort (false);
        EXPECT_EQ (found, expected);

        if (!c.expected.isEmpty() && c.expected[0] == ".")
        {
            EXPECT_EQ (scanner->getProblems().getFirst().file, support); // the folder comes first
        }

        EXPECT_EQ (scanner->statusLabel.getText(), c.status);
        EXPECT_EQ (statusColour (*scanner), c.colour);
        EXPECT_EQ (scanner->fixAllButton.isVisible(), !c.expected.isEmpty());
        EXPECT_EQ (scanner->getNumRows(), c.expected.size());

        // Every entry here belongs to the user running the test, so each owner reads as that
        // user's login name.
        for (auto& p : scanner->getProblems())
            EXPECT_EQ (p.owner, platform::UserInfo::loginName());
    }
}

// With no folder, the status gives its full path, no rows appear and no analytics event is sent.
TEST_F (OwnershipScannerTest, MissingFolderOnlySaysSo)
{
    ASSERT_TRUE (support.deleteRecursively());
    scanner = makeScanner();
    ASSERT_TRUE (settled (*scanner));
    EXPECT_EQ (scanner->statusLabel.getText(), "folder does not exist: " + support.getFullPathName());
    EXPECT_EQ (scanner->getNumRows(), 0);
    EXPECT_TRUE (analytics.get().isEmpty());
}

// Five locked files give a single event with the count and the first three problems' full paths,
// joined by "; ".
TEST_F (OwnershipScannerTest, IssuesFoundReportsAtMostThreeSamples)
{
    for (int i = 0; i < 5; ++i)
        file ("locked" + juce::String (i), 0444);

    scanner = makeScanner();
    ASSERT_TRUE (settled (*scanner));

    const auto events = analytics.named ("ownership_issues_found");
    ASSERT_EQ (events.size(), 1);
    juce::StringArray samples;

    for (int i = 0; i < 3; ++i)
        samples.add (scanner->getProblems()[i].file.getFullPathName());

    EXPECT_EQ (events[0], "ownership_issues_found: 5 files, samples: " + samples.joinIntoString ("; "));
}

// ownerOf answers "unknown" for a path that does not exist, and gives "root" for the root folder.
TEST (OwnershipScannerOwner, UnknownWhenTheEntryIsGone)
{
    EXPECT_EQ (OwnershipScanner::ownerOf (juce::File ("/nonexistent/tarvex/x")), "unknown");
    EXPECT_EQ (OwnershipScanner::ownerOf (juce::File ("/")), "root");
}

// paintRowBackground alternates by how many unselected rows it has painted, not by the row number
// passed in: row 7 twice gives the two greys. A selected row paints translucent orange and leaves
// the count as it was, so the next plain row gets the first grey again.
TEST_F (OwnershipScannerTest, RowsAlternateByPaintedRowsAndSelectedRowsAreOrange)
{
    scanner = makeScanner();
    juce::Image image (juce::Image::ARGB, 10, 10, true);

    const auto paintRow = [&] (bool selected)
    {
        juce::Graphics g (image);
        scanner->paintRowBackground (g, 7, 10, 10, selected);
        return image.getPixelAt (5, 5);
    };

    EXPECT_EQ (paintRow (false), juce::Colour (0xff0d0d0d));
    EXPECT_EQ (paintRow (false), juce::Colour (0xff141414));
    // The image is cleared first, so the selected colour is read without the grey beneath it.
    image.clear (image.getBounds());
    EXPECT_EQ (paintRow (true).getARGB(), juce::Colours::orange.withAlpha ((juce::uint8) 0x33).getARGB());
    EXPECT_EQ (paintRow (false), juce::Colour (0xff0d0d0d)); // a selected row does not advance the count

    // Cells outside the list draw nothing; a snapshot of the screen paints without trouble.
    image.clear (image.getBounds());
    {
        juce::Graphics g (image);
        // Row 3 is past the rows found so far, so its cell paints nothing.
        scanner->paintCell (g, 3, 1, 10, 10, false);
    }
    EXPECT_EQ (image.getPixelAt (5, 5).getAlpha(), 0);
    file ("locked", 0444);
    ASSERT_TRUE (settled (*scanner));
    EXPECT_TRUE (scanner->createComponentSnapshot (scanner->getLocalBounds()).isValid());
}

//==============================================================================
// Without a helper connection "Fix All" ends at once: every entry failed, and the rescan shows them again.
TEST_F (OwnershipScannerTest, WithoutHelperConnectionEveryEntryFails)
{
    // The bundled helper path points at a file that does not exist, so the installer has no helper
    // to connect to and the repair fails for every entry.
    auto env = system.environment();
    env.bundledHelper = system.root.getChildFile ("nowhere/com.tarvex.tarvexhelper");
    env.blessing.sources.helper = env.bundledHelper;
    TarvexInstaller installer (env);

    const auto one = file ("one", 0444);
    const auto two = file ("two", 0444);
    const auto three = file ("three", 0444);
    scanner = makeScanner (&installer);
    ASSERT_TRUE (settled (*scanner));
    ASSERT_EQ (scanner->getNumRows(), 3);

    scanner->fixAllButton.triggerClick();
    // The completed event marks the end of the repair run; here its samples are the first two
    // problems' paths.
    ASSERT_TRUE (testutils::pumpUntil ([this] { return !analytics.named ("ownership_fix_completed").isEmpty(); }));

    const auto& problems = scanner->getProblems();
    EXPECT_EQ (analytics.named ("ownership_fix_started"), juce::StringArray ("ownership_fix_started: 3 files"));
    EXPECT_EQ (analytics.named ("ownership_fix_completed")[0],
               "ownership_fix_completed: 0 fixed, 3 failed, samples: " + problems[0].file.getFullPathName() + "; " +
                   problems[1].file.getFullPathName());
    // The rescan after the failed run finds all three entries again, and Fix All is offered once
    // more.
    EXPECT_EQ (scanner->statusLabel.getText(), "3 files need ownership fixing");
    EXPECT_TRUE (scanner->fixAllButton.isVisible());
    EXPECT_TRUE (scanner->fixAllButton.isEnabled());

    scanner.reset(); // before the installer it listens to
}

// The repair through the real helper: every entry belongs to another user, and the helper gives
// none of them away (only what root left behind, or the user's own, changes hands); the rescan
// finds them all again. Giving files to another user needs root.
TEST_F (OwnershipScannerTest, FixAllThroughTheHelperLeavesFilesOfAnotherUserWithThem)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "entries owned by another user need root";

    TarvexInstaller installer (system.environment());
    // Waits for the helper connection, printing the captured log on failure.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return installer.isConnected(); })) << logger.all();

    juce::Array<juce::File> entries { support.getChildFile ("KELD"), file ("KELD/session", 0600),
                                      file ("SoftwareManager.settings") };
    (void) entries[0].createDirectory();

    // lchown changes the entries themselves, giving the folder and both files uid and gid 65534.
    for (auto& e : entries)
        ASSERT_EQ (::lchown (e.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    scanner = makeScanner (&installer);
    ASSERT_TRUE (settled (*scanner));
    ASSERT_EQ (scanner->getNumRows(), 3);
    EXPECT_NE (scanner->getProblems()[0].owner, "root");

    scanner->fixAllButton.triggerClick();
    // Waits longer than the default, since the answer has to come back through the helper.
    ASSERT_TRUE (
        testutils::pumpUntil ([this] { return !analytics.named ("ownership_fix_completed").isEmpty(); }, 20000))
        << logger.all();

    EXPECT_TRUE (
        analytics.named ("ownership_fix_completed")[0].startsWith ("ownership_fix_completed: 0 fixed, 3 failed"))
        << analytics.named ("ownership_fix_completed")[0];
    EXPECT_EQ (scanner->statusLabel.getText(), "3 files need ownership fixing");
    EXPECT_TRUE (scanner->fixAllButton.isVisible());

    // lstat confirms that every entry still has the uid set above.
    for (auto& e : entries)
    {
        struct stat info;
        ASSERT_EQ (::lstat (e.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_uid, 65534u) << e.getFullPathName();
    }

    // A denied result is logged once for each of the three entries.
    EXPECT_EQ (logger.count ("Fix file ownership result: 8; Permission denied"), 3);
    scanner.reset(); // before the installer it listens to
}

// "Continue" while a repair is outstanding: the scanner goes away and the late answer reaches nobody.
TEST_F (OwnershipScannerTest, ContinueWhileARepairIsOutstanding)
{
    TarvexInstaller installer (system.environment());
    ASSERT_TRUE (testutils::pumpUntil ([&] { return installer.isConnected(); })) << logger.all();

    file ("one", 0444);
    file ("two", 0444);
    scanner = makeScanner (&installer);
    ASSERT_TRUE (settled (*scanner));

    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper)); // the first request stays unanswered

    scanner->fixAllButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([this] { return scanner->statusLabel.getText() == "Fixing ownership..."; }));
    EXPECT_FALSE (scanner->fixAllButton.isEnabled());

    // Continue still works while the repair is outstanding and calls the completion callback.
    scanner->continueButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([this] { return completions == 1; }));
    scanner.reset(); // what the owner does on completion

    // The answer comes (the connection logs it) and reaches no one: it belonged to the scanner.
    ::kill (helper, SIGCONT);
    // Resuming the helper lets its answer arrive and be logged.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return logger.has ("Fix file ownership result: "); }));
    // This condition never holds, so the call just pumps for the given time, letting any late
    // delivery run before the check that no completed event was sent.
    testutils::pumpUntil ([] { return false; }, 200);
    EXPECT_TRUE (analytics.named ("ownership_fix_completed").isEmpty());

    scanner.reset(); // before the installer it listens to
}
