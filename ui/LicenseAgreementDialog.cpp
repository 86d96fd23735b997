/*
 * Shows a licence agreement in an embedded web view over a backdrop, either for acceptance
 * (Accept, Reject and a hint) or for reading only (Close). The dialog listens to an EULAManager.
 * At construction it shows the latest known version and address, or a local loading page when
 * those are missing, and the manager's update and failure callbacks later switch it to the real
 * page or to an error page. Pages load by address or as base64 data URLs. pageAboutToLoad keeps
 * those and the shown address in the view and sends other links to the owner. Accept is enabled
 * only after a fixed delay following each load, and every close goes through closeThen, which lets
 * the owner remove the dialog before the manager is told the answer.
 */
#include "ui/LicenseAgreementDialog.h"

#include "ui/DownloaderLookAndFeel.h"
#include "ui/SafeCallback.h"

namespace
{
/** Runs `work` from the message loop if `dialog` still exists then. */
void postIfAlive (LicenseAgreementDialog* dialog, std::function<void (LicenseAgreementDialog&)> work)
{
    // The work is always queued, even on the message thread, so it never runs inside the manager's
    // listener call.
    juce::MessageManager::callAsync (downloader::whileAlive (dialog, std::move (work)));
}

juce::String asDataUrl (const juce::String& html)
{
    // The HTML is written as UTF-8 bytes and then base64 encoded, so every character of the page,
    // including the title and the error text, survives inside the address.
    juce::MemoryOutputStream data;
    data << html;
    return "data:text/html;charset=utf-8;base64," + juce::Base64::toBase64 (data.getData(), data.getDataSize());
}
} // namespace

bool LicenseAgreementDialog::AgreementView::pageAboutToLoad (const juce::String& newURL)
{
    // Comparing without the "#" part lets anchor jumps within the shown agreement stay in the
    // view.
    const auto withoutAnchor = [] (const juce::String& address)
    { return address.upToFirstOccurrenceOf ("#", false, false); };

    // Returning true lets the view load the page: local documents, blank pages and the shown
    // agreement. An empty shownUrl matches nothing, so while the loading or error page is up,
    // every real link leaves the view.
    if (newURL.startsWith ("data:") || newURL == "about:blank" ||
        (dialog.shownUrl.isNotEmpty() && withoutAnchor (newURL) == withoutAnchor (dialog.shownUrl)))
        return true;

    // Any other navigation, such as the fallback link on the error page, is cancelled here and
    // handed to the owner.
    juce::Logger::writeToLog ("Opening a link of the agreement in the browser: " + newURL);
    (void) dialog.owner.openAgreementLink (newURL);
    return false;
}

