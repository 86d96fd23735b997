#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace downloader
{
/** What one run of "Install all" did, told once every product it queued has ended: which were
    installed, which failed and why, and which it left and why. It holds names and ids, not items,
    so it outlives the product list it came from.
*/
class RunSummary
{
public:
    struct Line
    {
        juce::String id, name;
        juce::String reason; /**< why it failed or was left; empty for an installed product */
    };

    /** What was installed: the section's name. */
    juce::String title;

    std::vector<Line> installed, failed, skipped;

    /** "2 installed, 1 failed, 3 skipped". */
    juce::String headline() const;

    /** The run in one short line for a notice: "2 installed, 1 failed: Loam Bass" (counts of
        none left out, except the installed, and the failed products named).
    */
    juce::String notice() const;

    /** The summary as the dialog shows it: the headline, then each group with a line for each
        product and its reason.
    */
    juce::String describe() const;

    /** The summary as the log records it: "Install all finished for 'Instruments': ..." and a
        line for each product.
    */
    juce::StringArray logLines() const;
};
} // namespace downloader
