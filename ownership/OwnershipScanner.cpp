/*
 * Shows a screen that finds the entries of the support folder the user cannot write, lists them
 * with their owners in a table, and repairs them one at a time through the installer's privileged
 * helper. The constructor posts the first scanFolder. The `problems` array it fills is read by the
 * table model (getNumRows, paintCell) and by the repair run. Fix All starts fixNextFile, which
 * sends one request and returns. installationFinished records the outcome, advances currentIndex
 * and posts fixNextFile again, so requests go out strictly in order. Once every entry has been
 * tried, the run logs its totals and scans again.
 */
#include "ownership/OwnershipScanner.h"

#include "core/DownloaderAnalytics.h"
#include "platform/Paths.h"
#include "platform/UserInfo.h"
#include "ui/SafeCallback.h"

#include <pwd.h>
#include <sys/stat.h>

// userName is read once, here, and is the new owner given to every entry in every repair run.
OwnershipScanner::OwnershipScanner (TarvexInstaller* installerToUse, std::function<void()> onCompleteToUse,
                                    juce::File supportFolder, std::function<bool (const juce::File&)> canWriteToUse)
    : onComplete (std::move (onCompleteToUse)), installer (installerToUse), folder (std::move (supportFolder)),
      canWrite (std::move (canWriteToUse)), userName (platform::UserInfo::loginName())
{
    titleLabel.setText ("File Permissions Setup", juce::dontSendNotification);
    titleLabel.setFont (juce::Font (24.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (titleLabel);

    descriptionLabel.setText ("We need to fix some file permissions to ensure your plugins install correctly. "
                              "This is a one-time setup.",
                              juce::dontSendNotification);
    descriptionLabel.setFont (juce::Font (16.0f));
    descriptionLabel.setColour (juce::Label::textColourId, juce::Colour (0xffcccccc));
    descriptionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (descriptionLabel);

    setStatus ("Scanning for permission issues...", juce::Colours::lightblue);
    addAndMakeVisible (statusLabel);

    fixAllButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0xfffa5c00));
    fixAllButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfffa772a));
    fixAllButton.setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    fixAllButton.setColour (juce::TextButton::textColourOnId, juce::Colours::black);
    fixAllButton.onClick = [this] { fixAllClicked(); };
    // Fix All starts disabled and, through addChildComponent, hidden; only a scan that finds
    // problems shows and enables it.
    fixAllButton.setEnabled (false);
    addChildComponent (fixAllButton);

    continueButton.setColour (juce::TextButton::buttonColourId, juce::Colours::transparentBlack);
    continueButton.onClick = [this]
    {
        // A copy: the owner may destroy this screen from inside the callback.
        if (auto callback = onComplete)
            callback();
    };
    addAndMakeVisible (continueButton);

    table.setRowHeight (22);
    table.setHeaderHeight (28);
    table.setColour (juce::ListBox::backgroundColourId, juce::Colour (0xff1a1a1a));
    table.setColour (juce::ListBox::outlineColourId, juce::Colours::transparentBlack);
    auto& header = table.getHeader();
    // Column ids matter to paintCell: id 1 draws the path and any other id draws the owner.
    header.addColumn ("File Path", 1, 400, 100, 800);
    header.addColumn ("Current Owner", 2, 150, 100, 200);
    addAndMakeVisible (table);

    // The first scan runs on a later message-loop turn, after the constructor has returned, rather
    // than inside it.
    later ([] (OwnershipScanner& scanner) { scanner.scanFolder(); });
}

OwnershipScanner::~OwnershipScanner()
{
    // Detaching here means a request still outstanding when the screen is destroyed cannot report
    // back to it.
    if (installer != nullptr)
        installer->removeListener (this);
}

juce::File OwnershipScanner::defaultSupportFolder()
{
    return platform::Paths::supportFolder();
}