LicenseAgreementDialog::LicenseAgreementDialog (Owner& ownerToUse, EULAManager& managerToFollow,
                                                bool acceptanceRequired, downloader::Scheduler& schedulerToUse)
    : owner (ownerToUse), manager (managerToFollow), scheduler (schedulerToUse), requireAcceptance (acceptanceRequired)
{
    const auto& agreement = manager.getAgreement();

    addAndMakeVisible (webView);
    addAndMakeVisible (titleLabel);
    addAndMakeVisible (statusLabel);

    for (auto* button : { &acceptButton, &closeButton })
    {
        button->setColour (juce::TextButton::buttonColourId, palette::accent);
        button->setColour (juce::TextButton::textColourOffId, juce::Colours::black);
    }

    rejectButton.setColour (juce::TextButton::buttonColourId, juce::Colours::darkgrey);
    rejectButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);

    // In acceptance mode Accept, Reject and the hint are shown. Otherwise only Close is added, and
    // the other buttons are never made visible.
    if (requireAcceptance)
    {
        addAndMakeVisible (acceptButton);
        addAndMakeVisible (rejectButton);
        hintLabel.setText ("Accept the " + agreement.title + " to continue", juce::dontSendNotification);
        addAndMakeVisible (hintLabel);
    }
    else
    {
        addAndMakeVisible (closeButton);
    }

    // The keyboard stays inside the dialog and starts on its title: no button is the default,
    // so Return decides nothing; Tab reaches Reject and Accept. The page itself takes no focus,
    // which would hand the keys to the web view's own window.
    setFocusContainerType (juce::Component::FocusContainerType::keyboardFocusContainer);
    webView.setWantsKeyboardFocus (false);
    titleLabel.setWantsKeyboardFocus (true);

    titleLabel.setText (agreement.title, juce::dontSendNotification);
    titleLabel.setFont (juce::Font (18.0f, juce::Font::bold));
    titleLabel.setColour (juce::Label::textColourId, juce::Colours::white);
    titleLabel.setJustificationType (juce::Justification::centred);

    statusLabel.setText ("Loading " + agreement.title + "...", juce::dontSendNotification);
    statusLabel.setFont (juce::Font (14.0f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    statusLabel.setJustificationType (juce::Justification::centred);

    hintLabel.setFont (juce::Font (14.0f));
    hintLabel.setColour (juce::Label::textColourId, juce::Colours::lightgrey);
    hintLabel.setJustificationType (juce::Justification::centredLeft);

    // Accept acts only once a version and an address are shown. It passes the manager the shown
    // version, which is the one from the latest eulaInfoUpdated if an update arrived after
    // construction.
    acceptButton.onClick = [this]
    {
        if (shownVersion > 0 && shownUrl.isNotEmpty())
            closeThen ([&m = manager, version = shownVersion] { m.acceptAgreement (version); });
    };

    rejectButton.onClick = [this]
    {
        // Reject always closes. It reports the shown version, or 0 when no agreement has been
        // shown, as happens while the dialog is still fetching.
        const auto version = shownVersion > 0 && shownUrl.isNotEmpty() ? shownVersion : 0;
        // These callbacks capture the manager and a version, not the dialog, because closeThen
        // runs them after the owner's closeAgreementDialog, which may already have deleted the
        // dialog.
        closeThen ([&m = manager, version] { m.declineAgreement (version); });
    };

    closeButton.onClick = [this] { closeThen ({}); };

    // The listener is added before the latest info is read, so an update that arrives after the
    // read still reaches eulaInfoUpdated.
    manager.addListener (this);

    const auto latest = manager.getLatestInfo();
    shownVersion = latest.version;
    shownUrl = latest.url;

    // With a known version and address, the real page loads now. Otherwise a local loading page is
    // shown and the dialog waits for eulaInfoUpdated or eulaFetchFailed.
    if (shownVersion > 0 && shownUrl.isNotEmpty())
    {
        loadEULAContent();
    }
    else
    {
        showDocument (loadingPage (agreement.title));
        statusLabel.setText ("Fetching agreement from server...", juce::dontSendNotification);
        statusLabel.setVisible (true);
        // isLoading is set before resized so the status label gets its row. Accept stays off until
        // a real page has loaded and its delay has passed.
        isLoading = true;
        resized();
        acceptButton.setEnabled (false);
    }
}

LicenseAgreementDialog::~LicenseAgreementDialog()
{
    // Unregistering stops further callbacks from being queued; any already queued are dropped by
    // whileAlive once the dialog is gone.
    manager.removeListener (this);
}

juce::String LicenseAgreementDialog::loadingPage (const juce::String& title)
{
    // Only "&" and "<" in the title are escaped, which is enough for element text. "&" goes first
    // so that the "&" of a fresh "&lt;" is not escaped again.
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
           "body{font-family:Arial,sans-serif;margin:40px;background:#1e1e1e;color:#ffffff;text-align:center;"
           "display:flex;align-items:center;justify-content:center;min-height:70vh;}"
           ".container{max-width:400px;}"
           ".spinner{color:#ff6b35;font-size:24px;font-weight:bold;margin-bottom:20px;}"
           ".message{font-size:18px;line-height:1.6;margin-bottom:15px;}"
           ".details{font-size:14px;color:#cccccc;}"
           "</style></head><body><div class=\"container\">"
           "<div class=\"spinner\">Loading...</div>"
           "<div class=\"message\">Fetching " +
           title.replace ("&", "&amp;").replace ("<", "&lt;") +
           "</div><div class=\"details\">Please wait while we retrieve the latest terms.</div>"
           "</div></body></html>";
}

juce::String LicenseAgreementDialog::errorPage (const juce::String& title, const juce::String& error,
                                                const juce::String& fallbackUrl)
{
    // "&" is replaced first; done later, it would turn the "&lt;" just made from "<" into
    // "&amp;lt;". Quotes are escaped because the fallback address also sits inside an href
    // attribute.
    auto escape = [] (const juce::String& text)
    { return text.replace ("&", "&amp;").replace ("<", "&lt;").replace (">", "&gt;").replace ("\"", "&quot;"); };

    juce::String fallback;

    // The fallback block appears only when the agreement has a fallback address. Clicking its link
    // goes through pageAboutToLoad, which opens it outside the view.
    if (fallbackUrl.isNotEmpty())
        fallback = "<div class=\"fallback\"><p>You can view the complete agreement at:</p><p><a href=\"" +
                   escape (fallbackUrl) + "\" style=\"color:#ff6b35\">" + escape (fallbackUrl) + "</a></p></div>";

    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>"
           "body{font-family:Arial,sans-serif;margin:40px;background:#1e1e1e;color:#ffffff;text-align:center;}"
           ".error{color:#ff6b6b;font-size:18px;margin-bottom:20px;}"
           ".message{font-size:14px;line-height:1.6;}"
           ".fallback{margin-top:30px;padding:20px;background:#2a2a2a;border-radius:8px;}"
           "</style></head><body>"
           "<div class=\"error\">" +
           juce::String::fromUTF8 ("\xe2\x9a\xa0\xef\xb8\x8f") + " Error Loading " + escape (title) +
           "</div><div class=\"message\">Failed to load the " + escape (title) + ": " + escape (error) + "</div>" +
           fallback + "</body></html>";
}

void LicenseAgreementDialog::showDocument (const juce::String& html)
{
    // shownDocument records what the view was last asked to show: the HTML here, or the address in
    // loadEULAContent.
    shownDocument = html;
    webView.goToURL (asDataUrl (html));
}

void LicenseAgreementDialog::loadEULAContent()
{
    // Without a positive version and an address there is nothing to load, and the current page and
    // state stay as they are.
    if (shownVersion <= 0 || shownUrl.isEmpty())
        return;

    isLoading = true;
    statusLabel.setText ("Loading license content from: " + shownUrl, juce::dontSendNotification);
    statusLabel.setVisible (true);
    acceptButton.setEnabled (false);
    // resized gives the status label its row now that isLoading is true.
    resized();

    shownDocument = shownUrl;
    webView.goToURL (shownUrl);

    // Accept is enabled pageLoadingDelayMs after the load starts, not on any load event from the
    // view. whileAlive drops this step if the dialog is deleted first.
    scheduler.callAfterDelay (pageLoadingDelayMs, downloader::whileAlive (this,
                                                                          [] (LicenseAgreementDialog& dialog)
                                                                          {
                                                                              dialog.isLoading = false;
                                                                              dialog.statusLabel.setVisible (false);
                                                                              dialog.acceptButton.setEnabled (true);
                                                                              dialog.resized();
                                                                              dialog.takeBackKeyboard();
                                                                          }));
}

void LicenseAgreementDialog::takeBackKeyboard()
{
    // The page's own window takes the keyboard for itself as it loads, unseen by the framework,
    // and Tab would then only move between the page's links. Once it has loaded, the component
    // that embeds that window is given the focus and at once loses it to the dialog's title:
    // losing it moves the window system's keyboard to the framework's own key window, where no
    // key can fall into the page under the pointer. From then on Tab never leads into the page.
    if (!isShowing())
        return;

    // The current focus is read before the grabs below move it, so the dialog can hand it back
    // afterwards.
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // The focus counts as the dialog's own only when it is inside the dialog but is not the web
    // view, one of the view's children, or the title.
    const bool focusInDialog = focused != nullptr && isParentOf (focused) && focused != &webView &&
                               !webView.isParentOf (focused) && focused != &titleLabel;

    for (auto* embedded : webView.getChildren())
    {
        // Keyboard focus is allowed only around the grab, so the embedded window takes the focus
        // once and is left out of the Tab order afterwards.
        embedded->setWantsKeyboardFocus (true);
        embedded->grabKeyboardFocus();
        embedded->setWantsKeyboardFocus (false);
    }

    // The focus goes back to the control that had it if that control is still showing; otherwise
    // the title takes it, as at the start.
    if (focusInDialog && focused->isShowing())
        focused->grabKeyboardFocus();
    else
        titleLabel.grabKeyboardFocus();
}

void LicenseAgreementDialog::closeThen (std::function<void()> callback)
{
    // The owner's address is copied out because the dialog may be deleted partway through the
    // queued work.
    auto* ownerToTell = &owner;

    // The owner may be gone by then too; a deleted dialog means its owner already dealt with it.
    juce::MessageManager::callAsync (
        downloader::whileAlive (this,
                                [ownerToTell, callback = std::move (callback)] (LicenseAgreementDialog&)
                                {
                                    // The owner closes the dialog first, and then the callback,
                                    // which holds only the manager and a version, tells the
                                    // manager. The lambda does not touch the dialog after this
                                    // call.
                                    ownerToTell->closeAgreementDialog();

                                    // Close passes an empty function, so it only asks the owner to
                                    // close.
                                    if (callback)
                                        callback();
                                }));
}

void LicenseAgreementDialog::eulaInfoUpdated (const EULAManager::EulaInfo& info)
{
    postIfAlive (this,
                 [info] (LicenseAgreementDialog& dialog)
                 {
                     // The new version and address replace the shown ones even while a page is
                     // displayed. loadEULAContent then loads the new page if both are usable.
                     dialog.shownVersion = info.version;
                     dialog.shownUrl = info.url;
                     dialog.loadEULAContent();
                 });
}

void LicenseAgreementDialog::eulaFetchFailed (const juce::String& error)
{
    postIfAlive (this,
                 [error] (LicenseAgreementDialog& dialog)
                 {
                     const auto& agreement = dialog.manager.getAgreement();
                     // The error page replaces whatever was shown, with a link to the agreement's
                     // fallback address when there is one. Accept stays off until a later update
                     // loads a real page.
                     dialog.showDocument (errorPage (agreement.title, error, agreement.fallbackUrl));
                     dialog.acceptButton.setEnabled (false);
                     dialog.isLoading = false;
                     dialog.statusLabel.setVisible (false);
                     dialog.resized();
                 });
}

void LicenseAgreementDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0xB2));

    // The panel is inset 50 pixels on every side and outlined with a 2-pixel border.
    const juce::Rectangle<int> panel (50, 50, getWidth() - 100, getHeight() - 100);
    g.setColour (juce::Colour (0xFF262626));
    g.fillRect (panel);
    g.setColour (juce::Colours::black);
    g.drawRect (panel, 2);
}

