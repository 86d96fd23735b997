/*
 * Checks the look and feel and the icon drawing by painting into offscreen ARGB images and reading
 * the pixels back. Icons are drawn white on a transparent canvas and judged by the bounding box of
 * their mostly opaque pixels. Alert boxes and buttons are painted straight through the
 * look-and-feel methods and sampled at chosen points. The last test draws the logo, the icons and
 * an alert into one picture, checks two of its colours, and writes it out as a PNG when an
 * environment variable names a folder.
 */
#include "ui/DownloaderLookAndFeel.h"
#include "ui/IconGlyphs.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

namespace
{
// The true argument clears the image to transparent, so only drawn pixels carry alpha, which
// paintedBounds relies on.
juce::Image canvas (int w, int h)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    return image;
}

// Returns the smallest rectangle holding every pixel with alpha above 0x80, so faint antialiased
// edges do not widen it; it is empty when nothing is that opaque. For example, pixels lit only at
// (3,4) and (5,9) give the rectangle (3,4,3,6).
juce::Rectangle<int> paintedBounds (const juce::Image& image)
{
    juce::Rectangle<int> bounds;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > 0x80)
                bounds = bounds.isEmpty() ? juce::Rectangle<int> (x, y, 1, 1)
                                          : bounds.getUnion (juce::Rectangle<int> (x, y, 1, 1));

    return bounds;
}

// Paints one glyph in white into a fresh w by h canvas and returns its opaque bounds; the default
// 120 by 60 canvas leaves room to see where a non-square area places the icon.
juce::Rectangle<int> drawIcon (int codePoint, juce::Rectangle<float> area, fontawesomepro::Style style, int w = 120,
                               int h = 60)
{
    auto image = canvas (w, h);
    juce::Graphics g (image);
    g.setColour (juce::Colours::white);
    fontawesomepro::draw2 (g, codePoint, area, style);
    return paintedBounds (image);
}
} // namespace

// Each code point and style pair listed must leave some opaque pixels; on failure the code point
// is printed in hex.
TEST (Icons, EveryGlyphTheApplicationDrawsHasAnOutline)
{
    using S = fontawesomepro::Style;
    namespace gl = fontawesomepro::glyph;

    const std::pair<int, S> used[] = {
        { gl::bars, S::solid },         { gl::spinner, S::solid },     { gl::arrowDownToLine, S::light },
        { gl::cartShopping, S::light }, { gl::commentDots, S::solid }, { gl::circleCheck, S::solid },
        { gl::flask, S::solid },        { gl::flask, S::light }
    };

    for (auto [codePoint, style] : used)
        EXPECT_FALSE (drawIcon (codePoint, { 0, 0, 60, 60 }, style).isEmpty()) << std::hex << codePoint;
}

// Code points with no glyph, in any of the three styles, must leave the canvas fully transparent.
TEST (Icons, MissingGlyphsDrawNothing)
{
    for (int codePoint : { 0xE000, 0x4E00, 0x10FFFD })
        for (auto style :
             { fontawesomepro::Style::solid, fontawesomepro::Style::regular, fontawesomepro::Style::light })
            EXPECT_TRUE (drawIcon (codePoint, { 0, 0, 60, 60 }, style).isEmpty()) << std::hex << codePoint;
}

// In a 120 by 60 area the icon is held to the 60-pixel side and centred on (60,30) within two
// pixels; the floor of 40 on its height catches an icon shrunk far below that side. The 40 by 60
// case repeats this with the width as the shorter side.
TEST (Icons, ANonSquareAreaGetsTheIconAtTheShorterSideCentred)
{
    const auto bounds = drawIcon (fontawesomepro::glyph::circleCheck, { 0, 0, 120, 60 }, fontawesomepro::Style::solid);

    EXPECT_LE (bounds.getWidth(), 61);
    EXPECT_LE (bounds.getHeight(), 61);
    EXPECT_GE (bounds.getHeight(), 40);
    EXPECT_NEAR (bounds.getCentreX(), 60, 2);
    EXPECT_NEAR (bounds.getCentreY(), 30, 2);

    const auto tall =
        drawIcon (fontawesomepro::glyph::circleCheck, { 0, 0, 40, 60 }, fontawesomepro::Style::solid, 40, 60);
    EXPECT_LE (tall.getWidth(), 41);
    EXPECT_NEAR (tall.getCentreY(), 30, 2);
}

