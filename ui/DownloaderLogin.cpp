/*
 * Login screen with three faces: browser sign-in (with a failed variant that retries), waiting for
 * the browser, and a manual e-mail and password form. `setLoginState` hides every optional child,
 * shows the ones the new face needs, relabels the main button, then lays out, repaints and moves
 * focus. The main button acts through `mainButtonClicked` according to the current state. The
 * browser-login listener callbacks move the screen on when a page opens or a login ends. Results
 * leave only through `onLogin` and `onBrowserLoginComplete`. Layout centres each face's block and
 * places the message line and the logo relative to the face's reference control, while a 30 ms
 * timer fades the logo in.
 */
#include "ui/DownloaderLogin.h"

#include <BinaryData.h>

#include "platform/DeviceIdentity.h"
#include "ui/DownloaderLookAndFeel.h"
#include "ui/IconGlyphs.h"

namespace
{
// Band kept at the bottom of the screen for the help text.
constexpr int footerHeight = 80;
const juce::Colour screenBackground { 0xFF1A1A1A };
const juce::Colour footerColour { 0xFF333333 };
const juce::Colour disabledAction { 0xE6FA5C00 };
} // namespace

//==============================================================================
DownloaderLogin::ActionButton::ActionButton()
{
    setColour (juce::TextButton::buttonColourId, palette::accent);
    setColour (juce::TextButton::textColourOffId, juce::Colours::black);
}

