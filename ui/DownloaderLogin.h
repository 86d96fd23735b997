#pragma once

#include "account/BrowserLogin.h"
#include "core/DownloaderConfiguration.h"
#include "core/UserInteraction.h"
#include "ui/Spinner.h"

#include <JuceHeader.h>

/** The screen shown while nobody is signed in: sign-in with the web browser (the default face)
    or with e-mail address and password.

    It does not talk to the session client: it hands what it collects to `onLogin` and
    `onBrowserLoginComplete`, which the owner installs. Used on the message thread only.
*/
class DownloaderLogin : public juce::Component, public juce::Timer, private BrowserLogin::Listener
{
public:
    enum LoginState
    {
        browserSignIn = 0,
        waitingForBrowser = 1,
        browserFailed = 2,
        manualSignIn = 3
    };

    enum MessageStyle
    {
        error = 0, /**< red; a screen built with an error message opens on the form */
        notice = 1 /**< accent orange */
    };

    /** `arguments` is the command line the screen reads "--url=", "--site=" and
        "--no-browser-login" from.
    */
    DownloaderLogin (downloader::UserInteraction& user, juce::String email, juce::String password, juce::String message,
                     MessageStyle style,
                     downloader::Configuration::ArgumentSource arguments = downloader::Configuration::processArguments);

    /** Unregisters from the browser login and stops it. */
    ~DownloaderLogin() override;

    /** Called with the trimmed e-mail address and password when the form is submitted. */
    std::function<void (const juce::String& email, const juce::String& password)> onLogin;

    /** Called with the session cookie and e-mail address when a browser login succeeded. */
    std::function<void (const juce::String& cookie, const juce::String& email)> onBrowserLoginComplete;

    /** Switches the face: which controls show and what the main button does. */
    void setLoginState (LoginState newState);
    LoginState getLoginState() const { return loginState; }

    /** Clears the message, shows the waiting face and starts a browser login. */
    void startBrowserLogin();

    /** The browser-login worker; notify() it when the browser comes back to the application. */
    BrowserLogin& getBrowserLogin() { return browserLogin; }

    juce::String getMessage() const { return message; }
    MessageStyle getMessageStyle() const { return messageStyle; }

    /** The band the message is drawn in: the screen's width, 20 high, its top 30 pixels above
        the current face's reference control.
    */
    juce::Rectangle<int> getMessageArea() const;

    /** The bottom 80 pixels (all of the screen when it is lower), holding the help text. */
    juce::Rectangle<int> getFooterArea() const;

    float getLogoAlpha() const { return logoAlpha; }

    /** Gives the keyboard focus to the field a person types into next: the e-mail field, the
        password field when the address is known, the main button on the browser faces. Runs
        whenever the face changes and when the screen starts to show.
    */
    void focusFirstField();

    void paint (juce::Graphics&) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** One step of the logo fade-in, every 30 ms from construction until it is opaque. */
    void timerCallback() override;

    //==============================================================================
    /** The main button: accent orange, black text. */
    class ActionButton : public juce::TextButton
    {
    public:
        ActionButton();
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** The secondary button: the accent's complementary blue, black text. */
    class SecondaryButton : public juce::TextButton
    {
    public:
        explicit SecondaryButton (const juce::String& text);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    };

    /** A text link without background. */
    class LinkButton : public juce::Button
    {
    public:
        LinkButton (const juce::String& text, juce::Justification justification);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        juce::Colour getTextColour() const;

    private:
        const juce::String text;
        const juce::Justification justification;
    };

    /** The address of the login page, shown to copy when no browser could open it. */
    juce::TextEditor& getLoginAddressField() { return loginAddressField; }

private:
    void browserLoginCompleted (bool success) override;

    /** Says whether the login page opened; without a browser, shows its address to copy. */
    void loginPageOpened (bool opened, const juce::String& page) override;

    void mainButtonClicked();
    void editorTextChanged();
    void editorReturnPressed();
    juce::Component& referenceControl();
    const juce::Component& referenceControl() const;
    juce::URL sitePage (const juce::String& path) const;

    downloader::UserInteraction& user;
    const downloader::Configuration configuration;
    const bool noBrowserLogin;

    LoginState loginState = browserSignIn;
    BrowserLogin browserLogin;
    std::unique_ptr<juce::Drawable> logo;
    float logoAlpha = 0.0f;
    juce::String message;
    MessageStyle messageStyle;
    ActionButton actionButton;
    SecondaryButton createAccountButton { "Create an Account" };
    LinkButton signInManuallyLink { "sign in manually", juce::Justification::centred };
    LinkButton backToBrowserLink { "back to browser sign in", juce::Justification::centred };
    LinkButton createAccountLink { "create an account", juce::Justification::centredRight };
    LinkButton lostPasswordLink { "lost password?", juce::Justification::centredLeft };
    downloader::Spinner spinner { juce::Colours::white.withAlpha ((juce::uint8) 0x99) };
    juce::Label waitingLabel;
    juce::Label browserInfoLabel;
    juce::TextEditor loginAddressField; // read-only, selectable: the page to open by hand
    juce::TextEditor emailEditor;
    juce::TextEditor passwordEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DownloaderLogin)
};
