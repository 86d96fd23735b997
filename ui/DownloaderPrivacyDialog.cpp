/*
 * Lays out, paints and wires the analytics consent panel. resized splits the panel into a title
 * area, a body area and a bottom button row, and paint draws the fixed title and body text into
 * those areas, so painting relies on resized having run. Accept records the high choice and
 * Decline records notSet (the same as no choice). Each then calls the creator's dismiss callback.
 * Privacy Policy opens the site's policy page through UserInteraction.
 */
#include "ui/DownloaderPrivacyDialog.h"

#include "core/DownloaderConfiguration.h"
#include "ui/DownloaderLookAndFeel.h"

DownloaderPrivacyDialog::DownloaderPrivacyDialog (downloader::UserInteraction& userToAsk, std::function<void()> dismiss)
    : onDismiss (std::move (dismiss)), user (userToAsk)
{
    for (auto* button : { &privacyButton, &acceptButton, &declineButton })
    {
        // Each button's component ID is its own name, so it can be found by ID as "Accept",
        // "Decline" or "Privacy Policy".
        button->setComponentID (button->getName());
        addAndMakeVisible (button);
    }

    acceptButton.setColour (juce::TextButton::buttonColourId, palette::accent);

    acceptButton.onClick = [this]
    {
        // The choice is written before onDismiss runs, because the callback may delete the panel
        // and with it this lambda.
        setAnalyticsChoice (AnalyticsChoice::high);

        if (onDismiss != nullptr)
            onDismiss(); // may delete this panel: nothing of it is touched afterwards
    };

    declineButton.onClick = [this]
    {
        setAnalyticsChoice (AnalyticsChoice::notSet);

        if (onDismiss != nullptr)
            onDismiss();
    };

    // The result of openUrl is ignored: if the page cannot be opened, nothing further is shown.
    privacyButton.onClick = [this] { (void) user.openUrl (getPrivacyPolicyUrl()); };
}

DownloaderPrivacyDialog::~DownloaderPrivacyDialog() = default;

juce::URL DownloaderPrivacyDialog::getPrivacyPolicyUrl()
{
    // The site address comes from the shared Configuration object, which SharedResourcePointer
    // creates if no other holder keeps one alive.
    return juce::URL (juce::SharedResourcePointer<downloader::Configuration>()->getSiteUrl() + "/privacy-policy/");
}

void DownloaderPrivacyDialog::resized()
{
    // Example for a 600 by 400 panel: the margin leaves 520 by 320, the title takes 40 rows, the
    // gap 20 and the buttons 30, so the body gets 230 rows.
    auto area = getLocalBounds().reduced (40);
    titleArea = area.removeFromTop (40);
    area.removeFromTop (20);

    auto bottomRow = area.removeFromBottom (30);
    bodyArea = area;

    acceptButton.setBounds (bottomRow.removeFromRight (120));
    bottomRow.removeFromRight (10);
    declineButton.setBounds (bottomRow.removeFromRight (120));
    privacyButton.setBounds (bottomRow.removeFromLeft (150));
}

void DownloaderPrivacyDialog::paint (juce::Graphics& g)
{
    // Inset by one pixel so the 2-pixel outline is not clipped at the component's edge.
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (juce::Colour (0xFF171717));
    g.fillRoundedRectangle (r, 10.0f);
    g.setColour (juce::Colours::darkgrey);
    g.drawRoundedRectangle (r, 10.0f, 2.0f);

    juce::AttributedString title;
    title.append (titleText, juce::Font (30.0f, juce::Font::bold), juce::Colours::white);
    title.setJustification (juce::Justification::topLeft);
    title.setWordWrap (juce::AttributedString::byWord);
    title.draw (g, titleArea.toFloat());

    juce::AttributedString body;
    body.append (bodyText, juce::Font (17.0f), juce::Colours::lightgrey);
    body.setJustification (juce::Justification::topLeft);
    body.setWordWrap (juce::AttributedString::byWord);
    body.draw (g, bodyArea.toFloat());
}
