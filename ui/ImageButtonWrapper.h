#pragma once

#include <JuceHeader.h>

namespace downloader
{
/** The clickable frame around a product picture. It grows by 2 per cent around its centre while
    the pointer is over it, and shows a faint "image" when it frames nothing.

    Takes clicks itself, never lets its picture take them. Message thread only.
*/
class ImageButtonWrapper : public juce::Button
{
public:
    /** Frames `picture` (may be null; the frame owns it) and runs `clickAction` on a click. */
    ImageButtonWrapper (const juce::String& name, std::unique_ptr<juce::Component> picture,
                        std::function<void()> clickAction);

    /** The framed picture, or null. */
    juce::Component* getContent() const noexcept { return content.get(); }

    void paintButton (juce::Graphics&, bool isMouseOverButton, bool isButtonDown) override;
    void resized() override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;

private:
    std::unique_ptr<juce::Component> content;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ImageButtonWrapper)
};
} // namespace downloader