void DownloaderLogin::ActionButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    auto fill = palette::accent;

    // Disabled, the button fades into the screen and its text with it, so that it plainly
    // cannot be pressed.
    if (!isEnabled())
        fill = disabledAction.withMultipliedAlpha (0.4f);
    else if (highlighted)
        fill = palette::accent.interpolatedWith (juce::Colours::white, 0.5f);

    g.fillAll (fill);
    g.setColour (isEnabled() ? juce::Colours::black : juce::Colours::black.withAlpha (0.55f));
    g.setFont (juce::Font (16.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

DownloaderLogin::SecondaryButton::SecondaryButton (const juce::String& text) : juce::TextButton (text) {}

void DownloaderLogin::SecondaryButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    // Rotating the hue half a turn gives the colour opposite the accent, so this button stands
    // apart from the main one.
    const auto base = palette::accent.withRotatedHue (0.5f);
    g.fillAll (isEnabled() && highlighted ? base.interpolatedWith (juce::Colours::white, 0.5f) : base);
    g.setColour (juce::Colours::black);
    g.setFont (juce::Font (16.0f));
    g.drawText (getButtonText(), getLocalBounds(), juce::Justification::centred, true);
}

DownloaderLogin::LinkButton::LinkButton (const juce::String& linkText, juce::Justification j)
    : juce::Button (linkText), text (linkText), justification (j)
{
    setButtonText (linkText);
}

juce::Colour DownloaderLogin::LinkButton::getTextColour() const
{
    // Hovering shifts the grey slightly away from its base so the link visibly reacts.
    return juce::Colours::grey.contrasting (isOver() ? 0.1f : 0.0f);
}

void DownloaderLogin::LinkButton::paintButton (juce::Graphics& g, bool, bool)
{
    g.setColour (getTextColour());
    g.setFont (juce::Font (15.0f));
    g.drawText (text, getLocalBounds(), justification, true);
}

//==============================================================================
DownloaderLogin::DownloaderLogin (downloader::UserInteraction& userToAsk, juce::String email, juce::String password,
                                  juce::String messageText, MessageStyle style,
                                  downloader::Configuration::ArgumentSource arguments)
    : user (userToAsk), configuration (arguments), noBrowserLogin (arguments().contains ("--no-browser-login")),
      message (std::move (messageText)), messageStyle (style)
{
    // The listener is added before anything can start a browser login, so no callback is missed.
    browserLogin.addListener (this);

    // Component IDs let tests and accessibility find each child by name.
    const std::pair<juce::Component*, const char*> children[] = {
        { &actionButton, "actionButton" },
        { &createAccountButton, "createAccountButton" },
        { &signInManuallyLink, "signInManuallyLink" },
        { &backToBrowserLink, "backToBrowserLink" },
        { &createAccountLink, "createAccountLink" },
        { &lostPasswordLink, "lostPasswordLink" },
        { &spinner, "spinner" },
        { &waitingLabel, "waitingLabel" },
        { &browserInfoLabel, "browserInfoLabel" },
        { &emailEditor, "emailEditor" },
        { &passwordEditor, "passwordEditor" },
    };

    for (auto& [child, id] : children)
    {
        child->setComponentID (id);
        addAndMakeVisible (child);
    }

    actionButton.onClick = [this] { mainButtonClicked(); };
    signInManuallyLink.onClick = [this] { setLoginState (manualSignIn); };
    backToBrowserLink.onClick = [this] { setLoginState (browserSignIn); };
    createAccountButton.onClick = [this] { (void) user.openUrl (sitePage ("/register/")); };
    createAccountLink.onClick = [this] { (void) user.openUrl (sitePage ("/register/")); };
    lostPasswordLink.onClick = [this] { (void) user.openUrl (sitePage ("/my-account/lost-password/")); };

    waitingLabel.setText ("Waiting for browser login...", juce::dontSendNotification);
    waitingLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    waitingLabel.setFont (juce::Font (18.0f));
    waitingLabel.setJustificationType (juce::Justification::centred);

    browserInfoLabel.setText ("Opening a login page in your browser...", juce::dontSendNotification);
    browserInfoLabel.setColour (juce::Label::textColourId, juce::Colours::grey);
    browserInfoLabel.setFont (juce::Font (14.0f));
    browserInfoLabel.setJustificationType (juce::Justification::centred);

    for (auto* editor : { &emailEditor, &passwordEditor })
    {
        editor->setFont (juce::Font (16.0f));
        editor->setBorder (juce::BorderSize<int> (2));
        editor->setJustification (juce::Justification::centredLeft);
        editor->onTextChange = [this] { editorTextChanged(); };
        editor->onReturnKey = [this] { editorReturnPressed(); };
    }

    loginAddressField.setComponentID ("loginAddressField");
    loginAddressField.setReadOnly (true);
    loginAddressField.setCaretVisible (false);
    loginAddressField.setFont (juce::Font (14.0f));
    loginAddressField.setJustification (juce::Justification::centred);
    loginAddressField.setTitle ("login page address");
    // Added hidden; it only appears when no browser could open the login page.
    addChildComponent (loginAddressField);

    emailEditor.setTextToShowWhenEmpty ("e-mail", juce::Colours::grey);
    emailEditor.setTitle ("email address");
    passwordEditor.setTextToShowWhenEmpty ("password", juce::Colours::grey);
    passwordEditor.setTitle ("password");
    passwordEditor.setPasswordCharacter ((juce::juce_wchar) 0x2022);

    // Drives the logo fade: 0.02 alpha per tick reaches full opacity after 50 ticks, about 1.5 s.
    startTimer (30);

    logo = juce::Drawable::createFromImageData (BinaryData::tarvexlogo2_svg, BinaryData::tarvexlogo2_svgSize);

    if (logo != nullptr)
    {
        logo->setComponentID ("logo");
        // The logo starts fully transparent and the timer fades it in.
        logo->setAlpha (0.0f);
        addAndMakeVisible (*logo);
    }

    setTitle ("Login");
    setHelpText ("Log in using " + juce::URL (configuration.getSiteUrl()).getDomain() + " credentials.");

    // Filled without a change notification, so `editorTextChanged` does not run; the
    // `setLoginState` call below works out the button's enabled state instead.
    emailEditor.setText (email, false);
    passwordEditor.setText (password, false);

    // An error message forces the form so the message shows next to the fields. Otherwise the
    // browser face is shown unless `--no-browser-login` was given.
    if (message.isNotEmpty() && messageStyle == error)
        setLoginState (manualSignIn);
    else
        setLoginState (noBrowserLogin ? manualSignIn : browserSignIn);
}

DownloaderLogin::~DownloaderLogin()
{
    // The listener is removed first, then any login in progress is cancelled.
    browserLogin.removeListener (this);
    browserLogin.cancel();
}

juce::URL DownloaderLogin::sitePage (const juce::String& path) const
{
    return juce::URL (configuration.getSiteUrl() + path);
}

//==============================================================================
void DownloaderLogin::setLoginState (LoginState newState)
{
    loginState = newState;

    // Every optional child is hidden first, so each face only has to show its own; the main button
    // and logo stay visible on all faces.
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &emailEditor, &passwordEditor, &spinner, &waitingLabel, &browserInfoLabel, &signInManuallyLink,
             &backToBrowserLink, &createAccountLink, &lostPasswordLink, &createAccountButton, &loginAddressField })
        c->setVisible (false);

    switch (loginState)
    {
        case browserSignIn:
        case browserFailed:
            actionButton.setButtonText (loginState == browserSignIn ? "Sign in with Browser" : "Try Again");
            actionButton.setEnabled (true);
            createAccountButton.setVisible (true);
            signInManuallyLink.setVisible (true);
            break;

        case waitingForBrowser:
            actionButton.setButtonText ("Cancel");
            actionButton.setEnabled (true);
            spinner.setVisible (true);
            waitingLabel.setVisible (true);
            browserInfoLabel.setVisible (true);
            break;

        case manualSignIn:
            actionButton.setButtonText ("Login");
            // The button is enabled only when both fields hold text, judged before trimming.
            actionButton.setEnabled (emailEditor.getText().isNotEmpty() && passwordEditor.getText().isNotEmpty());
            emailEditor.setVisible (true);
            passwordEditor.setVisible (true);
            lostPasswordLink.setVisible (true);
            createAccountLink.setVisible (true);
            // With `--no-browser-login` the browser face cannot be used, so the way back to it is
            // hidden.
            backToBrowserLink.setVisible (!noBrowserLogin);
            break;
    }

    // Called directly because the layout depends on the state, not only on the size.
    resized();
    repaint();
    focusFirstField();
}

