#pragma once

#include "account/keld_client.h"

#include <JuceHeader.h>

/** The slim bar at the bottom of the main content that invites the signed-in user to join the
    mailing list, with its "Subscribe Now" button. After a click it thanks the user for a few
    seconds and then goes away.

    The owner places it (up to `maximumHeight` pixels high at the bottom of its content) while
    shouldBeShown() holds, and lays itself out again when `onLayoutNeeded` is called.
    Used on the message thread only.
*/
class MailingListSubscriptionComponent : public juce::Component, private juce::Timer
{
public:
    using Status = KeldClient::MailingListSubscriptionStatus;

    /** Builds the bar and its button and asks at once whether the client's address is on the
        list; while nobody is signed in the worker looks for a session every `signInPollMs`.
    */
    explicit MailingListSubscriptionComponent (KeldClient& client, int signInPollMs = 5000, int thankYouMs = 5000);
    ~MailingListSubscriptionComponent() override;

    /** Called when the bar should be shown or hidden. Without it the parent is laid out again. */
    std::function<void()> onLayoutNeeded;

    /** True while the address is known not to be on the list, or while the bar says thank you. */
    bool shouldBeShown() const;

    /** True for the few seconds after "Subscribe Now" was clicked. */
    bool isThanking() const { return isTimerRunning(); }

    /** The line under the title. */
    juce::String getBodyText() const;

    /** The tallest the bar is laid out. */
    static constexpr int maximumHeight = 70;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** "Subscribe Now": owns the worker and follows its answers. */
    class SubscribeToggleSwitch : public juce::Button, private Status::Listener
    {
    public:
        SubscribeToggleSwitch (KeldClient& client, MailingListSubscriptionComponent& bar, int signInPollMs);
        ~SubscribeToggleSwitch() override;

        Status::UpdateResult getState() const { return state; }
        Status& getWorker() { return worker; }

        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    private:
        void clicked() override;
        void subscriptionStatusChanged (Status::UpdateResult result) override;
        bool clientIsSignedIn() const;

        Status worker;
        KeldClient& client;
        MailingListSubscriptionComponent& bar;
        Status::UpdateResult state = Status::undetermined;

        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SubscribeToggleSwitch)
    };

    SubscribeToggleSwitch& getButton() { return button; }

private:
    void timerCallback() override;
    void startThanking();
    void requestLayout();

    const int thankYouMs;
    SubscribeToggleSwitch button;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MailingListSubscriptionComponent)
};
