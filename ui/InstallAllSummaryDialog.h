#pragma once

#include "install/RunSummary.h"

#include <JuceHeader.h>

/** "Install all", said after it has ended: what was installed, what failed with the reason the
    user was given, and what was left and why. "Retry failed" (shown only after a failure) runs the
    failed products again; "Close" puts the dialog away. Message thread only.
*/
class InstallAllSummaryDialog : public juce::Component
{
public:
    /** `onRetry` and `onClose` may delete the dialog. */
    InstallAllSummaryDialog (downloader::RunSummary summary, std::function<void()> onRetry,
                             std::function<void()> onClose);

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    const downloader::RunSummary& getSummary() const { return summary; }

    juce::TextButton retryButton { "Retry failed" }, closeButton { "Close" };
    juce::TextEditor details;

private:
    const downloader::RunSummary summary;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstallAllSummaryDialog)
};
