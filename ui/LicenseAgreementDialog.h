#pragma once

#include "agreements/EULAManager.h"
#include "core/Scheduler.h"

#include <JuceHeader.h>

/** One agreement shown over the whole window: its title, its web page, and either "Accept" and
    "Reject" (an install waits for acceptance) or "Close" (opened from the menu to read it).

    It follows its manager: a loading page while the info is fetched, an error page when the fetch
    failed, the agreement's page once version and address are known. Message thread only.
*/
class LicenseAgreementDialog : public juce::Component, private EULAManager::Listener
{
public:
    /** Holds the dialog and deletes it when asked. */
    class Owner
    {
    public:
        virtual ~Owner() = default;
        virtual void closeAgreementDialog() = 0;

        /** Opens a link of the agreement's page in the person's browser; true when it could. */
        virtual bool openAgreementLink (const juce::String& address)
        {
            return juce::URL (address).launchInDefaultBrowser();
        }
    };

    /** The agreement's page. It shows the agreement and the dialog's own pages only: a link
        followed from them opens in the person's browser, so the dialog never shows another page
        with its Accept button beside it.
    */
    class AgreementView : public juce::WebBrowserComponent
    {
    public:
        explicit AgreementView (LicenseAgreementDialog& dialog) : dialog (dialog) {}

        /** True for the pages the dialog itself shows; any other is handed to the browser. */
        bool pageAboutToLoad (const juce::String& newURL) override;

    private:
        LicenseAgreementDialog& dialog;
    };

    AgreementView& getWebView() { return webView; }

    /** Follows `manager`; the page's loading time is waited on `scheduler`. */
    LicenseAgreementDialog (Owner& owner, EULAManager& manager, bool requireAcceptance,
                            downloader::Scheduler& scheduler = downloader::Scheduler::messageLoop());
    ~LicenseAgreementDialog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** How long the agreement's page gets to load before "Accept" is enabled. */
    static constexpr int pageLoadingDelayMs = 3000;

    /** Sends the web view to the agreement's page and enables "Accept" once it has had
        pageLoadingDelayMs to load.
    */
    void loadEULAContent();

    /** Has the owner delete this dialog from the message loop, then runs `callback`. */
    void closeThen (std::function<void()> callback);

    /** The two pages the web view shows before the agreement's own. */
    static juce::String loadingPage (const juce::String& title);
    static juce::String errorPage (const juce::String& title, const juce::String& error,
                                   const juce::String& fallbackUrl);

    /** Where the keyboard starts when the dialog shows: its title, so that no key decides. */
    juce::Component& getFirstFocus() { return titleLabel; }

    juce::TextButton& getAcceptButton() { return acceptButton; }
    juce::TextButton& getRejectButton() { return rejectButton; }
    juce::TextButton& getCloseButton() { return closeButton; }
    juce::Label& getStatusLabel() { return statusLabel; }

    /** What the web view was last given: a page address, or the text of a page shown as a document. */
    juce::String getShownDocument() const { return shownDocument; }

private:
    void eulaInfoUpdated (const EULAManager::EulaInfo& info) override;
    void eulaFetchFailed (const juce::String& error) override;
    void showDocument (const juce::String& html);

    /** Brings the keyboard back from the web view to the dialog once the page has loaded. */
    void takeBackKeyboard();

    Owner& owner;
    EULAManager& manager;
    downloader::Scheduler& scheduler;
    AgreementView webView { *this };
    juce::TextButton closeButton { "Close" }, acceptButton { "Accept" }, rejectButton { "Reject" };
    juce::Label titleLabel, statusLabel, hintLabel;
    int shownVersion = 0;
    juce::String shownUrl;
    bool isLoading = false;
    const bool requireAcceptance;
    juce::String shownDocument;

    JUCE_DECLARE_WEAK_REFERENCEABLE (LicenseAgreementDialog)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LicenseAgreementDialog)
};