// The spinner rotated by 0.7 inside a 32-pixel square at (16,16) must stay within that square
// grown by 8 on each side, so drawing it about the wrong centre would push pixels out.
TEST (Icons, RotatedSpinnerStaysInsideItsArea)
{
    auto image = canvas (64, 64);
    {
        juce::Graphics g (image);
        g.setColour (juce::Colours::white);
        fontawesomepro::drawIconRotated (g, fontawesomepro::glyph::spinner, { 16, 16, 32, 32 }, 0.7f);
    }
    const auto bounds = paintedBounds (image);
    EXPECT_FALSE (bounds.isEmpty());
    EXPECT_TRUE (juce::Rectangle<int> (8, 8, 48, 48).contains (bounds));
}

// Warning alerts get the accent band; info and question alerts get the complementary one. The band
// spans at least rows 2 to 17 across the full width, row 22 is already below it, and under it a
// dark vertical gradient runs to the bottom.
TEST (LookAndFeel, AlertBoxesHaveAnOrangeAlertOrBlueNoticeBand)
{
    DownloaderLookAndFeel lookAndFeel;

    struct Case
    {
        juce::MessageBoxIconType icon;
        juce::Colour band;
    };

    for (auto c : { Case { juce::MessageBoxIconType::WarningIcon, palette::accent },
                    Case { juce::MessageBoxIconType::InfoIcon, palette::complementary },
                    Case { juce::MessageBoxIconType::QuestionIcon, palette::complementary } })
    {
        juce::AlertWindow alert ("Own title", "A message for the user", c.icon);
        alert.setLookAndFeel (&lookAndFeel);
        alert.setSize (300, 120);

        auto image = canvas (300, 120);
        {
            juce::Graphics g (image);
            juce::TextLayout layout;
            lookAndFeel.drawAlertBox (g, alert, {}, layout);
        }

        EXPECT_EQ (image.getPixelAt (2, 2), c.band);
        EXPECT_EQ (image.getPixelAt (297, 17), c.band);
        EXPECT_NE (image.getPixelAt (2, 22), c.band);
        // Top of the gradient below the band is near 0xFF333333, the bottom near 0xFF1A1A1A.
        EXPECT_NEAR (image.getPixelAt (2, 21).getRed(), 0x31, 3);
        EXPECT_NEAR (image.getPixelAt (2, 119).getRed(), 0x1A, 2);
        // The look and feel is detached before the local object is destroyed, so the window is
        // never left pointing at it.
        alert.setLookAndFeel (nullptr);
    }
}

// With red as the button colour, an enabled button paints fully opaque both at its centre and at
// the corner pixel (1,1), which shows the corners are not rounded; when disabled, the centre alpha
// falls to about half.
TEST (LookAndFeel, ButtonsAreFlatAndHalfTransparentWhenDisabled)
{
    DownloaderLookAndFeel lookAndFeel;
    juce::TextButton button ("b");
    button.setSize (40, 20);

    auto paintAlpha = [&] (bool enabled)
    {
        button.setEnabled (enabled);
        auto image = canvas (40, 20);
        juce::Graphics g (image);
        lookAndFeel.drawButtonBackground (g, button, juce::Colours::red, false, false);
        return std::make_pair (image.getPixelAt (20, 10).getAlpha(), image.getPixelAt (1, 1).getAlpha());
    };

    const auto enabled = paintAlpha (true);
    const auto disabled = paintAlpha (false);
    EXPECT_EQ (enabled.first, 255);
    EXPECT_EQ (enabled.second, 255); // square corners
    EXPECT_NEAR (disabled.first, 128, 1);
}

