/*
 * Scans a folder for files whose ownership is wrong, lists them in a table, and lets the user
 * start one repair run over all of them. The repair object holds the problem list that the status
 * text and the table callbacks all read, so every scan is followed by updateContent(). The first
 * scan is posted to the message loop after construction and is dropped if the screen is deleted
 * first; when a run finishes, its counts are reported and the folder is scanned again.
 */
#include "ui/OwnershipScanner.h"

#include "core/DownloaderAnalytics.h"
#include "platform/Paths.h"
#include "platform/UserInfo.h"
#include "ui/SafeCallback.h"

OwnershipScanner::OwnershipScanner (TarvexInstaller* installerToUse, std::function<void()> onCompleteToUse,
                                    juce::File supportFolder, std::function<bool (const juce::File&)> canWriteToUse)
    : onComplete (std::move (onCompleteToUse)),
      repair (installerToUse, std::move (supportFolder), std::move (canWriteToUse), platform::UserInfo::loginName())
{
    // Connected before the first scan, so any run started later reports back here.
    repair.onRunFinished = [this] { runFinished(); };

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
    // Both hidden and disabled until a scan finds problems; scanFolder() shows and enables it.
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
    // Column ids 1 and 2 are what paintCell uses to choose between the path and the owner.
    header.addColumn ("File Path", 1, 400, 100, 800);
    header.addColumn ("Current Owner", 2, 150, 100, 200);
    addAndMakeVisible (table);

    // Deferred so the scan runs after construction has finished; whileAlive skips it if the screen
    // is gone by then.
    juce::MessageManager::callAsync (
        downloader::whileAlive (this, [] (OwnershipScanner& scanner) { scanner.scanFolder(); }));
}

OwnershipScanner::~OwnershipScanner() = default;

juce::File OwnershipScanner::defaultSupportFolder()
{
    return platform::Paths::supportFolder();
}

void OwnershipScanner::setStatus (const juce::String& text, juce::Colour colour)
{
    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, colour);
}

void OwnershipScanner::scanFolder()
{
    setStatus ("Scanning...", juce::Colours::yellow);

    if (!repair.scan())
    {
        // A missing folder stops here, so the table and the Fix button keep their previous state.
        setStatus ("folder does not exist: " + repair.getFolder().getFullPathName(), juce::Colours::yellow);
        return;
    }

    const auto count = repair.getProblems().size();

    if (count == 0)
    {
        setStatus ("All files have correct ownership", juce::Colours::green);
        fixAllButton.setVisible (false);
    }
    else
    {
        // For example, three problems give "3 files need ownership fixing" with the Fix button
        // shown and enabled.
        setStatus (juce::String (count) + " files need ownership fixing", juce::Colours::orange);
        fixAllButton.setVisible (true);
        fixAllButton.setEnabled (true);
    }

    // The Fix button's visibility may have changed, and resized() places it only when visible.
    resized();
    // Makes the table ask getNumRows() again, because the problem list has just been rebuilt.
    table.updateContent();
    table.repaint();
}

void OwnershipScanner::fixAllClicked()
{
    // Returns silently when the repair cannot start a run.
    if (!repair.canRun())
        return;

    // Disabled while the run is going, so a second click cannot start another one; a rescan
    // enables it again if problems remain.
    fixAllButton.setEnabled (false);
    setStatus ("Fixing ownership...", juce::Colours::orange);
    (void) repair.startRun();
}

void OwnershipScanner::runFinished()
{
    const auto fixed = repair.getFixedCount();
    const auto& failed = repair.getFailedPaths();

    if (!failed.isEmpty())
        setStatus (juce::String (fixed) + " files fixed, " + juce::String (failed.size()) + " failed",
                   juce::Colours::orange);
    else
        setStatus (juce::String (fixed) + " files fixed successfully", juce::Colours::green);

    // Rescans so that the table lists only what is still wrong after the run.
    scanFolder();
}

int OwnershipScanner::getNumRows()
{
    // The row count follows the repair's current problem list.
    return repair.getProblems().size();
}

void OwnershipScanner::paintRowBackground (juce::Graphics& g, int, int, int, bool rowIsSelected)
{
    if (rowIsSelected)
    {
        g.fillAll (juce::Colours::orange.withAlpha ((juce::uint8) 0x33));
        return;
    }

    g.fillAll (juce::Colour (paintedRows % 2 == 0 ? 0xff0d0d0d : 0xff141414));
    ++paintedRows;
}

void OwnershipScanner::paintCell (juce::Graphics& g, int rowNumber, int columnId, int width, int height, bool)
{
    const auto& problems = repair.getProblems();

    // Rows the table still asks for after the list has shrunk are left blank rather than read out
    // of range.
    if (!juce::isPositiveAndBelow (rowNumber, problems.size()))
        return;

    const auto& problem = problems.getReference (rowNumber);
    g.setFont (juce::Font (14.0f));
    g.setColour (columnId == 2 ? juce::Colours::orange : juce::Colours::white);
    // The text is inset by 8 pixels on each side; jmax keeps the width from going negative in a
    // very narrow column.
    g.drawText (columnId == 1 ? problem.file.getFullPathName() : problem.owner,
                juce::Rectangle<int> (8, 0, juce::jmax (0, width - 16), height), juce::Justification::centredLeft,
                true);
}

void OwnershipScanner::resized()
{
    // Laid out from top to bottom: at a height of 600, the reduced 560 loses 205 pixels to the
    // labels, buttons, status line and gaps, leaving 355 for the table.
    auto area = getLocalBounds().reduced (20);

    titleLabel.setBounds (area.removeFromTop (40));
    area.removeFromTop (10);
    descriptionLabel.setBounds (area.removeFromTop (50));
    area.removeFromTop (20);

    auto buttons = area.removeFromTop (40);
    continueButton.setBounds (buttons.removeFromLeft (80));

    // The Fix button goes 10 pixels to the right of Continue, and only while it is visible.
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
