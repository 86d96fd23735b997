#include "TestUtils.h"
#include "app/WindowPlacement.h"

using Rect = juce::Rectangle<int>;

TEST (WindowPlacement, OpensInsideTheWorkAreaWithItsTitleBarOnTheScreen)
{
    struct Case
    {
        Rect workArea, expected;
    };

    const Case cases[] = {
        // Room enough: 1000 x 900, centred below the title bar's room.
        { { 0, 0, 1280, 1024 }, { 140, 62, 1000, 900 } },
        // A laptop screen with a panel at the top: as tall as the work area lets it be.
        { { 0, 27, 1366, 741 }, { 183, 67, 1000, 661 } },
        // A second display to the right, with negative coordinates above.
        { { 1920, -200, 1366, 768 }, { 2103, -160, 1000, 688 } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.workArea.toString());
        const auto bounds = WindowPlacement::initialBounds (c.workArea);
        EXPECT_EQ (bounds, c.expected);
        EXPECT_TRUE (c.workArea.contains (bounds));
        EXPECT_GE (bounds.getY() - c.workArea.getY(), WindowPlacement::titleBarAllowance);
        // A frame put where the content was asked for still fits: the room it takes is kept below.
        EXPECT_LE (bounds.getBottom() + WindowPlacement::titleBarAllowance, c.workArea.getBottom());
    }

    EXPECT_EQ (WindowPlacement::minimumSize ({ 0, 0, 1366, 768 }), juce::Point<int> (1000, 688));
    EXPECT_EQ (WindowPlacement::minimumSize ({ 0, 0, 1920, 1080 }), juce::Point<int> (1000, 690));
    EXPECT_EQ (WindowPlacement::minimumSize ({ 0, 0, 800, 600 }), juce::Point<int> (800, 520));
}

TEST (WindowPlacement, RestoresOnlyAStateThatAConnectedDisplayShows)
{
    const juce::Array<Rect> screens { Rect (0, 27, 1366, 741), Rect (1366, 0, 1920, 1080) };

    struct Case
    {
        const char* state;
        bool restorable;
    };

    const Case cases[] = {
        { "183 67 1000 701", true },
        { "fs 183 67 1000 701", true },
        { "1500 100 1200 900 frame 30 1 1 1", true }, // on the second display
        { "183 67 1000 701 frame 30 1 1 1", true },
        { "183 40 1000 701 frame 30 1 1 1", false }, // its title bar under the panel
        { "183 -66 1000 900", false },               // the fault seen: title bar above the screen
        { "5000 100 1000 900", false },              // on a display no longer connected
        { "183 67 10 10", false },                   // absurdly small
        { "183 67 99999999 701", false },            // absurdly large
        { "183 67 1000", false },                    // cut short
        { "a b c d", false },
        { "", false },
        { "fs", false },
        { "183 67 1000 701 frame", false },
        { "183 67 1000 701 extra 1 2 3 4", false },
    };

    for (auto& c : cases)
        EXPECT_EQ (WindowPlacement::isRestorable (c.state, screens), c.restorable) << c.state;
}
