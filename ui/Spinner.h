#pragma once

#include <JuceHeader.h>

namespace downloader
{
/** The turning busy icon: the spinner glyph, a tenth of a radian further every 33 ms while the
    component is visible, and still while it is hidden. Message thread only.
*/
class Spinner : public juce::Component, private juce::Timer
{
public:
    /** Draws the glyph in `colour`. */
    explicit Spinner (juce::Colour colour);

    void paint (juce::Graphics&) override;
    void visibilityChanged() override;

    bool isTurning() const { return isTimerRunning(); }
    float getAngle() const { return angle; }

private:
    void timerCallback() override;

    const juce::Colour colour;
    float angle = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Spinner)
};
} // namespace downloader
