#pragma once

#include "ownership/OwnershipRepair.h"

#include <JuceHeader.h>

/** The start-up screen that hands the company's support files back to the user.

    It shows what the repair (OwnershipRepair) finds in the support folder, every entry the user
    cannot write with its owner; "Fix All" runs the repair, then the folder is scanned again.
    "Continue" calls `onComplete`, whose owner then replaces this screen. Message thread only.
*/
class OwnershipScanner : public juce::Component, public juce::TableListBoxModel
{
public:
    using ProblemFile = OwnershipRepair::ProblemFile;

    /** Builds the screen and posts the first scan. `installer` (not owned) may be null: every
        repair then fails at once. `supportFolder` and `canWrite` are the real ones unless a test
        gives others.
    */
    OwnershipScanner (TarvexInstaller* installer, std::function<void()> onComplete,
                      juce::File supportFolder = defaultSupportFolder(),
                      std::function<bool (const juce::File&)> canWrite = userCanWrite);
    ~OwnershipScanner() override;

    /** Called by "Continue". */
    std::function<void()> onComplete;

    /** Lists every entry of the support folder the user cannot write, the folder itself first. */
    void scanFolder();

    /** Sends the next repair request, or ends the run and scans again. */
    void fixNextFile() { repair.fixNext(); }

    /** The result of the last scan, in discovery order. */
    const juce::Array<ProblemFile>& getProblems() const { return repair.getProblems(); }

    static juce::File defaultSupportFolder();
    static bool userCanWrite (const juce::File& file) { return file.hasWriteAccess(); }

    /** The user name of the owner of `file`, or "unknown". */
    static juce::String ownerOf (const juce::File& file) { return OwnershipRepair::ownerOf (file); }

    // juce::TableListBoxModel
    int getNumRows() override;
    void paintRowBackground (juce::Graphics&, int rowNumber, int width, int height, bool rowIsSelected) override;
    void paintCell (juce::Graphics&, int rowNumber, int columnId, int width, int height, bool rowIsSelected) override;

    void resized() override;

    // The screen's parts, public so that tests can read and press them.
    juce::TextButton fixAllButton { "Fix All" };
    juce::TextButton continueButton { "Continue" };
    juce::Label titleLabel, descriptionLabel, statusLabel;
    juce::TableListBox table { {}, this };

private:
    void fixAllClicked();
    void runFinished();
    void setStatus (const juce::String& text, juce::Colour colour);

    OwnershipRepair repair;
    int paintedRows = 0; // unselected rows painted so far, for the alternating row colours

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OwnershipScanner)
};
