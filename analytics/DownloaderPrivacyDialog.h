#pragma once

#include <JuceHeader.h>

/** The panel that asks for the user's consent to usage analytics, and the consent itself: a
    small file in the account folder.

    The file is the only store of the choice: it is read whole at every call and replaced whole
    at every change, so the static functions may be called from any thread. The panel is used on
    the message thread only.
*/
class DownloaderPrivacyDialog : public juce::Component
{
public:
    enum class AnalyticsChoice
    {
        notSet = 0,
        essential = 1,
        high = 3
    };

    /** The recorded choice; a missing, unreadable or unexpected file counts as notSet. */
    static AnalyticsChoice getAnalyticsChoice();

    /** Records `choice`: notSet deletes the file. Failures are silent; the next read decides. */
    static void setAnalyticsChoice (AnalyticsChoice choice);

    /** The choice file. */
    static juce::File getChoiceFile();

    //==============================================================================
    /** `onDismiss` is called after "Accept" or "Decline" has been handled; it may destroy the
        panel. The creator places the panel.
    */
    explicit DownloaderPrivacyDialog (std::function<void()> onDismiss);
    ~DownloaderPrivacyDialog() override;

    /** Opens the privacy-policy page; by default in the system's browser. */
    std::function<void (const juce::URL&)> openPage = [] (const juce::URL& page) { page.launchInDefaultBrowser(); };

    /** The address "Privacy Policy" opens: the vendor web site's "/privacy-policy/". */
    static juce::URL getPrivacyPolicyUrl();

    juce::Rectangle<int> getTitleArea() const { return titleArea; }
    juce::Rectangle<int> getBodyArea() const { return bodyArea; }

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderPrivacyDialog)
};