void LicenseAgreementDialog::resized()
{
    // Content sits 60 pixels in from each edge, which is 10 inside the panel. jmax keeps the sizes
    // from going negative in a small window.
    const int contentWidth = juce::jmax (0, getWidth() - 120);
    const int contentHeight = juce::jmax (0, getHeight() - 120);
    juce::Rectangle<int> area (60, 60, contentWidth, contentHeight);

    // From the top: 40 for the title, then a 5 gap, then, while loading, 30 for the status and
    // another 5 gap. 60 at the bottom is kept for the buttons, and the web view gets the rest less
    // 10.
    titleLabel.setBounds (area.removeFromTop (40));
    area.removeFromTop (5);

    if (isLoading)
    {
        statusLabel.setBounds (area.removeFromTop (30));
        area.removeFromTop (5);
    }
    else
    {
        // When not loading, the status label gets empty bounds, so it takes no space.
        statusLabel.setBounds ({});
    }

    const auto strip = area.removeFromBottom (60);
    webView.setBounds (area.withTrimmedBottom (10));

    const int buttonTop = strip.getY() + 15;
    // The buttons are inset 15 from the top and bottom of the 60-pixel strip, so they are 30 tall.
    const int buttonHeight = juce::jmax (0, strip.getHeight() - 30);
    // For an 800-wide dialog, contentWidth and l are both 680: Accept spans x 640 to 725, Reject
    // spans 545 to 630, and the hint starts at 70 and is 460 wide. When contentWidth is 20 or
    // less, l is 20.
    const int l = contentWidth <= 20 ? 20 : contentWidth;

    if (requireAcceptance)
    {
        hintLabel.setBounds (70, strip.getY() + 10, juce::jmax (0, l - 220), juce::jmax (0, strip.getHeight() - 20));
        acceptButton.setBounds (l - 40, buttonTop, 85, buttonHeight);
        rejectButton.setBounds (l - 135, buttonTop, 85, buttonHeight);
    }
    else
    {
        // Close is at most 80 wide: at l 680, width is 110, so Close starts at x 645 and is 80
        // wide.
        const int width = juce::jmin (l, 110);
        closeButton.setBounds (l + 75 - width, buttonTop, juce::jmax (0, width - 30), buttonHeight);
    }
}
