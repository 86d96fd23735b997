#pragma once

#include "core/AnalyticsConsent.h"
#include "core/UserInteraction.h"

#include <JuceHeader.h>

/** The panel that asks for the user's consent to usage analytics. The consent itself is kept by
    AnalyticsConsent; the static functions here read and write it, from any thread. The panel is
    used on the message thread only.
*/
class DownloaderPrivacyDialog : public juce::Component
{
public:
    using AnalyticsChoice = AnalyticsConsent::Choice;

    /** The recorded choice; a missing, unreadable or unexpected file counts as notSet. */
    static AnalyticsChoice getAnalyticsChoice() { return AnalyticsConsent::get(); }

    /** Records `choice`: notSet deletes the file. */
    static void setAnalyticsChoice (AnalyticsChoice choice) { AnalyticsConsent::set (choice); }

    /** The choice file. */
    static juce::File getChoiceFile() { return AnalyticsConsent::getFile(); }

    //==============================================================================
    /** `onDismiss` is called after "Accept" or "Decline" has been handled; it may destroy the
        panel. The creator places the panel.
    */
    DownloaderPrivacyDialog (downloader::UserInteraction& user, std::function<void()> onDismiss);
    ~DownloaderPrivacyDialog() override;

    /** The address "Privacy Policy" opens: the vendor web site's "/privacy-policy/". */
    static juce::URL getPrivacyPolicyUrl();

    juce::Rectangle<int> getTitleArea() const { return titleArea; }
    juce::Rectangle<int> getBodyArea() const { return bodyArea; }

    juce::TextButton& getAcceptButton() { return acceptButton; }
    juce::TextButton& getDeclineButton() { return declineButton; }

    static constexpr const char* titleText = "Help us improve your products";
    static constexpr const char* bodyText =
        "Send optional anonymous data, such as which plugins are most used, to help us improve our products. \n\n"
        "It will not be used for any kind of targeted advertising. \n\n"
        "If you decline essential information for the maintenance and operation of the products will still be sent. ";

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::TextButton privacyButton { "Privacy Policy" };
    juce::TextButton acceptButton { "Accept" };
    juce::TextButton declineButton { "Decline" };
    juce::Rectangle<int> titleArea, bodyArea;
    std::function<void()> onDismiss;
    downloader::UserInteraction& user;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderPrivacyDialog)
};
