#include "app/WindowPlacement.h"

namespace
{
// The room for the content: the title bar's allowance is kept above it, and as much again
// below, since a window manager may put its frame, not the content, where it was asked to.
juce::Rectangle<int> roomFor (juce::Rectangle<int> workArea)
{
    const auto allowance = juce::jmin (WindowPlacement::titleBarAllowance, workArea.getHeight() / 4);
    return workArea.withTrimmedTop (allowance).withTrimmedBottom (allowance);
}
} // namespace

juce::Rectangle<int> WindowPlacement::initialBounds (juce::Rectangle<int> workArea)
{
    const auto room = roomFor (workArea);
    return room.withSizeKeepingCentre (juce::jmin (preferredWidth, room.getWidth()),
                                       juce::jmin (preferredHeight, room.getHeight()));
}

juce::Point<int> WindowPlacement::minimumSize (juce::Rectangle<int> workArea)
{
    const auto room = roomFor (workArea);
    return { juce::jmin (minimumWidth, room.getWidth()), juce::jmin (minimumHeight, room.getHeight()) };
}

bool WindowPlacement::isRestorable (const juce::String& state, const juce::Array<juce::Rectangle<int>>& workAreas)
{
    juce::StringArray tokens;
    tokens.addTokens (state, false);
    tokens.removeEmptyStrings();

    const int first = tokens[0] == "fs" ? 1 : 0;
    const int count = tokens.size() - first;

    // "x y w h", optionally followed by "frame top left bottom right".
    if (count != 4 && !(count == 9 && tokens[first + 4] == "frame"))
        return false;

    for (int i = first; i < tokens.size(); ++i)
        if (i != first + 4 && !(tokens[i].containsOnly ("-0123456789") && tokens[i].length() <= 6))
            return false;

    const juce::Rectangle<int> bounds (tokens[first].getIntValue(), tokens[first + 1].getIntValue(),
                                       tokens[first + 2].getIntValue(), tokens[first + 3].getIntValue());
    const int frameTop = count == 9 ? tokens[first + 5].getIntValue() : 0;

    if (bounds.getWidth() < 200 || bounds.getHeight() < 200 || bounds.getWidth() > 16384 ||
        bounds.getHeight() > 16384 || frameTop < 0 || frameTop > 200)
        return false;

    // The title bar's strip must be on a screen: a window whose top is off every display could
    // not be moved back by the person.
    const auto titleStrip =
        juce::Rectangle<int> (bounds.getX(), bounds.getY() - frameTop, bounds.getWidth(), juce::jmax (frameTop, 20));

    for (auto& area : workAreas)
    {
        const auto visible = area.getIntersection (titleStrip);

        if (visible.getHeight() == titleStrip.getHeight() && visible.getWidth() >= juce::jmin (200, bounds.getWidth()))
            return true;
    }

    return false;
}
