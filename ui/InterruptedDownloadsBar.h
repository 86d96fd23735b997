#pragma once

#include <JuceHeader.h>

/** The line under the header after a start whose previous run was quit in the middle of
    downloads: "2 downloads were interrupted" with "Continue" (their partial files are kept, so
    they resume) and "Dismiss". Message thread only.
*/
class InterruptedDownloadsBar : public juce::Component
{
public:
    /** `onContinue` and `onDismiss` may delete the bar. */
    InterruptedDownloadsBar (juce::StringArray productNames, std::function<void()> onContinue,
                             std::function<void()> onDismiss);

    /** "1 download was interrupted" or "N downloads were interrupted". */
    static juce::String describe (int count);

    void paint (juce::Graphics&) override;
    void resized() override;

    static constexpr int height = 36;

    juce::TextButton continueButton { "Continue" }, dismissButton { "Dismiss" };

private:
    const juce::StringArray names;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InterruptedDownloadsBar)
};
