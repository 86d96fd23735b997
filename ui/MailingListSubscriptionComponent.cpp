/*
 * Runs the mailing-list bar: the button owns the worker that asks about and changes the
 * subscription, and it mirrors each answer in its state. The bar reads that state for
 * shouldBeShown() and uses its timer as the thank-you period, so every change that could show or
 * hide the bar goes through requestLayout(). A click updates the state at once, before any answer
 * arrives, and sends a request only while the client has both an email and a cookie.
 */
#include "ui/MailingListSubscriptionComponent.h"

#include "core/DownloaderAnalytics.h"
#include "ui/DownloaderLookAndFeel.h"

MailingListSubscriptionComponent::SubscribeToggleSwitch::SubscribeToggleSwitch (KeldClient& keldClient,
                                                                                MailingListSubscriptionComponent& owner,
                                                                                int signInPollMs)
    : juce::Button ("subscription button"), worker (keldClient, signInPollMs), client (keldClient), bar (owner)
{
    setButtonText ("Subscribe Now");
    worker.addListener (this);
}

MailingListSubscriptionComponent::SubscribeToggleSwitch::~SubscribeToggleSwitch()
{
    // The worker is a member and outlives this body, so the listener is removed before it is
    // destroyed.
    worker.removeListener (this);
}

bool MailingListSubscriptionComponent::SubscribeToggleSwitch::clientIsSignedIn() const
{
    // Signed in means both the email and the session cookie are present; either one alone is not
    // enough to send a request.
    return client.getEmail().isNotEmpty() && client.getCookie().isNotEmpty();
}

void MailingListSubscriptionComponent::SubscribeToggleSwitch::clicked()
{
    switch (state)
    {
        case Status::notSubscribed:
            // The state is set before any answer, so shouldBeShown() changes at once; a later
            // answer from the worker replaces it.
            state = Status::subscribed;
            setVisible (false); // for the rest of the run
            bar.startThanking();
            // Logged even when nobody is signed in and no request is sent.
            DownloaderAnalytics::logEvent ("subscribed_to_list", "");

            if (clientIsSignedIn())
                worker.start (Status::subscribeRequest);

            repaint();
            break;

        case Status::subscribed:
            state = Status::notSubscribed;

            if (clientIsSignedIn())
                worker.start (Status::unsubscribeRequest);

            repaint();
            break;

        // Clicks are ignored until the first answer has settled the state.
        case Status::undetermined:
            break;
    }
}

void MailingListSubscriptionComponent::SubscribeToggleSwitch::subscriptionStatusChanged (Status::UpdateResult result)
{
    // Whatever the worker reports replaces the state, and since shouldBeShown() depends on it, the
    // owner is asked to lay out again.
    state = result;
    bar.requestLayout();
    repaint();
}

void MailingListSubscriptionComponent::SubscribeToggleSwitch::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    g.setColour (highlighted ? juce::Colours::white : palette::accent.withRotatedHue (0.5f));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (15.0f));
    g.drawText ("Subscribe Now", getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
MailingListSubscriptionComponent::MailingListSubscriptionComponent (KeldClient& client, int signInPollMs, int thankYou)
    : thankYouMs (thankYou), button (client, *this, signInPollMs)
{
    addAndMakeVisible (button);

    // The button is constructed before this body runs, since it is a member initialised in the
    // list above.
    auto& worker = button.getWorker();
    // The first status query is started whether or not anyone is signed in.
    worker.start (Status::statusQuery);

    if (client.getEmail().isNotEmpty() && client.getCookie().isNotEmpty())
        worker.start (Status::statusQuery); // no effect while the first query runs
    else
        worker.waitForSignIn();
}

MailingListSubscriptionComponent::~MailingListSubscriptionComponent() = default;

bool MailingListSubscriptionComponent::shouldBeShown() const
{
    // While the thank-you timer runs, the bar stays visible even though the state is already
    // subscribed.
    return button.getState() == Status::notSubscribed || isThanking();
}

juce::String MailingListSubscriptionComponent::getBodyText() const
{
    return isThanking() ? "Thank you! You are now subscribed."
                        : "Get your monthly-ish email with interviews, offers, news and free samples";
}

void MailingListSubscriptionComponent::startThanking()
{
    repaint();
    // The running timer is what isThanking() reports, so the body text switches from this point.
    startTimer (thankYouMs);
}

void MailingListSubscriptionComponent::timerCallback()
{
    // Stopped on its first tick, so the thank-you period runs only once; the layout request then
    // lets the owner hide the bar.
    stopTimer();
    requestLayout();
    repaint();
}

void MailingListSubscriptionComponent::requestLayout()
{
    if (onLayoutNeeded != nullptr)
        onLayoutNeeded();
    else if (auto* parent = getParentComponent())
        parent->resized();
}

void MailingListSubscriptionComponent::paint (juce::Graphics& g)
{
    const auto w = getWidth();
    const auto h = getHeight();
    const auto textWidth = juce::jmax (0, w - 40);
    // The height less 4 pixels above and below is split in two: at h = 70, half = 31, so the title
    // fills y 4 to 35 and the body y 35 to 66.
    const auto half = (h - 8) / 2;

    g.fillAll (juce::Colour (0xFF141414));

    g.setColour (palette::accent.withRotatedHue (0.5f));
    g.setFont (juce::Font (19.0f, juce::Font::bold));
    g.drawText ("Tarvex Download Subscription", juce::Rectangle<int> (20, 4, textWidth, half),
                juce::Justification::centredLeft, true);

    g.setColour (juce::Colours::white);
    g.setFont (juce::Font (17.0f));
    g.drawText (getBodyText(), juce::Rectangle<int> (20, 4 + half, textWidth, (h - 8) - half),
                juce::Justification::centredLeft, true);
}

void MailingListSubscriptionComponent::resized()
{
    const auto w = getWidth();
    const auto m = juce::jmin (w, 200);
    // The 170 by 30 button is centred in the rightmost min(w, 200) pixels: at w = 800 and h = 70,
    // x = 600 + 15 = 615 and y = 20.
    button.setBounds (w - m + (m - 170) / 2, (getHeight() - 30) / 2, 170, 30);
}
