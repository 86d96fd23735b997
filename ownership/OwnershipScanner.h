#pragma once

#include "install/TarvexInstaller.h"

#include <JuceHeader.h>

/** The start-up screen that hands the company's support files back to the user.

    It walks the support folder, lists every entry the user cannot write with its owner, and on
    "Fix All" asks the privileged helper, one entry at a time, to give each entry to the user; then
    it scans again. "Continue" calls `onComplete`, whose owner then replaces this screen.

    Used on the message thread only. It is a `TarvexInstaller` listener only while a repair request
    is outstanding.
*/
class OwnershipScanner : public juce::Component, public TarvexInstaller::Listener, public juce::TableListBoxModel
{
public:
    /** An entry the user cannot write. */
    struct ProblemFile
    {
        juce::File file;
        juce::String owner; ///< the owner's user name, or "unknown"
    };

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
    void fixNextFile();

    /** The result of the last scan, in discovery order. */
    const juce::Array<ProblemFile>& getProblems() const { return problems; }

    static juce::File defaultSupportFolder();
    static bool userCanWrite (const juce::File& file) { return file.hasWriteAccess(); }

    /** The user name of the owner of `file`, or "unknown". */
    static juce::String ownerOf (const juce::File& file);

    // TarvexInstaller::Listener
    void installationFinished (juce::Result result) override;
    void connectionMade() override {}
    void connectionLost (HelperConnectionError) override {}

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
    void setStatus (const juce::String& text, juce::Colour colour);
    void later (std::function<void (OwnershipScanner&)> call);

    TarvexInstaller* const installer;
    const juce::File folder;
    const std::function<bool (const juce::File&)> canWrite;
    const juce::String userName;

    juce::Array<ProblemFile> problems;
    juce::StringArray failedPaths;
    int currentIndex = 0;
    int fixedCount = 0;
    int paintedRows = 0; // unselected rows painted so far, for the alternating row colours

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OwnershipScanner)
};
