#pragma once

#include "account/keld_client.h"
#include "app/CommonObjects.h"
#include "core/Scheduler.h"
#include "install/TarvexInstaller.h"
#include "platform/DesktopNotifications.h"
#include "ui/DownloaderLogin.h"
#include "ui/DownloaderLookAndFeel.h"
#include "ui/DownloaderPrivacyDialog.h"
#include "ui/DownloadsList.h"
#include "ui/InstallAllPlanDialog.h"
#include "ui/InstallAllSummaryDialog.h"
#include "ui/InterruptedDownloadsBar.h"
#include "ui/LicenseAgreementDialog.h"
#include "ui/ListToolbar.h"
#include "ui/MailingListSubscriptionComponent.h"
#include "ui/Spinner.h"

#include <JuceHeader.h>

/** The main window's working content: the login screen while nobody is signed in, then the
    catalogue. It starts every catalogue download and turns its outcome into the downloads list,
    an advert, an error box with a retry button, a forced sign-in or a refusal of this version.

    Everything here runs on the message thread.
*/
class Downloader : public juce::Component,
                   private KeldClient::Listener,
                   private juce::Timer,
                   private TarvexInstaller::Listener,
                   private downloader::BetaServerClient::Listener,
                   public LicenseAgreementDialog::Owner
{
public:
    /** Keeps the settings in `settingsFile`, talks to the user through `user` and waits its delays
        (the helper warning's grace period, an agreement page's loading time) on `scheduler`.
    */
    Downloader (juce::File settingsFile, downloader::UserInteraction& user,
                downloader::Scheduler& scheduler = downloader::Scheduler::messageLoop());
    ~Downloader() override;

    /** Whether the list that a catalogue download rebuilds opens where the old one was scrolled. */
    enum class KeepListPosition
    {
        no,
        yes
    };

    /** Puts the keyboard focus where the screen in front expects it, unless it is there already:
        a dialog over the list, the consent panel, the sign-in's field. Runs when the window
        becomes active again (after a message window, say).
    */
    void focusScreenInFront();

    /** Starts a catalogue download for the signed-in account. */
    void downloadCatalogue (KeepListPosition keep = KeepListPosition::no);

    /** Replaces the login screen; an empty message shows the session client's error. */
    void showLogin (const juce::String& message, DownloaderLogin::MessageStyle style);

    /** Wakes a waiting browser sign-in: the browser has come back to the application. */
    void browserLoginReturned();

    /** Something outside the window (the command line) changed what is installed: every row
        reads the disk again.
    */
    void installedProductsChanged();

    /** The settings that switch desktop notifications off, and that keep when updates were last
        announced (milliseconds since 1970).
    */
    static inline const juce::Identifier notificationsKey { "desktopNotifications" },
        updatesAnnouncedKey { "updatesAnnouncedAt" };

    /** True unless desktop notifications are switched off in the settings. */
    bool areNotificationsOn() const;

    /** Tells the desktop how a run (or a single install) ended, when the window is not in front. */
    void announceRunFinished (const downloader::RunSummary& summary);

    /** Tells the desktop how many updates the catalogue offers, at most once a day. */
    void announceUpdates();

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** The window's shortcuts, as the main menu shows them: Ctrl+Q quits the way closing the
        window does, F5 and Ctrl+R refresh, Ctrl+, opens the settings. Only Ctrl+Q acts while a
        dialog or the sign-in shows.
    */
    bool keyPressed (const juce::KeyPress&) override;

    /** A screen or dialog that went away may have taken the keyboard focus with it: the focus
        goes back to where it was before the dialog, or to the screen in front.
    */
    void childrenChanged() override;

    static inline const juce::KeyPress quitKey { 'q', juce::ModifierKeys::ctrlModifier, 0 },
        refreshKey { juce::KeyPress::F5Key }, refreshKey2 { 'r', juce::ModifierKeys::ctrlModifier, 0 },
        settingsKey { ',', juce::ModifierKeys::ctrlModifier, 0 },
        searchKey { 'f', juce::ModifierKeys::ctrlModifier, 0 };

    downloader::CommonObjects& getCommonObjects() { return common; }
    KeldClient& getClient() { return client; }
    DownloaderLogin* getLoginScreen() { return loginScreen.get(); }
    downloader::DownloadsList* getDownloadsList() { return downloadsList.get(); }
    juce::TextButton& getRetryButton() { return retryButton; }
    DownloaderPrivacyDialog* getPrivacyDialog() { return privacyDialog.get(); }
    LicenseAgreementDialog* getAgreementDialog() { return agreementDialog.get(); }
    bool isHelperWarningShown() const { return !helperConnected && startupDelayElapsed; }

    /** True while the helper answers. */
    bool isHelperConnected() const { return helperConnected; }

    /** Product rows the list keeps in view (with a section heading) while the advert gives way;
        the advert's tallest and smallest heights (below the smallest it hides).
    */
    static constexpr int rowsKeptInView = 3, maximumAdvertHeight = 150, minimumAdvertHeight = 60;

    /** How long the helper gets to come up before the window says it is missing. */
    static constexpr int helperWarningDelayMs = 3000;

    //==============================================================================
    /** The header bar: company logo, signed-in account, version and the main menu. */
    class Menus : public juce::Component
    {
    public:
        explicit Menus (Downloader& owner);

        void paint (juce::Graphics&) override;
        void resized() override;

        /** Opens the main menu; the menu button's click. */
        void showMenu();

        /** The main menu's items with their actions. */
        juce::PopupMenu createMenu();

        /** "Fix permissions": asks the helper to give the support folder back to the user. */
        void fixPermissions();

        class IconButton : public juce::Button
        {
        public:
            IconButton (const juce::String& name, int glyph);
            void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                              bool shouldDrawButtonAsDown) override;

            const int glyph;
        };

        class CompanyLogoButton : public juce::Button
        {
        public:
            CompanyLogoButton();
            void paintButton (juce::Graphics&, bool, bool) override {}
            void resized() override;
            void mouseEnter (const juce::MouseEvent&) override;
            void mouseExit (const juce::MouseEvent&) override;

        private:
            std::unique_ptr<juce::Drawable> logo;
        };

        Downloader& owner;
        IconButton menuButton { "Menu", 0xF0C9 };
        juce::Rectangle<int> accountArea;
        CompanyLogoButton logoButton;
    };

    /** The clickable banner of the catalogue's advert. */
    class Advert : public juce::Component
    {
    public:
        /** A click opens `url` through `user`. */
        Advert (juce::Image image, juce::URL url, downloader::UserInteraction& user);
        void paint (juce::Graphics&) override;
        void mouseDown (const juce::MouseEvent&) override;

        const juce::Image image;
        const juce::URL url;

    private:
        downloader::UserInteraction& user;
    };

    /** The settings panel: the analytics switch and the VST2 folder. */
    class SettingsDialog : public juce::Component
    {
    public:
        explicit SettingsDialog (Downloader& owner);
        bool keyPressed (const juce::KeyPress&) override;

        void paint (juce::Graphics&) override;
        void resized() override;

        /** The circular switch for sending usage data. */
        class AnalyticsOnOff : public juce::Button
        {
        public:
            AnalyticsOnOff();
            void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted,
                              bool shouldDrawButtonAsDown) override;
            void clicked() override;

            /** The choice SAVE will store; it starts as the stored one. */
            DownloaderPrivacyDialog::AnalyticsChoice choice;
        };

        /** Stores every choice of the dialog: usage data, the VST2 folder, keeping installers,
            whom installs are for.
        */
        void applyChoices();

        juce::Label analyticsLabel { {}, "Send anonymous usage data" };
        AnalyticsOnOff analyticsSwitch;
        juce::Label vstFolderLabel { {}, "VST 64-bit Folder" };
        juce::TextEditor vstFolderEditor;
        juce::TextButton chooseFolderButton { "..." };
        juce::TextButton saveButton { "SAVE" };
        juce::TextButton cancelButton { "Cancel" };

        /** "Keep downloaded installers", the cache's size and the button that empties it. */
        juce::ToggleButton keepInstallersToggle { "Keep downloaded installers" };

        /** "Show desktop notifications": the end of installs and updates found. */
        juce::ToggleButton notificationsToggle { "Show desktop notifications" };
        juce::Label cacheSizeLabel;
        juce::TextButton emptyCacheButton { "Empty" };

        /** Shows the cache's size now. */
        void updateCacheSize();

        /** "Install for": everyone on this computer (through the helper) or only me (the user's
            own folders, no administrator needed).
        */
        juce::Label installForLabel { {}, "Install for" };
        juce::ComboBox installForChoice;

        Downloader& owner;
    };

    /** The about box; a click inside or outside it, Close or Escape closes it. */
    class AboutDialog : public juce::Component
    {
    public:
        explicit AboutDialog (Downloader& owner);
        void paint (juce::Graphics&) override;
        void resized() override;
        void mouseDown (const juce::MouseEvent&) override;
        bool keyPressed (const juce::KeyPress&) override;
        void inputAttemptWhenModal() override;

        /** The log folder and the versions of the libraries built in. */
        static juce::String describeBuild();

        Downloader& owner;
        juce::TextButton closeButton { "Close" };
    };

    Menus* getMenus() { return menus.get(); }
    SettingsDialog* getSettingsDialog() { return settingsDialog.get(); }
    AboutDialog* getAboutDialog() { return aboutDialog.get(); }
    InstallAllPlanDialog* getInstallAllPlanDialog() { return planDialog.get(); }

    InstallAllSummaryDialog* getInstallAllSummaryDialog() { return summaryDialog.get(); }

    /** Shows what "Install all" of `section` would do; its "Start" begins the run. */
    void showInstallAllPlan (const juce::String& section);

    /** "Update all": the plan of every product behind the catalogue, then the run. */
    void showUpdateAllPlan();

    /** A row's Uninstall: asks the helper what the product's receipt holds, asks the user with
        that, then removes it while the row says "Removing". A product installed without a
        receipt cannot be removed automatically: the user is told so and offered its folder.
    */
    void uninstallProduct (downloader::Item& item);

    /** A row's "Show in folder": opens the folder that holds what the install checks found. */
    void showProductFolder (downloader::Item& item);

    /** Shows `plan` over the list; Start runs `start` on the list if it is still there. */
    void showPlan (downloader::SectionPlan plan, const juce::StringArray& agreements,
                   std::function<void (downloader::DownloadsList&)> start);

    /** Removes the listed product `id` by its receipt, once the user has said yes. */
    void startUninstall (const juce::String& id);

    /** The listed product with catalogue id `id`, or null. */
    downloader::Item* findListedProduct (const juce::String& id) const;

    /** The search field, the kinds and "Update all" above the list; shown while the list is. */
    ListToolbar& getListToolbar() noexcept { return listToolbar; }

    /** Shows what a run of "Install all" did; its "Retry failed" runs the failed products again. */
    void showInstallAllSummary (const downloader::RunSummary& summary);
    Advert* getAdvert() { return advert.get(); }
    downloader::Spinner& getSpinner() { return spinner; }

    /** Opens the about box, the settings dialog, or an agreement for reading. */
    void showAbout();

    /** Asks where to save the support bundle, writes it and says where it went. */
    void saveSupportBundle();
    void showSettings();
    void showAgreement (EULAManager& manager, bool requireAcceptance);

    /** "Logout": forgets the products and the session and shows the login screen. While
        something downloads or installs it asks first; signing out stops that account's queue.
    */
    void logout();

    /** What the install queue is doing now, for a question before leaving; empty when idle. */
    juce::String describeWork() const;

    /** Keeps the products the queue still holds, so that the next start offers to continue
        their downloads (nothing when the queue is idle).
    */
    void rememberInterruptedWork();

    /** The setting that keeps the catalogue ids of the downloads a quit interrupted. */
    static inline const juce::Identifier interruptedDownloadsKey { "interruptedDownloads" };

    /** The line offering the downloads a quit interrupted, or null. */
    InterruptedDownloadsBar* getInterruptedDownloadsBar() { return interruptedBar.get(); }