juce::String OwnershipScanner::ownerOf (const juce::File& file)
{
    struct stat info;

    // lstat, not stat, so a symbolic link reports its own owner rather than its target's; any
    // failure of the call gives "unknown".
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "unknown";

    passwd entry;
    passwd* found = nullptr;
    // getpwuid_r stores the entry's strings in this stack buffer, so the name is copied into a
    // juce::String before returning; a uid with no entry also gives "unknown".
    char buffer[4096];

    if (::getpwuid_r (info.st_uid, &entry, buffer, sizeof (buffer), &found) != 0 || found == nullptr)
        return "unknown";

    return juce::String::fromUTF8 (found->pw_name);
}

void OwnershipScanner::setStatus (const juce::String& text, juce::Colour colour)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void OwnershipScanner::later (std::function<void (OwnershipScanner&)> call)
{
    // Every deferred call goes through here, wrapped by downloader::whileAlive together with this
    // screen.
    juce::MessageManager::callAsync (downloader::whileAlive (this, std::move (call)));
}

void OwnershipScanner::scanFolder()
{
    setStatus ("Scanning...", juce::Colours::yellow);
    // Cleared first, so each rescan, including the one after a repair run, replaces the list
    // rather than adding to it.
    problems.clear();

    if (!folder.exists())
    {
        setStatus ("folder does not exist: " + folder.getFullPathName(), juce::Colours::yellow);
        return;
    }

    const auto addIfUnwritable = [this] (const juce::File& file)
    {
        if (!canWrite (file))
            problems.add ({ file, ownerOf (file) });
    };

    addIfUnwritable (folder);

    // Depth first, parents before their contents; a symbolic link is neither listed nor followed,
    // since what it points to lies outside the support folder (and the helper refuses links).
    std::function<void (const juce::File&)> scanInside = [&] (const juce::File& parent)
    {
        // The iterator is not recursive; scanInside recurses itself, so for a folder holding a/x
        // and b the order is folder, a, a/x, b.
        for (const auto& entry :
             juce::RangedDirectoryIterator (parent, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();

            if (file.isSymbolicLink())
                continue;

            addIfUnwritable (file);

            if (entry.isDirectory())
                scanInside (file);
        }
    };

    scanInside (folder);

    if (problems.isEmpty())
    {
        setStatus ("All files have correct ownership", juce::Colours::green);
        fixAllButton.setVisible (false);
        // resized is needed because Fix All's visibility changes the layout of the button row.
        resized();
    }
    else
    {
        setStatus (juce::String (problems.size()) + " files need ownership fixing", juce::Colours::orange);
        fixAllButton.setVisible (true);
        fixAllButton.setEnabled (true);
        resized();

        juce::StringArray samples;

        // At most three paths go into the event: with 10 problems the value reads "10 files,
        // samples: p1; p2; p3".
        for (int i = 0; i < juce::jmin (3, problems.size()); ++i)
            samples.add (problems.getReference (i).file.getFullPathName());

        DownloaderAnalytics::logEssentialEvent ("ownership_issues_found",
                                                juce::String (problems.size()) +
                                                    " files, samples: " + samples.joinIntoString ("; "));
    }

    table.updateContent();
    table.repaint();
}

void OwnershipScanner::fixAllClicked()
{
    if (problems.isEmpty() || installer == nullptr)
        return;

    // Kept disabled for the whole run so a second click cannot restart the counters; the closing
    // rescan shows and enables it again if problems remain.
    fixAllButton.setEnabled (false);
    setStatus ("Fixing ownership...", juce::Colours::orange);
    currentIndex = 0;
    fixedCount = 0;
    failedPaths.clear();
    DownloaderAnalytics::logEssentialEvent ("ownership_fix_started", juce::String (problems.size()) + " files");
    fixNextFile();
}

void OwnershipScanner::fixNextFile()
{
    // A nonzero return means a request went out and the loop stops to wait; zero, or no installer
    // at all, counts the entry as failed and moves on. With no installer and 3 problems the status
    // becomes "0 files fixed, 3 failed".
    while (currentIndex < problems.size())
    {
        const auto& problem = problems.getReference (currentIndex);

        if (installer != nullptr)
        {
            if (installer->fixFileOwnership (problem.file, userName, *this) != 0)
                return; // the answer arrives in installationFinished
        }

        failedPaths.add (problem.file.getFullPathName());
        ++currentIndex;
    }

    if (!failedPaths.isEmpty())
        setStatus (juce::String (fixedCount) + " files fixed, " + juce::String (failedPaths.size()) + " failed",
                   juce::Colours::orange);
    else
        setStatus (juce::String (fixedCount) + " files fixed successfully", juce::Colours::green);

    auto value = juce::String (fixedCount) + " fixed";

    if (!failedPaths.isEmpty())
    {
        juce::StringArray samples;

        // Only the first two failed paths are logged.
        for (int i = 0; i < juce::jmin (2, failedPaths.size()); ++i)
            samples.add (failedPaths[i]);

        value << ", " << failedPaths.size() << " failed, samples: " << samples.joinIntoString ("; ");
    }

    DownloaderAnalytics::logEssentialEvent ("ownership_fix_completed", value);
    // The rescan shows what still needs fixing after the run.
    scanFolder();
}

void OwnershipScanner::installationFinished (juce::Result result)
{
    if (installer != nullptr)
        installer->removeListener (this);

    if (result.failed())
    {
        // The range check keeps a stray result from reading past `problems`.
        if (juce::isPositiveAndBelow (currentIndex, problems.size()))
            failedPaths.add (problems.getReference (currentIndex).file.getFullPathName());
    }
    else
    {
        ++fixedCount;
    }

    ++currentIndex;
    // Posted rather than called directly, so the next request is sent from a fresh message-loop
    // turn and not from inside the installer's callback.
    later ([] (OwnershipScanner& scanner) { scanner.fixNextFile(); });
}

int OwnershipScanner::getNumRows()
{
    return problems.size();
}

void OwnershipScanner::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
    {
        g.fillAll (juce::Colours::orange.withAlpha ((juce::uint8) 0x33));
        return;
    }

    // The colour alternates by the number of unselected rows painted so far, not by rowNumber.
    g.fillAll (juce::Colour (paintedRows % 2 == 0 ? 0xff0d0d0d : 0xff141414));
    ++paintedRows;
}