void DownloaderLogin::focusFirstField()
{
    // Focus cannot be taken while the screen is not showing; `visibilityChanged` and
    // `parentHierarchyChanged` call this again once it is.
    if (!isShowing())
        return;

    // On the form the field to type into next: the e-mail address, or the password once the
    // address is known. On the other faces the main button.
    juce::Component* field = &actionButton;

    if (loginState == manualSignIn)
        field = emailEditor.isEmpty() ? &emailEditor : &passwordEditor;

    if (!field->hasKeyboardFocus (false))
        field->grabKeyboardFocus();
}

void DownloaderLogin::visibilityChanged()
{
    focusFirstField();
}

void DownloaderLogin::parentHierarchyChanged()
{
    focusFirstField();
}

void DownloaderLogin::startBrowserLogin()
{
    // An earlier error is cleared so it does not stay over the waiting face.
    message.clear();
    browserInfoLabel.setText ("Opening a login page in your browser...", juce::dontSendNotification);
    setLoginState (waitingForBrowser);
    browserLogin.start (juce::URL (configuration.getBaseUrl()), platform::DeviceIdentity::uniqueDeviceId());
}

void DownloaderLogin::mainButtonClicked()
{
    switch (loginState)
    {
        case browserSignIn:
        case browserFailed:
            startBrowserLogin();
            break;

        case waitingForBrowser:
            // Cancelling returns to the plain browser face, not the failed one, so no error text
            // is set.
            browserLogin.cancel();
            setLoginState (browserSignIn);
            break;

        case manualSignIn:
        {
            // Both values are trimmed here, while the button is enabled on untrimmed text. A
            // password of "   " enables the button but is rejected below.
            const auto email = emailEditor.getText().trim(), password = passwordEditor.getText().trim();

            // Blanks alone are nothing to sign in with: the screen stays and says what is missing.
            if (email.isEmpty() || password.isEmpty())
            {
                message = email.isEmpty() ? "Please enter your e-mail address." : "Please enter your password.";
                messageStyle = error;
                repaint();
                break;
            }

            // With no handler set, a valid form does nothing.
            if (onLogin != nullptr)
                onLogin (email, password);
            break;
        }
    }
}

void DownloaderLogin::editorTextChanged()
{
    // The editors only take text on the form; the other faces keep their button enabled.
    if (loginState == manualSignIn)
        actionButton.setEnabled (emailEditor.getText().isNotEmpty() && passwordEditor.getText().isNotEmpty());
}

void DownloaderLogin::editorReturnPressed()
{
    // Return acts like a click only while the button is enabled, so on the form with an empty
    // field it does nothing.
    if (actionButton.isEnabled())
        actionButton.triggerClick();
}

void DownloaderLogin::loginPageOpened (bool opened, const juce::String& page)
{
    // Ignores callbacks that arrive after the user cancelled or left the waiting face.
    if (loginState != waitingForBrowser)
        return;

    if (opened)
    {
        browserInfoLabel.setText ("A login page has opened in your browser.\nComplete login there.",
                                  juce::dontSendNotification);
        loginAddressField.setVisible (false);
        return;
    }

    juce::Logger::writeToLog ("No browser could open the login page");
    browserInfoLabel.setText ("No browser could be opened.\nOpen this address in a browser to sign in:",
                              juce::dontSendNotification);
    loginAddressField.setText (page, false);
    loginAddressField.setVisible (true);
    // The address is selected so it can be copied straight away; `resized` then places the newly
    // shown field.
    loginAddressField.selectAll();
    resized();
}

void DownloaderLogin::browserLoginCompleted (bool success)
{
    if (!success)
    {
        // The error text comes from the browser login and shows on the failed face, whose button
        // reads "Try Again".
        message = browserLogin.getErrorText();
        messageStyle = error;
        setLoginState (browserFailed);
        return;
    }

    // A successful login does not change the face; what happens next is left to the handler.
    if (onBrowserLoginComplete != nullptr)
        onBrowserLoginComplete (browserLogin.getCookie(), browserLogin.getEmail());
}

