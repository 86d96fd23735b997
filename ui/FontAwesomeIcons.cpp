/*
 * Draws single icon glyphs from two embedded icon fonts, Solid and Regular, through a singleton
 * holder that creates each style's typeface on first use and keeps it. draw2 maps the code point
 * through Substitution and asks glyphOutline for that glyph's outline in the requested style. When
 * a Light request yields nothing, it retries in Solid. It then scales the outline and centres it
 * in the target area. drawIconRotated instead lays the code point out as text in the Solid
 * typeface and draws it rotated.
 */
#include "ui/FontAwesomeIcons.h"

#include <BinaryData.h>

namespace fontawesomepro
{
JUCE_IMPLEMENT_SINGLETON (FontAwesomeProTypefaceHolder)

FontAwesomeProTypefaceHolder::~FontAwesomeProTypefaceHolder()
{
    // Clears the singleton's stored instance so that a later getInstance builds a new holder
    // instead of handing back this deleted one.
    clearSingletonInstance();
}

juce::Typeface::Ptr FontAwesomeProTypefaceHolder::getTypeface (Style style)
{
    // The cache slot is chosen by the style's integer value, so each style keeps its own typeface
    // even where two styles are made from the same font data.
    auto& typeface = typefaces[(int) style];

    // A typeface is created only while its slot is still null, so a failed creation is tried again
    // on the next call.
    if (typeface == nullptr)
    {
        // The free set has no Light face: Light glyphs come from Regular (and Solid, below).
        if (style == Style::solid)
            typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::fontawesome_solid_ttf,
                                                                BinaryData::fontawesome_solid_ttfSize);
        else
            typeface = juce::Typeface::createSystemTypefaceFor (BinaryData::fontawesome_regular_ttf,
                                                                BinaryData::fontawesome_regular_ttfSize);
    }

    return typeface;
}

int Substitution::codePointFor (int codePoint)
{
    static const std::pair<int, int> table[] = {
        { glyph::arrowDownToLine, 0xF019 }, // arrow-down-to-line: "download"
    };

    // A linear scan over the table; any code point not listed is returned unchanged.
    for (auto& [wanted, drawn] : table)
        if (wanted == codePoint)
            return drawn;

    return codePoint;
}

namespace
{
    /** The outline of `codePoint` with the font's line height as 1, or an empty path when the
        typeface does not map it to exactly one glyph of its own.
    */
    juce::Path glyphOutline (const juce::Typeface::Ptr& typeface, int codePoint)
    {
        juce::Path outline;

        if (typeface == nullptr)
            return outline;

        // The code point is accepted only when shaping it yields exactly one glyph whose number
        // equals the code point itself; in every other case the empty path is returned.
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString ((juce::juce_wchar) codePoint), glyphs, offsets);

        // A code point the font lacks comes back as a fallback font's glyph, not as itself.
        if (glyphs.size() != 1 || glyphs.getFirst() != codePoint)
            return outline;

        (void) typeface->getOutlineForGlyph (codePoint, outline);
        return outline;
    }
} // namespace

void draw2 (juce::Graphics& g, int codePoint, juce::Rectangle<float> area, Style style)
{
    auto* holder = FontAwesomeProTypefaceHolder::getInstance();
    // The substituted code point is used both for the first try and for the Solid retry.
    const auto drawn = Substitution::codePointFor (codePoint);

    auto outline = glyphOutline (holder->getTypeface (style), drawn);

    // Only Light falls back. A Light request is first served by the Regular font data, and a glyph
    // missing there is tried in Solid. Solid and Regular requests that find nothing draw nothing.
    if (outline.isEmpty() && style == Style::light)
        outline = glyphOutline (holder->getTypeface (Style::solid), drawn);

    if (outline.isEmpty())
        return;

    // The outline is one line-height tall, so scaling it by the shorter side fits it to a square.
    // For a 40 by 30 area, side is 30 and the square is 30 by 30, centred on the area's centre.
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    const auto square = juce::Rectangle<float> (side, side).withCentre (area.getCentre());

    outline.applyTransform (juce::AffineTransform::scale (side));
    const auto bounds = outline.getBounds();
    // After scaling, the outline's own bounds (not its origin) are moved onto the square's centre,
    // so a glyph whose outline is offset or narrow still ends up centred.
    outline.applyTransform (juce::AffineTransform::translation (square.getCentre() - bounds.getCentre()));
    g.fillPath (outline);
}

void drawIconRotated (juce::Graphics& g, int codePoint, const juce::Rectangle<float>& area, float angleRadians)
{
    juce::Graphics::ScopedSaveState state (g);

    // Always uses the Solid typeface and draws the code point as given, without draw2's
    // substitution, outline checks or Light fallback. The font height equals the area's height.
    juce::Font font (FontAwesomeProTypefaceHolder::getInstance()->getTypeface (Style::solid));
    font.setHeight (area.getHeight());

    juce::GlyphArrangement arrangement;
    // The text is fitted into the area on at most one centred line, then rotated about the area's
    // centre as it is drawn.
    arrangement.addFittedText (font, juce::String::charToString ((juce::juce_wchar) codePoint), area.getX(), area.getY(),
                               area.getWidth(), area.getHeight(), juce::Justification::centred, 1);
    arrangement.draw (g, juce::AffineTransform::rotation (angleRadians, area.getCentreX(), area.getCentreY()));
}
} // namespace fontawesomepro
