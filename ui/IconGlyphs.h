#pragma once

#include <JuceHeader.h>

/** Single icon glyphs drawn from the embedded icon fonts. Call on the message thread only. */
namespace fontawesomepro
{
enum class Style
{
    solid = 0,
    regular = 1,
    light = 2
};

/** The glyphs the application draws. */
namespace glyph
{
    constexpr int bars = 0xF0C9;
    constexpr int spinner = 0xF110;
    constexpr int arrowDownToLine = 0xF33D;
    constexpr int cartShopping = 0xF07A;
    constexpr int commentDots = 0xF4AD;
    constexpr int circleCheck = 0xF058;
    constexpr int flask = 0xF0C3;
} // namespace glyph

/** Fills one glyph with the current colour, fitted to the largest square centred in `area`.
    A code point that the font does not map, or that shapes to more than one glyph, draws nothing.
*/
void draw2 (juce::Graphics& g, int codePoint, juce::Rectangle<float> area, Style style);

/** Draws one solid glyph fitted to `area`, rotated by `angleRadians` about the centre of `area`. */
void drawIconRotated (juce::Graphics& g, int codePoint, const juce::Rectangle<float>& area, float angleRadians);

/** The embedded fonts are the free faces of the icon set: Solid and Regular. A glyph of a face or
    a code point that the free set lacks is drawn from what it has, by this one table.
*/
struct Substitution
{
    /** The code point actually drawn for `codePoint` (the free set has "download" where the
        full set has "arrow-down-to-line").
    */
    static int codePointFor (int codePoint);
};

/** The icon typefaces, created on first use and kept for the rest of the run. */
class FontAwesomeProTypefaceHolder : public juce::DeletedAtShutdown
{
public:
    FontAwesomeProTypefaceHolder();
    ~FontAwesomeProTypefaceHolder() override;

    /** The typeface of `style`, made from the embedded font data on first use. */
    juce::Typeface::Ptr getTypeface (Style style);

    /** True when the font of `style` has a glyph of its own for `codePoint`. */
    bool mapsCodePoint (Style style, int codePoint);

    JUCE_DECLARE_SINGLETON (FontAwesomeProTypefaceHolder, false)

private:
    class CharacterMap;

    juce::Typeface::Ptr typefaces[3];
    std::unique_ptr<CharacterMap> characterMaps[3];

    JUCE_DECLARE_NON_COPYABLE (FontAwesomeProTypefaceHolder)
};
} // namespace fontawesomepro
