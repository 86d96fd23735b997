#pragma once

#include <JuceHeader.h>

namespace downloader
{
/** The picture of a product that has none: a dark tile with a flask and the word "BETA". */
class BetaPlaceholder : public juce::Component
{
public:
    BetaPlaceholder() = default;

    void paint (juce::Graphics&) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BetaPlaceholder)
};
} // namespace downloader
