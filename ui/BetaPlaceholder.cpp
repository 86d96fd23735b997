/*
 * Paints the placeholder tile: a dark diagonal gradient in a rounded rectangle with a one-pixel
 * border, a light-style flask glyph centred slightly above the middle, and a bold "BETA" caption
 * under the glyph.
 */
#include "ui/BetaPlaceholder.h"

#include "ui/IconGlyphs.h"

namespace downloader
{
void BetaPlaceholder::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xFF2A2A2A), bounds.getTopLeft(), juce::Colour (0xFF1A1A1A),
                                             bounds.getBottomRight(), false));
    g.fillRoundedRectangle (bounds, 4.0f);

    g.setColour (juce::Colour (0xFF3A3A3A));
    // Inset by half a pixel so the 1-pixel stroke falls inside the bounds instead of being half
    // clipped.
    g.drawRoundedRectangle (bounds.reduced (0.5f), 4.0f, 1.0f);

    constexpr int iconSize = 40;
    // Raised 12 px above centre to leave room for the caption; at height 100 the icon top is (100
    // - 40) / 2 - 12 = 18 and the text starts at 18 + 40 + 8 = 66.
    const auto iconTop = (getHeight() - iconSize) / 2 - 12;
    const juce::Rectangle<int> icon ((getWidth() - iconSize) / 2, iconTop, iconSize, iconSize);

    g.setColour (juce::Colour (0xB2FA5C00));
    fontawesomepro::draw2 (g, fontawesomepro::glyph::flask, icon.toFloat(), fontawesomepro::Style::light);

    g.setColour (juce::Colour (0x80FA5C00));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    g.drawText ("BETA", juce::Rectangle<int> (0, icon.getBottom() + 8, getWidth(), 20), juce::Justification::centredTop,
                false);
}
} // namespace downloader
