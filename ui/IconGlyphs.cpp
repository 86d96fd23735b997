/*
 * Draws single icon glyphs from the embedded Solid and Regular icon fonts, and checks each glyph
 * against the font's own character map before using it. Per style, the holder singleton lazily
 * builds a typeface for drawing and a FreeType character map for membership tests. Both are made
 * from the same bytes chosen by fontDataFor, so Light uses the Regular data. draw2 substitutes the
 * code point, gets its outline through glyphOutline (map check first, then the typeface's
 * shaping), retries Light in Solid, and fits the result into a centred square. drawIconRotated
 * lays the code point out as Solid text and draws it rotated.
 */
#include "ui/IconGlyphs.h"

#include <BinaryData.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace fontawesomepro
{
JUCE_IMPLEMENT_SINGLETON (FontAwesomeProTypefaceHolder)

namespace
{
    // The typeface and the character map of a style both come from this one choice, so they always
    // describe the same font: solid gets the Solid data, while regular and light get the Regular
    // data.
    std::pair<const char*, int> fontDataFor (Style style)
    {
        // The free set has no Light face: Light glyphs come from Regular (and Solid, in draw2).
        if (style == Style::solid)
            return { BinaryData::fontawesome_solid_ttf, BinaryData::fontawesome_solid_ttfSize };

        return { BinaryData::fontawesome_regular_ttf, BinaryData::fontawesome_regular_ttfSize };
    }
} // namespace

/** The font's own character map. JUCE's typeface hides it: it answers a code point the font lacks
    with the font's empty-box glyph.
*/
class FontAwesomeProTypefaceHolder::CharacterMap
{
public:
    explicit CharacterMap (Style style)
    {
        const auto [data, size] = fontDataFor (style);

        // The face is opened only when the library has started; if the library fails to start,
        // face stays null and maps answers false for every code point. FreeType reads the embedded
        // bytes in place, and the embedded data lasts for the whole run.
        if (FT_Init_FreeType (&library) == 0)
            (void) FT_New_Memory_Face (library, reinterpret_cast<const FT_Byte*> (data), size, 0, &face);
    }

    ~CharacterMap()
    {
        // The face is released before the library that created it.
        if (face != nullptr)
            FT_Done_Face (face);

        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    // FreeType reserves glyph index 0 for the missing glyph, so a non-zero index means the font
    // maps the code point to a glyph of its own.
    bool maps (int codePoint) const { return face != nullptr && FT_Get_Char_Index (face, (FT_ULong) codePoint) != 0; }

private:
    FT_Library library = nullptr;
    FT_Face face = nullptr;
};

FontAwesomeProTypefaceHolder::FontAwesomeProTypefaceHolder() = default;

FontAwesomeProTypefaceHolder::~FontAwesomeProTypefaceHolder()
{
    clearSingletonInstance();
}

bool FontAwesomeProTypefaceHolder::mapsCodePoint (Style style, int codePoint)
{
    // Maps are indexed by the style's integer value (0, 1 or 2), which must stay within the three
    // slots of characterMaps. Each map is built on its first query and kept until the holder is
    // destroyed.
    auto& map = characterMaps[(int) style];

    if (map == nullptr)
        map = std::make_unique<CharacterMap> (style);

    return map->maps (codePoint);
}

juce::Typeface::Ptr FontAwesomeProTypefaceHolder::getTypeface (Style style)
{
    auto& typeface = typefaces[(int) style];

    // The typeface is created only while the slot is null, so a failed creation is tried again on
    // the next call.
    if (typeface == nullptr)
    {
        const auto [data, size] = fontDataFor (style);
        typeface = juce::Typeface::createSystemTypefaceFor (data, (size_t) size);
    }

    return typeface;
}

int Substitution::codePointFor (int codePoint)
{
    static const std::pair<int, int> table[] = {
        { glyph::arrowDownToLine, 0xF019 }, // arrow-down-to-line: "download"
    };

    // A linear scan over the table; a code point that is not listed, such as glyph::bars, is
    // returned unchanged.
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
    juce::Path glyphOutline (Style style, int codePoint)
    {
        auto* holder = FontAwesomeProTypefaceHolder::getInstance();
        // The typeface is fetched first: when it is null, the short-circuit below returns the
        // empty path without building the character map.
        const auto typeface = holder->getTypeface (style);
        juce::Path outline;

        // Two checks are needed. The FreeType map rejects a code point the font lacks, and the
        // shaping test below still rejects anything that does not come back as exactly one glyph
        // numbered as the code point.
        if (typeface == nullptr || !holder->mapsCodePoint (style, codePoint))
            return outline;

        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        typeface->getGlyphPositions (juce::String::charToString ((juce::juce_wchar) codePoint), glyphs, offsets);

        if (glyphs.size() != 1 || glyphs.getFirst() != codePoint)
            return outline;

        (void) typeface->getOutlineForGlyph (codePoint, outline);
        return outline;
    }
} // namespace

void draw2 (juce::Graphics& g, int codePoint, juce::Rectangle<float> area, Style style)
{
    const auto drawn = Substitution::codePointFor (codePoint);
    auto outline = glyphOutline (style, drawn);

    // Only Light retries, in Solid. Light first reads the Regular font data, so a code point that
    // Regular lacks is then looked up in the Solid map and typeface.
    if (outline.isEmpty() && style == Style::light)
        outline = glyphOutline (Style::solid, drawn);

    if (outline.isEmpty())
        return;

    // For a 40 by 30 area, side is 30. The unit-height outline is scaled by 30, and the centre of
    // its bounds is moved onto the centre of the 30 by 30 square, which is also the area's centre.
    const auto side = juce::jmin (area.getWidth(), area.getHeight());
    const auto square = juce::Rectangle<float> (side, side).withCentre (area.getCentre());

    outline.applyTransform (juce::AffineTransform::scale (side));
    const auto bounds = outline.getBounds();
    outline.applyTransform (juce::AffineTransform::translation (square.getCentre() - bounds.getCentre()));
    g.fillPath (outline);
}

void drawIconRotated (juce::Graphics& g, int codePoint, const juce::Rectangle<float>& area, float angleRadians)
{
    juce::Graphics::ScopedSaveState state (g);

    // Draws the code point as given in the Solid typeface, with none of draw2's substitution, map
    // check or Light fallback. The font height equals the area's height, and the text is fitted on
    // one centred line.
    juce::Font font (FontAwesomeProTypefaceHolder::getInstance()->getTypeface (Style::solid));
    font.setHeight (area.getHeight());

    juce::GlyphArrangement arrangement;
    arrangement.addFittedText (font, juce::String::charToString ((juce::juce_wchar) codePoint), area.getX(),
                               area.getY(), area.getWidth(), area.getHeight(), juce::Justification::centred, 1);
    // The rotation pivots on the area's centre, so the glyph turns in place.
    arrangement.draw (g, juce::AffineTransform::rotation (angleRadians, area.getCentreX(), area.getCentreY()));
}
} // namespace fontawesomepro
