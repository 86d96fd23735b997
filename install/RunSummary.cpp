/*
 * Turns a RunSummary's three lists into text: a count headline, a one-line notice, the dialog text
 * grouped by outcome, and log lines. Each product is written by lineText as its name alone, or as
 * "name: reason" when it has a reason.
 */
#include "install/RunSummary.h"

namespace downloader
{
namespace
{
    juce::String lineText (const RunSummary::Line& line)
    {
        // An empty reason gives "Loam Bass"; a reason gives "Loam Bass: not owned".
        return line.reason.isEmpty() ? line.name : line.name + ": " + line.reason;
    }
} // namespace

juce::String RunSummary::headline() const
{
    return juce::String ((int) installed.size()) + " installed, " + juce::String ((int) failed.size()) + " failed, " +
           juce::String ((int) skipped.size()) + " skipped";
}

juce::String RunSummary::notice() const
{
    auto text = juce::String ((int) installed.size()) + " installed";

    // Failed and skipped counts of zero are left out, while the installed count always shows, as
    // in "0 installed, 2 skipped".
    if (!failed.empty())
        text << ", " << (int) failed.size() << " failed";

    if (!skipped.empty())
        text << ", " << (int) skipped.size() << " skipped";

    juce::StringArray names;

    for (auto& line : failed)
        names.add (line.name);

    // Only failed products are named, so with none failed the counts stand alone.
    return names.isEmpty() ? text : text + ": " + names.joinIntoString (", ");
}

juce::String RunSummary::describe() const
{
    juce::String text = headline() + ".\n";

    const auto group = [&text] (const juce::String& heading, const std::vector<Line>& lines)
    {
        if (lines.empty())
            return;

        text << "\n" << heading << ":\n";

        for (auto& line : lines)
            text << "    " << lineText (line) << "\n";
    };

    // Failed is listed first; a group with no lines adds no heading.
    group ("Failed", failed);
    group ("Installed", installed);
    group ("Skipped", skipped);
    // Drops the last group's trailing newline, or the headline's when all three lists are empty.
    return text.trimEnd();
}

juce::StringArray RunSummary::logLines() const
{
    juce::StringArray lines { "Install all finished for '" + title + "': " + headline() };

    for (auto& line : installed)
        lines.add ("  installed: " + lineText (line));

    for (auto& line : failed)
        lines.add ("  failed: " + lineText (line));

    for (auto& line : skipped)
        lines.add ("  skipped: " + lineText (line));

    return lines;
}
} // namespace downloader
