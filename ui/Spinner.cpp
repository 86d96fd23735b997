/*
 * Paints the spinner glyph rotated by `angle`; a 33 ms timer, started and stopped as visibility
 * changes, adds 0.1 radian each tick and repaints.
 */
#include "ui/Spinner.h"

#include "ui/IconGlyphs.h"

namespace downloader
{
Spinner::Spinner (juce::Colour colourToUse) : colour (colourToUse)
{
    setInterceptsMouseClicks (false, false);
}

void Spinner::paint (juce::Graphics& g)
{
    g.setColour (colour);
    fontawesomepro::drawIconRotated (g, fontawesomepro::glyph::spinner, getLocalBounds().toFloat(), angle);
}

void Spinner::visibilityChanged()
{
    if (isVisible())
        startTimer (33);
    else
        stopTimer();
}

void Spinner::timerCallback()
{
    angle += 0.1f;

    // Wraps the angle back into the range 0 to 2π, so it never keeps growing.
    while (angle > juce::MathConstants<float>::twoPi)
        angle -= juce::MathConstants<float>::twoPi;

    repaint();
}
} // namespace downloader
