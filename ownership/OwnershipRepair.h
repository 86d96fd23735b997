#pragma once

#include "install/TarvexInstaller.h"

#include <juce_events/juce_events.h>

/** Hands the company's support files back to the user: finds every entry of the support folder
    the user cannot write, and asks the privileged helper, one entry at a time, to give each entry
    to the user.

    The helper gives away only what root left behind or what is the user's own already; anything
    else it refuses, and the entry counts as failed. Used on the message thread only; the
    helper's answers reach it there.
*/
class OwnershipRepair : private TarvexInstaller::Listener
{
public:
    /** An entry the user cannot write. */
    struct ProblemFile
    {
        juce::File file;
        juce::String owner; ///< the owner's user name, or "unknown"
    };

    /** `installer` (not owned) may be null: every repair then fails at once. */
    OwnershipRepair (TarvexInstaller* installer, juce::File supportFolder,
                     std::function<bool (const juce::File&)> canWrite, juce::String userName);
    ~OwnershipRepair() override;

    /** Lists every entry of the support folder the user cannot write, the folder itself first,
        then depth first, parents before their contents; a symbolic link is neither listed nor
        followed. False when the folder does not exist.
    */
    bool scan();

    /** The result of the last scan, in discovery order. */
    const juce::Array<ProblemFile>& getProblems() const { return problems; }

    /** True when a run has something to repair and a helper connection object to ask. */
    bool canRun() const { return !problems.isEmpty() && installer != nullptr; }

    /** Starts a run over the listed entries; false (nothing started) unless `canRun()`.
        `onRunFinished` is called when every entry has been answered.
    */
    bool startRun();

    /** Sends the next repair request, or ends the run. */
    void fixNext();

    /** Called on the message thread when a run has ended. */
    std::function<void()> onRunFinished;

    /** The last run's outcome. */
    int getFixedCount() const { return fixedCount; }
    const juce::StringArray& getFailedPaths() const { return failedPaths; }

    const juce::File& getFolder() const { return folder; }

    /** The user name of the owner of `file`, or "unknown". */
    static juce::String ownerOf (const juce::File& file);

private:
    void installationFinished (juce::Result result) override;
    void endRun();

    TarvexInstaller* const installer;
    const juce::File folder;
    const std::function<bool (const juce::File&)> canWrite;
    const juce::String userName;

    juce::Array<ProblemFile> problems;
    juce::StringArray failedPaths;
    int currentIndex = 0;
    int fixedCount = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (OwnershipRepair)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OwnershipRepair)
};