void OwnershipScanner::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    // Row numbers outside `problems` draw nothing.
    if (!juce::isPositiveAndBelow (rowNumber, problems.size()))
        return;

    const auto& problem = problems.getReference (rowNumber);
    g.setFont (juce::Font (14.0f));
    g.setColour (columnId == 2 ? juce::Colours::orange : juce::Colours::white);
    // The text is inset by 8 pixels on each side, and its width is clamped at 0 for very narrow
    // columns.
    g.drawText (columnId == 1 ? problem.file.getFullPathName() : problem.owner,
                juce::Rectangle<int> (8, 0, juce::jmax (0, width - 16), height), juce::Justification::centredLeft,
                true);
}

void OwnershipScanner::resized()
{
    auto area = getLocalBounds().reduced (20);

    titleLabel.setBounds (area.removeFromTop (40));
    area.removeFromTop (10);
    descriptionLabel.setBounds (area.removeFromTop (50));
    area.removeFromTop (20);

    auto buttons = area.removeFromTop (40);
    continueButton.setBounds (buttons.removeFromLeft (80));

    // Fix All sits 10 pixels to the right of the 80-pixel Continue button, and only while it is
    // visible.
    if (fixAllButton.isVisible())
    {
        buttons.removeFromLeft (10);
        fixAllButton.setBounds (buttons.removeFromLeft (100));
    }

    area.removeFromTop (10);
    statusLabel.setBounds (area.removeFromTop (25));
    area.removeFromTop (10);
    table.setBounds (area);
}