//==============================================================================
juce::Component& DownloaderLogin::referenceControl()
{
    // The control that anchors the message line and the logo on each face.
    switch (loginState)
    {
        case waitingForBrowser:
            return spinner;
        case manualSignIn:
            return emailEditor;
        case browserSignIn:
        case browserFailed:
            break;
    }

    return actionButton;
}

const juce::Component& DownloaderLogin::referenceControl() const
{
    // The const form reuses the non-const lookup, which changes nothing.
    return const_cast<DownloaderLogin*> (this)->referenceControl();
}

juce::Rectangle<int> DownloaderLogin::getMessageArea() const
{
    // A 20 px line ending 10 px above the anchor: with the anchor at y = 200 the message spans y
    // 170 to 190.
    return { 0, referenceControl().getY() - 30, getWidth(), 20 };
}

juce::Rectangle<int> DownloaderLogin::getFooterArea() const
{
    return getLocalBounds().removeFromBottom (footerHeight);
}

void DownloaderLogin::resized()
{
    const auto w = getWidth();
    const auto h = getHeight();

    switch (loginState)
    {
        case browserSignIn:
        case browserFailed:
        {
            const auto x0 = (w - 300) / 2;
            // 119 is the block's height: 36 + 8 + 36 + 14 + 25. At 800 × 600 the block starts at
            // (250, 240).
            const auto y0 = (h - 119) / 2;
            actionButton.setBounds (x0, y0, 300, 36);
            createAccountButton.setBounds (x0, y0 + 44, 300, 36);
            signInManuallyLink.setBounds (x0, y0 + 94, 300, 25);
            break;
        }

        case waitingForBrowser:
        {
            const auto x0 = (w - 350) / 2;
            const auto y0 = (h - 180) / 2;
            spinner.setBounds (x0 + 155, y0, 40, 40);
            waitingLabel.setBounds (x0, y0 + 50, 350, 25);
            browserInfoLabel.setBounds (x0, y0 + 85, 350, 50);
            // The address field is 600 px wide, centred on the screen and wider than the 350 px
            // block, and sits below the Cancel button at y0 + 190.
            loginAddressField.setBounds (juce::Rectangle<int> (w / 2 - 300, y0 + 190, 600, 28));
            actionButton.setBounds (x0 + 115, y0 + 145, 120, 36);
            break;
        }

        case manualSignIn:
        {
            const auto x0 = (w - 400) / 2;
            const auto y0 = (h - 200) / 2;
            emailEditor.setBounds (x0, y0, 400, 36);
            passwordEditor.setBounds (x0, y0 + 50, 400, 36);
            actionButton.setBounds (x0, y0 + 100, 400, 36);
            const auto b = actionButton.getBottom();
            lostPasswordLink.setBounds (x0, b + 5, 150, 30);
            // Stretches from the left edge to the main button's right edge, so its right side
            // lines up with the button.
            createAccountLink.setBounds (0, b + 5, actionButton.getRight(), 30);
            backToBrowserLink.setBounds (w / 2 - 150, b + 41, 300, 25);
            break;
        }
    }

    if (logo != nullptr)
    {
        const auto content = logo->getDrawableBounds();
        // A logo with zero height is treated as square rather than dividing by zero.
        const auto ratio = content.getHeight() > 0.0f ? content.getWidth() / content.getHeight() : 1.0f;
        // The logo is 50 px high with its width kept to its aspect, so a 2:1 drawing becomes 100 ×
        // 50. It is centred 80 px above the reference control.
        const auto area = juce::Rectangle<float> (50.0f * ratio, 50.0f)
                              .withCentre ({ (float) (w / 2), (float) (referenceControl().getY() - 80) });
        logo->setTransformToFit (area, juce::RectanglePlacement::centred);
    }
}

void DownloaderLogin::paint (juce::Graphics& g)
{
    g.fillAll (screenBackground);

    if (message.isNotEmpty())
    {
        g.setColour (messageStyle == error ? juce::Colours::red : palette::accent);
        g.setFont (juce::Font (14.0f));
        g.drawText (message, getMessageArea(), juce::Justification::centred, true);
    }

    const auto footer = getFooterArea();
    g.setColour (footerColour);
    g.fillRect (footer);
    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::Font (17.0f));
    // The help text is fitted into the footer inset by 10 px, on at most two lines.
    g.drawFittedText (getHelpText(), footer.reduced (10), juce::Justification::centred, 2);
}

void DownloaderLogin::timerCallback()
{
    logoAlpha = juce::jmin (1.0f, logoAlpha + 0.02f);

    // Repeated float additions can stop just short of 1, so values within 0.001 are snapped to 1
    // and the timer is sure to stop.
    if (logoAlpha > 0.999f)
        logoAlpha = 1.0f;

    if (logo != nullptr)
        logo->setAlpha (logoAlpha);

    if (logoAlpha >= 1.0f)
        stopTimer();
}
