#pragma once

#include "install/SectionPlan.h"

#include <JuceHeader.h>

/** "Install all", said before it starts: the products it will install with the rule that picked
    each, those it leaves and why, the total download, the free space against the space needed on
    each volume, and the agreements still to accept (asked once for the whole run). "Start" stays
    off when nothing would be installed or some volume lacks room, which the dialog says by how
    much. Message thread only.
*/
class InstallAllPlanDialog : public juce::Component
{
public:
    /** `onStart` and `onCancel` may delete the dialog. */
    InstallAllPlanDialog (downloader::SectionPlan plan, juce::StringArray agreementsToAccept,
                          std::function<void()> onStart, std::function<void()> onCancel);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    /** The control that has the focus when the dialog appears: Start, or Cancel when it cannot start. */
    juce::Component* getDefaultControl();

    /** The plan as the dialog writes it. */
    static juce::String describe (const downloader::SectionPlan& plan, const juce::StringArray& agreementsToAccept);

    const downloader::SectionPlan& getPlan() const { return plan; }

    juce::TextButton startButton { "Start" }, cancelButton { "Cancel" };
    juce::TextEditor details;

private:
    const downloader::SectionPlan plan;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallAllPlanDialog)
};
