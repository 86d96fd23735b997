/*
 * A Button that frames an optional owned picture component and sizes it to fill the frame. While
 * hovered, it enlarges itself slightly around its centre. It paints a placeholder label only when
 * there is no picture.
 */
#include "ui/ImageButtonWrapper.h"

namespace downloader
{
ImageButtonWrapper::ImageButtonWrapper (const juce::String& name, std::unique_ptr<juce::Component> picture,
                                        std::function<void()> clickAction)
    : juce::Button (name), content (std::move (picture))
{
    onClick = std::move (clickAction);
    setInterceptsMouseClicks (true, false);

    if (content != nullptr)
        addAndMakeVisible (*content);
}

void ImageButtonWrapper::paintButton (juce::Graphics& g, bool, bool)
{
    // With a picture the button paints nothing of its own, since the picture is sized to cover all
    // of it.
    if (content != nullptr)
        return;

    g.setColour (juce::Colour (0x1AFFFFFF));
    g.drawText ("image", getLocalBounds(), juce::Justification::centred, true);
}

void ImageButtonWrapper::resized()
{
    if (content != nullptr)
        content->setBounds (0, 0, getWidth(), getHeight());
}

void ImageButtonWrapper::mouseEnter (const juce::MouseEvent& e)
{
    juce::Button::mouseEnter (e);
    // The base handler runs first so the button keeps its hover state. The pivot uses integer
    // halves: a 101-pixel width pivots at x 50.
    setTransform (juce::AffineTransform::scale (1.02f, 1.02f, (float) (getWidth() / 2), (float) (getHeight() / 2)));
}

void ImageButtonWrapper::mouseExit (const juce::MouseEvent& e)
{
    juce::Button::mouseExit (e);
    setTransform ({});
}
} // namespace downloader