// The text editor and popup menu share one background grey, and the menu highlight is a lighter
// grey; the complementary palette colour is the accent with its hue turned half way round.
TEST (LookAndFeel, SetsItsThreeColours)
{
    DownloaderLookAndFeel lookAndFeel;
    EXPECT_EQ (lookAndFeel.findColour (juce::TextEditor::backgroundColourId), juce::Colour (0xFF333333));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::backgroundColourId), juce::Colour (0xFF333333));
    EXPECT_EQ (lookAndFeel.findColour (juce::PopupMenu::highlightedBackgroundColourId), juce::Colour (0xFF4C4C4C));
    EXPECT_EQ (palette::accent.withRotatedHue (0.5f), palette::complementary);
}

TEST (LookAndFeel, ShowcaseOfLogoIconsAndAlertBox)
{
    // Draws what the screens draw with the look and feel, and checks its colours; with
    // TARVEX_SNAPSHOT_DIR set, the picture is saved there for a person to look at.
    DownloaderLookAndFeel lookAndFeel;
    auto image = canvas (640, 360);
    {
        juce::Graphics g (image);
        g.fillAll (palette::windowBackground);

        // The logo is parsed from the embedded binary data; a null drawable means it could not be
        // read.
        auto logo = juce::Drawable::createFromImageData (BinaryData::tarvexlogo2_svg, BinaryData::tarvexlogo2_svgSize);
        ASSERT_NE (logo, nullptr);
        logo->drawWithin (g, { 20, 20, 400, 58 }, juce::RectanglePlacement::xLeft, 1.0f);

        namespace gl = fontawesomepro::glyph;
        using S = fontawesomepro::Style;
        const std::pair<int, S> icons[] = { { gl::bars, S::solid },         { gl::arrowDownToLine, S::light },
                                            { gl::cartShopping, S::light }, { gl::commentDots, S::solid },
                                            { gl::circleCheck, S::solid },  { gl::flask, S::light } };
        float x = 20.0f;

        // The icons are laid out in a row 56 pixels apart, the check circle in the install green
        // and the rest in the accent; the rotated spinner takes the next slot after the last of
        // them.
        for (auto [codePoint, style] : icons)
        {
            g.setColour (codePoint == gl::circleCheck ? palette::installGreen : palette::accent);
            fontawesomepro::draw2 (g, codePoint, { x, 100.0f, 40.0f, 40.0f }, style);
            x += 56.0f;
        }

        g.setColour (juce::Colours::white);
        fontawesomepro::drawIconRotated (g, gl::spinner, { x, 100.0f, 40.0f, 40.0f }, 0.5f);

        juce::AlertWindow alert ("Error", "Your session has expired. Please sign in again.",
                                 juce::MessageBoxIconType::WarningIcon);
        alert.setLookAndFeel (&lookAndFeel);
        alert.addButton ("OK", 1);
        alert.setSize (360, 150);
        // The saved state undoes the origin shift and the clip once the alert has painted, so the
        // alert lands at (140,180) within its own 360 by 150 bounds.
        juce::Graphics::ScopedSaveState state (g);
        g.setOrigin (140, 180);
        g.reduceClipRegion (alert.getLocalBounds());
        alert.paintEntireComponent (g, false);
        alert.setLookAndFeel (nullptr);
    }

    // (150,185) is 10 pixels across and 5 down inside the alert, within its band; (1,1) lies
    // outside everything drawn except the fill.
    EXPECT_EQ (image.getPixelAt (150, 185), palette::accent); // the alert's band
    EXPECT_EQ (image.getPixelAt (1, 1), palette::windowBackground);

    if (const auto folder = juce::SystemStats::getEnvironmentVariable ("TARVEX_SNAPSHOT_DIR", {}); folder.isNotEmpty())
    {
        juce::FileOutputStream out (juce::File (folder).getChildFile ("look-and-feel.png"));
        // Moving to the start and truncating drops any earlier content, because a FileOutputStream
        // opened on an existing file writes at its end.
        out.setPosition (0);
        out.truncate();
        juce::PNGImageFormat().writeImageToStream (image, out);
    }
}