private:
    void catalogueDownloaded (downloader::Catalogue::VersionError, juce::Result, downloader::Catalogue::FailureReason);
    void refreshCompleted (KeldClient::ErrorCode code) override;
    void connectionMade() override;
    void connectionLost (HelperConnectionError error) override;
    void installationFinished (juce::Result) override {}
    void betaRefreshCompleted() override;
    void timerCallback() override;

public:
    /** Deletes the agreement dialog (it asks from the message loop, after its buttons). */
    void closeAgreementDialog() override;

    /** A link of an agreement's page goes to the person's browser. */
    bool openAgreementLink (const juce::String& address) override { return user.openUrl (address); }

private:
    void showAnalyticsPermissionIfUnasked();

    /** Stops the queue, forgets the products and the session, and shows the login screen. */
    void signOut();

    /** After a catalogue download: offers the downloads the last quit interrupted, if any of
        them is listed.
    */
    void offerInterruptedDownloads();
    void forgetInterruptedDownloads();

    /** Shows `dialog` over the list, taking the input while it shows (clicks and keys behind it
        wait), with the keyboard focus on `focus` (or the dialog's first control).
    */
    void present (juce::Component& dialog, juce::Component* focus);

    // Set first thing in the destructor: the members going away one by one must not be read
    // when each child's removal calls childrenChanged. Declared first, so it goes last.
    bool destroying = false;

    downloader::UserInteraction& user;
    downloader::Scheduler& scheduler;
    downloader::CommonObjects common;
    ListToolbar listToolbar;
    std::unique_ptr<downloader::DownloadsList> downloadsList;
    juce::TextButton retryButton { "Retry Catalogue Download" };
    juce::SharedResourcePointer<TarvexInstaller> installer;
    DownloaderLookAndFeel lookAndFeel;
    KeldClient client;
    downloader::Spinner spinner { juce::Colour (0x66FFFFFF) }; // turns during a catalogue download
    std::unique_ptr<DownloaderLogin> loginScreen;
    std::unique_ptr<Menus> menus;
    std::unique_ptr<SettingsDialog> settingsDialog;
    std::unique_ptr<InstallAllPlanDialog> planDialog;
    std::unique_ptr<InstallAllSummaryDialog> summaryDialog;
    std::unique_ptr<LicenseAgreementDialog> agreementDialog;
    juce::TooltipWindow tooltipWindow;
    std::atomic<bool> helperConnected { false };
    bool startupDelayElapsed = false;
    std::unique_ptr<Advert> advert;
    std::unique_ptr<AboutDialog> aboutDialog;
    std::unique_ptr<DownloaderPrivacyDialog> privacyDialog;
    std::optional<int> listPositionToRestore; // the scroll of the list a settings SAVE rebuilds
    std::unique_ptr<InterruptedDownloadsBar> interruptedBar;
    juce::Component::SafePointer<juce::Component> focusBeforeDialog;
    MailingListSubscriptionComponent mailingList { client };
    platform::DesktopNotifications notifications { "Tarvex Software Manager" };

    JUCE_DECLARE_WEAK_REFERENCEABLE (Downloader)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Downloader)
};
