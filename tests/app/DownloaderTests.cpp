#include "ManualScheduler.h"
#include "RecordingUserInteraction.h"
#include "TestServer.h"
#include "TestUtils.h"
#include "ZipContents.h"
#include "app/Downloader.h"
#include "devservice/DevService.h"
#include "install/HelperSystemRoot.h"
#include "install/InstallerCache.h"
#include "install/PackageInstaller.h"
#include "support/SupportBundle.h"
#include "ui/SystemUserInteraction.h"

namespace
{
/** The main content against the simulator, with the helper in a temporary system root. */
struct DownloaderTest : testing::Test
{
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
        commandLine = std::make_unique<testutils::ScopedCommandLine> (std::vector<std::string> {
            "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin(), "--no-browser-login" });
        TarvexInstaller::setEnvironmentForNewInstances (system.environment());
        downloader::CommonObjects::quitAction() = [this] { ++quitRequests; };
    }

    void TearDown() override
    {
        closeAlerts();
        downloader.reset();
        TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
        downloader::CommonObjects::quitAction() = [] { juce::MessageManager::getInstance()->stopDispatchLoop(); };
    }

    void create()
    {
        downloader =
            std::make_unique<Downloader> (juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                                              .getChildFile ("Tarvex/SoftwareManager.settings"),
                                          user, clock);
        downloader->setSize (1000, 900);
    }

    void signIn (const juce::String& email, const juce::String& password)
    {
        ASSERT_NE (downloader->getLoginScreen(), nullptr);
        downloader->getLoginScreen()->onLogin (email, password);
    }

    /** Puts the main content in a window of its own and waits until that window has the keyboard
        focus, so that focus and keys go where a person's would.
    */
    bool showOnDesktop()
    {
        downloader->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        downloader->setVisible (true);

        return testutils::pumpUntil (
            [this]
            {
                auto* peer = downloader->getPeer();

                if (peer != nullptr && !peer->isFocused())
                    peer->grabFocus();

                return peer != nullptr && peer->isFocused();
            },
            5000);
    }

    /** Gives the window the keyboard focus back when another window took it: CTest runs two
        tests at once on one display, and the other's window may take the focus at any time.
        The framework then restores the component that had it.
    */
    void takeFocusBack()
    {
        auto* peer = downloader != nullptr ? downloader->getPeer() : nullptr;

        if (peer != nullptr && !peer->isFocused())
        {
            peer->grabFocus();
            testutils::pumpUntil ([peer] { return peer->isFocused(); }, 2000);
        }
    }

    /** Pumps messages until `condition` holds, keeping the window focused while it is shown. */
    bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return testutils::pumpUntil (
            [&]
            {
                takeFocusBack();
                return condition();
            },
            timeoutMs);
    }

    /** A key as the window receives it from the keyboard; true when something took it. */
    bool press (const juce::KeyPress& key)
    {
        takeFocusBack();
        return downloader->getPeer()->handleKeyPress (key);
    }

    void type (const juce::String& text)
    {
        for (auto c : text)
            press (juce::KeyPress ((int) c, {}, c));
    }

    static juce::KeyPress key (int code, juce::ModifierKeys modifiers = {}) { return { code, modifiers, 0 }; }

    /** Packages answer only after a while: what a test queues stays queued while it looks. */
    void slowDownloads()
    {
        devservice::FailureSwitches slow;
        slow.pathFilter = ".pkg";
        slow.delayMs = 20000;
        service.setFailures (slow);
    }

    /** Records the licence as accepted, so that no agreement dialog (and its web view, a process
        of its own on a desktop window) comes up.
    */
    bool acceptLicence()
    {
        auto& common = downloader->getCommonObjects();

        if (!testutils::pumpUntil ([&] { return common.eulaManager->getLatestInfo().version > 0; }, 20000))
            return false;

        common.settings.tree.setProperty ("accepted_eula_version", common.eulaManager->getLatestInfo().version,
                                          nullptr);
        return true;
    }

    static juce::Component* focused() { return juce::Component::getCurrentlyFocusedComponent(); }

    bool waitForList()
    {
        return testutils::pumpUntil ([this] { return downloader->getDownloadsList() != nullptr; }, 20000);
    }

    static juce::Array<juce::AlertWindow*> alerts()
    {
        juce::Array<juce::AlertWindow*> found;

        for (int i = 0; i < juce::Desktop::getInstance().getNumComponents(); ++i)
            if (auto* alert = dynamic_cast<juce::AlertWindow*> (juce::Desktop::getInstance().getComponent (i)))
                found.add (alert);

        return found;
    }

    static void closeAlerts()
    {
        for (auto* alert : alerts())
            alert->exitModalState (0);

        testutils::pumpUntil ([] { return alerts().isEmpty(); }, 2000);
    }

    installtest::HelperSystemRoot system; // with a temporary home of its own
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
    std::unique_ptr<testutils::ScopedCommandLine> commandLine;
    downloader::SystemUserInteraction user; // real windows: these tests look at them
    testutils::ManualScheduler clock;
    std::unique_ptr<Downloader> downloader;
    int quitRequests = 0;
};
} // namespace

TEST_F (DownloaderTest, SigningInWithTheFormDownloadsTheCatalogueAndAsksForConsentOnce)
{
    create();
    ASSERT_NE (downloader->getLoginScreen(), nullptr);
    EXPECT_FALSE (downloader->getCommonObjects().catalogue.isDownloading());

    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());

    EXPECT_EQ (downloader->getLoginScreen(), nullptr);
    EXPECT_FALSE (downloader->getRetryButton().isVisible());
    EXPECT_FALSE (downloader->getSpinner().isVisible());
    ASSERT_NE (downloader->getPrivacyDialog(), nullptr);
    EXPECT_EQ (downloader->getPrivacyDialog()->getBounds(), juce::Rectangle<int> (50, 250, 900, 400));
    EXPECT_TRUE (KeldClient::getKeldFolder().getChildFile ("session").existsAsFile());

    // Declining records nothing, so the next download asks again; a recorded choice stops that.
    downloader->getPrivacyDialog()->getDeclineButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getPrivacyDialog() == nullptr; }));
    downloader->downloadCatalogue();
    ASSERT_NE (downloader->getPrivacyDialog(), nullptr);
    ASSERT_TRUE (waitForList());

    downloader->getPrivacyDialog()->getAcceptButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getPrivacyDialog() == nullptr; }));
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), DownloaderPrivacyDialog::AnalyticsChoice::high);
    downloader->downloadCatalogue();
    EXPECT_EQ (downloader->getPrivacyDialog(), nullptr);
    ASSERT_TRUE (waitForList());
    EXPECT_EQ (downloader->getPrivacyDialog(), nullptr);
}

TEST_F (DownloaderTest, AStoredCookieSkipsTheLoginAndAnExpiredOneSignsOut)
{
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());
    downloader.reset();

    // A new start with the stored session goes straight to the catalogue.
    create();
    EXPECT_EQ (downloader->getLoginScreen(), nullptr);
    ASSERT_TRUE (waitForList());

    // The server forgets every session: the next download signs the user out.
    service.closeAllSessions();
    downloader->downloadCatalogue();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getLoginScreen() != nullptr; }, 20000));

    EXPECT_EQ (downloader->getLoginScreen()->getMessage(), "Your session has expired.  Please sign in again.");
    EXPECT_EQ (downloader->getLoginScreen()->getMessageStyle(), DownloaderLogin::notice);
    EXPECT_EQ (downloader->getDownloadsList(), nullptr);
    EXPECT_FALSE (KeldClient::getKeldFolder().getChildFile ("session").existsAsFile());
}

TEST_F (DownloaderTest, AWrongPasswordRebuildsTheLoginWithTheError)
{
    create();
    // The first screen is marked, so that a new one cannot be mistaken for it.
    downloader->getLoginScreen()->getProperties().set ("first", true);
    signIn ("demo@tarvex.test", "wrong");
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            auto* screen = downloader->getLoginScreen();
            return screen != nullptr && !screen->getProperties().contains ("first");
        },
        20000));

    auto* rebuilt = downloader->getLoginScreen();
    EXPECT_TRUE (rebuilt->isVisible());
    EXPECT_EQ (rebuilt->getMessage(), "Invalid username or password.  Please try again.");
    EXPECT_EQ (rebuilt->getMessageStyle(), DownloaderLogin::error);
    EXPECT_EQ (rebuilt->getLoginState(), DownloaderLogin::manualSignIn);
}

TEST_F (DownloaderTest, TheFieldToTypeIntoHasTheFocusThroughASignInWithTheKeyboard)
{
    create();
    ASSERT_TRUE (showOnDesktop());

    auto* login = downloader->getLoginScreen();
    ASSERT_NE (login, nullptr);
    login->getProperties().set ("first", true);
    auto* email = login->findChildWithID ("emailEditor");
    ASSERT_TRUE (pumpUntil ([&] { return focused() == email; }));
    // The look and feel rings whatever takes the focus.
    EXPECT_TRUE (pumpUntil ([&] { return email->hasFocusOutline(); }));

    // Typed text goes into the e-mail field, Tab moves on to the password, Return signs in.
    type ("demo@tarvex.test");
    EXPECT_TRUE (press (key (juce::KeyPress::tabKey)));
    EXPECT_EQ (focused(), login->findChildWithID ("passwordEditor"));
    type ("wrong");
    press (key (juce::KeyPress::returnKey));

    ASSERT_TRUE (pumpUntil (
        [&]
        {
            auto* screen = downloader->getLoginScreen();
            return screen != nullptr && screen->isVisible() && !screen->getProperties().contains ("first");
        },
        20000));

    // After the wrong password the address stays and the emptied password field has the focus.
    auto* again = downloader->getLoginScreen();
    EXPECT_EQ (dynamic_cast<juce::TextEditor*> (again->findChildWithID ("emailEditor"))->getText(), "demo@tarvex.test");
    ASSERT_TRUE (pumpUntil ([&] { return focused() == again->findChildWithID ("passwordEditor"); }));

    // Shift+Tab goes back to the address, Tab forward past the password to the Login button,
    // which takes the focus once it can be pressed.
    type ("x");
    ASSERT_TRUE (pumpUntil ([&] { return again->findChildWithID ("actionButton")->isEnabled(); }));
    press (key (juce::KeyPress::tabKey, juce::ModifierKeys::shiftModifier));
    EXPECT_EQ (focused(), again->findChildWithID ("emailEditor"));
    press (key (juce::KeyPress::tabKey));
    press (key (juce::KeyPress::tabKey));
    EXPECT_EQ (focused(), again->findChildWithID ("actionButton"));
}

TEST_F (DownloaderTest, DialogsOverTheListTakeTheKeyboardAndKeepTheListWhereItWas)
{
    create();
    ASSERT_TRUE (showOnDesktop());
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());
    ASSERT_TRUE (acceptLicence());
    slowDownloads();

    using Heading = downloader::DownloadsList::HeadingItem;
    auto* list = downloader->getDownloadsList();
    Heading::HeadingComponent* heading = nullptr;

    // The tree view makes its rows' components as it lays them out.
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            for (int i = 0; i < list->getRootItem()->getNumSubItems() && heading == nullptr; ++i)
                if (auto* item = dynamic_cast<Heading*> (list->getRootItem()->getSubItem (i)))
                    if (auto* wrapper = list->getItemComponent (item))
                        for (auto* child : wrapper->getChildren())
                            if (heading == nullptr)
                                heading = dynamic_cast<Heading::HeadingComponent*> (child);

            return heading != nullptr;
        }));

    // Return on the focused "Install all" shows the plan; Return in the plan presses Start (it
    // used to reach "Install all" again and reopen the plan).
    heading->installAllButton.grabKeyboardFocus();
    press (key (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllPlanDialog() != nullptr; }));
    auto* plan = downloader->getInstallAllPlanDialog();
    ASSERT_TRUE (plan->startButton.isEnabled());
    EXPECT_EQ (focused(), &plan->startButton);
    EXPECT_TRUE (plan->isCurrentlyModal (false)); // clicks and keys behind it wait
    press (key (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil (
        [this]
        {
            return downloader->getInstallAllPlanDialog() == nullptr &&
                   downloader->getDownloadsList()->getInstallQueue().isRunning();
        }));
    // Stopped, the run ends with its summary, which Return closes.
    downloader->getDownloadsList()->getInstallQueue().stopAll();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllSummaryDialog() != nullptr; }));
    EXPECT_EQ (focused(), &downloader->getInstallAllSummaryDialog()->closeButton);
    press (key (juce::KeyPress::returnKey));
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllSummaryDialog() == nullptr; }));
    closeAlerts();

    // Ctrl+, opens the settings and Escape leaves them; F5 downloads the catalogue again.
    // (The consent panel has its own keys: it is answered first.)
    if (auto* consent = downloader->getPrivacyDialog())
        consent->getAcceptButton().triggerClick();

    ASSERT_TRUE (pumpUntil ([this] { return downloader->getPrivacyDialog() == nullptr; }));
    press (Downloader::settingsKey);
    ASSERT_NE (downloader->getSettingsDialog(), nullptr);
    press (key (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getSettingsDialog() == nullptr; }));
    press (Downloader::refreshKey);
    EXPECT_EQ (downloader->getDownloadsList(), nullptr);
    ASSERT_TRUE (waitForList());
    list = downloader->getDownloadsList();

    // Escape closes the about box, which opens with its Close button focused.
    downloader->showAbout();
    EXPECT_EQ (focused(), &downloader->getAboutDialog()->closeButton);
    EXPECT_TRUE (downloader->getAboutDialog()->describeBuild().contains ("OpenSSL"));
    press (key (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getAboutDialog() == nullptr; }));

    // SAVE rebuilds the list where it was scrolled.
    list->getViewport()->setViewPosition (0, 500);
    const auto position = list->getViewport()->getViewPositionY();
    ASSERT_GT (position, 0);
    downloader->showSettings();
    EXPECT_EQ (focused(), &downloader->getSettingsDialog()->analyticsSwitch);
    downloader->getSettingsDialog()->saveButton.onClick();
    ASSERT_TRUE (waitForList());
    EXPECT_TRUE (
        pumpUntil ([&] { return downloader->getDownloadsList()->getViewport()->getViewPositionY() == position; }));
}

TEST_F (DownloaderTest, TheListMovesBetweenRowsWithUpAndDownAndSpacePressesTheRowsButton)
{
    create();
    ASSERT_TRUE (showOnDesktop());
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());

    // Once the consent panel is answered, the keyboard goes on to the list's first row.
    ASSERT_NE (downloader->getPrivacyDialog(), nullptr);
    downloader->getPrivacyDialog()->getAcceptButton().triggerClick();
    auto* list = downloader->getDownloadsList();
    ASSERT_TRUE (pumpUntil ([&] { return list->getFocusedRow() == 0; }));

    // Down moves row by row, well past the visible part, scrolling each into view.
    const int last = list->getNumRowsInTree() - 1;

    for (int row = 1; row <= last; ++row)
    {
        press (key (juce::KeyPress::downKey));
        ASSERT_TRUE (pumpUntil ([&] { return list->getFocusedRow() == row; })) << row;
        auto* button = list->getMainButtonOfRow (row);
        EXPECT_EQ (focused(), button);
        EXPECT_TRUE (list->getViewport()->getViewArea().contains (
            list->getViewport()->getViewedComponent()->getLocalArea (button, button->getLocalBounds())))
            << row;
    }

    press (key (juce::KeyPress::downKey)); // stays on the last row
    EXPECT_TRUE (pumpUntil ([&] { return list->getFocusedRow() == last; }));

    // Back to the first product, whose Space installs it.
    for (int row = last; row > 1; --row)
        press (key (juce::KeyPress::upKey));

    ASSERT_TRUE (pumpUntil ([&] { return list->getFocusedRow() == 1; }));
    ASSERT_TRUE (acceptLicence());
    slowDownloads();
    press (key (juce::KeyPress::spaceKey));
    EXPECT_TRUE (
        pumpUntil ([this] { return !downloader->getDownloadsList()->getInstallQueue().queuedItems.isEmpty(); }));
    downloader->getDownloadsList()->getInstallQueue().stopAll();
    closeAlerts();
}

// Ctrl+F takes the search field, which filters as one types; Escape clears it and Down goes on to
// the list. A product behind the catalogue is counted above the list, and "Update all" plans it.
TEST_F (DownloaderTest, SearchFiltersAsOneTypesAndUpdateAllPlansWhatIsBehind)
{
    const auto plist = system.root.getChildFile ("usr/local/lib/vst3/Ondine.vst3/Contents/Info.plist");
    ASSERT_TRUE (plist.getParentDirectory().createDirectory());
    ASSERT_TRUE (
        plist.replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleShortVersionString</key><string>2.1.0</string></dict></plist>\n"));
    create();
    ASSERT_TRUE (showOnDesktop());
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());
    ASSERT_NE (downloader->getPrivacyDialog(), nullptr);
    downloader->getPrivacyDialog()->getAcceptButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getPrivacyDialog() == nullptr; }));
    closeAlerts();

    auto& toolbar = downloader->getListToolbar();
    auto* list = downloader->getDownloadsList();
    const auto everything = list->getNumShownProducts();
    EXPECT_TRUE (toolbar.isVisible());
    EXPECT_TRUE (toolbar.updateAllButton.isVisible());
    EXPECT_EQ (list->getFilter().withUpdates().size(), 1);

    press (key ('f', juce::ModifierKeys::ctrlModifier));
    ASSERT_TRUE (pumpUntil ([&] { return focused() == &toolbar.searchField; }));
    type ("LOAM");
    EXPECT_TRUE (pumpUntil ([&] { return list->getNumShownProducts() == 1; }));
    press (key (juce::KeyPress::escapeKey));
    EXPECT_TRUE (pumpUntil ([&] { return list->getNumShownProducts() == everything; }));
    EXPECT_TRUE (toolbar.searchField.isEmpty());
    press (key (juce::KeyPress::downKey));
    ASSERT_TRUE (pumpUntil ([&] { return list->getFocusedRow() == 0; }));

    toolbar.updateAllButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllPlanDialog() != nullptr; }));
    auto* dialog = downloader->getInstallAllPlanDialog();
    const auto text = dialog->details.getText();
    EXPECT_TRUE (text.startsWith ("To update, in this order:\n  Ondine Synth 2.3.0 (")) << text;
    EXPECT_TRUE (text.contains ("): owned, update (2.1.0 to 2.3.0)\n")) << text;
    EXPECT_EQ (focused(), &dialog->startButton);
    press (key (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllPlanDialog() == nullptr; }));
    EXPECT_TRUE (list->getInstallQueue().queuedItems.isEmpty());
}

// A product that is on the disk without a receipt (installed before receipts were kept) cannot be
// removed automatically: the question says so and offers its folder instead.
TEST_F (DownloaderTest, AProductWithoutAReceiptOffersItsFolderInsteadOfUninstalling)
{
    installtest::CapturingLogger logger;
    const auto plist = system.root.getChildFile ("usr/local/lib/vst3/Ondine.vst3/Contents/Info.plist");
    ASSERT_TRUE (plist.getParentDirectory().createDirectory());
    ASSERT_TRUE (plist.replaceWithText ("<plist><dict><key>CFBundleShortVersionString</key><string>2.3.0</string>"
                                        "</dict></plist>"));
    create();
    ASSERT_TRUE (showOnDesktop());
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());
    closeAlerts();
    auto* ondine = downloader->getCommonObjects().catalogue.getItemById ("tvx-ondine");
    ASSERT_NE (ondine, nullptr);
    EXPECT_EQ (ondine->getInstalledLocation(), plist.getParentDirectory().getParentDirectory());
    ASSERT_TRUE (pumpUntil ([this] { return downloader->isHelperConnected(); }, 20000));
    if (auto* consent = downloader->getPrivacyDialog())
        consent->getAcceptButton().triggerClick();

    // The question comes from the row's "⋯", which has the keyboard again once it is answered.
    juce::Button* more = nullptr;
    auto* list = downloader->getDownloadsList();

    for (int row = 0; row < list->getNumRowsInTree() && more == nullptr; ++row)
        if (auto* button = list->getMainButtonOfRow (row))
            if (auto* product =
                    dynamic_cast<downloader::DownloadsList::TreeItemComponent*> (button->getParentComponent());
                product != nullptr && &product->item == ondine)
                more = &product->moreButton;

    ASSERT_NE (more, nullptr);
    ASSERT_TRUE (pumpUntil (
        [more]
        {
            more->grabKeyboardFocus();
            return more->hasKeyboardFocus (false);
        }));

    downloader->uninstallProduct (*ondine);
    juce::AlertWindow* question = nullptr;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            question = alerts().isEmpty() ? nullptr : alerts().getFirst();
            return question != nullptr;
        },
        20000));
    EXPECT_EQ (question->getName(), "Uninstall Ondine Synth");
    EXPECT_TRUE (logger.contains ("No receipt for Ondine Synth: it cannot be removed automatically"));
    juce::StringArray buttons;

    for (auto* child : question->getChildren())
        if (auto* button = dynamic_cast<juce::TextButton*> (child))
            buttons.add (button->getButtonText());

    EXPECT_EQ (buttons, (juce::StringArray { "Show in folder", "Cancel" }));
    EXPECT_FALSE (ondine->removing);
    EXPECT_NE (focused(), more);
    ASSERT_NE (question->getPeer(), nullptr);
    EXPECT_TRUE (question->getPeer()->handleKeyPress (key (juce::KeyPress::escapeKey))); // "Cancel"
    EXPECT_TRUE (pumpUntil ([&] { return alerts().isEmpty() && focused() == more; }));
    EXPECT_TRUE (plist.existsAsFile());
}

TEST_F (DownloaderTest, DownloadsCutByQuittingAreOfferedAtTheNextStart)
{
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());

    // A download that is still on its way when the application quits.
    devservice::FailureSwitches slow;
    slow.pathFilter = ".pkg";
    slow.delayMs = 5000;
    service.setFailures (slow);
    auto& queue = downloader->getDownloadsList()->getInstallQueue();
    auto* ondine = downloader->getCommonObjects().catalogue.getItem (0);
    ASSERT_NE (ondine, nullptr);
    const auto name = ondine->getName(), id = ondine->getId(); // the item goes with its window
    queue.enqueue (ondine);
    EXPECT_TRUE (downloader->describeWork().startsWith (name + " is ")) << downloader->describeWork();
    downloader->rememberInterruptedWork();
    downloader.reset();
    service.setFailures ({});

    // The next start offers it in one line under the header; Dismiss forgets it.
    create();
    ASSERT_TRUE (waitForList());
    auto* bar = downloader->getInterruptedDownloadsBar();
    ASSERT_NE (bar, nullptr);
    EXPECT_EQ (bar->getTitle(), "1 download was interrupted");
    EXPECT_EQ (bar->getHelpText(), name);
    EXPECT_TRUE (bar->isVisible());
    EXPECT_EQ (bar->getY(), downloader->getMenus()->getBottom() + 2);
    bar->dismissButton.onClick();
    EXPECT_EQ (downloader->getInterruptedDownloadsBar(), nullptr);
    downloader.reset();
    create();
    ASSERT_TRUE (waitForList());
    EXPECT_EQ (downloader->getInterruptedDownloadsBar(), nullptr);

    // Continue installs them again as a run, after the licence.
    downloader->getCommonObjects().settings.tree.setProperty (Downloader::interruptedDownloadsKey,
                                                              id + ",no-such-product", nullptr);
    downloader->downloadCatalogue();
    ASSERT_TRUE (waitForList());
    ASSERT_NE (downloader->getInterruptedDownloadsBar(), nullptr);
    EXPECT_EQ (downloader->getInterruptedDownloadsBar()->getTitle(), "1 download was interrupted");
    downloader->getInterruptedDownloadsBar()->continueButton.onClick();
    EXPECT_EQ (downloader->getInterruptedDownloadsBar(), nullptr);
    EXPECT_TRUE (pumpUntil (
        [this]
        {
            return downloader->getAgreementDialog() != nullptr ||
                   !downloader->getDownloadsList()->getInstallQueue().queuedItems.isEmpty();
        }));
    EXPECT_FALSE (downloader->getCommonObjects().settings.tree.hasProperty (Downloader::interruptedDownloadsKey));
}

TEST_F (DownloaderTest, AFailedDownloadShowsTheErrorBoxAndTheRetryButton)
{
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());

    devservice::FailureSwitches failures;
    failures.pathFilter = "get-products";
    failures.page = devservice::FailureSwitches::Page::forbidden;
    service.setFailures (failures);

    downloader->downloadCatalogue();
    EXPECT_EQ (downloader->getDownloadsList(), nullptr); // dropped before the items go
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getRetryButton().isVisible(); }, 20000));

    ASSERT_EQ (alerts().size(), 1);
    EXPECT_EQ (alerts()[0]->getName(), "Error");
    // 160 x 30, centred in what the header, the mailing band and the advert leave (it used to be
    // compared with its own y).
    const auto& retry = downloader->getRetryButton();
    const int top = downloader->getMenus()->getBottom() + 2;
    int bottom = downloader->getHeight();

    for (auto* child : downloader->getChildren())
        if (child->isVisible() && child != &retry && child->getY() > top + 100 && child->getWidth() == 1000)
            bottom = juce::jmin (bottom, child->getY() - (child == downloader->getAdvert() ? 2 : 0));

    EXPECT_EQ (retry.getBounds(), juce::Rectangle<int> (420, top + (bottom - top - 30) / 2, 160, 30))
        << "free area " << top << " to " << bottom;

    // Retrying twice while one download runs starts one thread; the spinner shows until it ends.
    // The catalogue answers slowly, so the first download still runs at the second click.
    devservice::FailureSwitches slow;
    slow.pathFilter = "get-products";
    slow.delayMs = 500;
    service.setFailures (slow);
    closeAlerts();
    const auto catalogueRequests = [this]
    {
        int n = 0;
        for (auto& request : service.getRequestLog())
            n += request.path == "/keld/get-products.php" ? 1 : 0;
        return n;
    };
    const auto before = catalogueRequests();
    downloader->getRetryButton().onClick();
    downloader->getRetryButton().onClick();
    EXPECT_TRUE (downloader->getSpinner().isVisible());
    ASSERT_TRUE (waitForList());
    EXPECT_EQ (catalogueRequests() - before, 1);
    EXPECT_FALSE (downloader->getRetryButton().isVisible());
}

TEST_F (DownloaderTest, ARefusedVersionOffersOnlyWhatItCan)
{
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());

    devservice::FailureSwitches failures;
    failures.refuseVersion = true;
    service.setFailures (failures);
    downloader->downloadCatalogue();

    ASSERT_TRUE (pumpUntil ([] { return alerts().size() == 1; }, 20000));
    EXPECT_EQ (alerts()[0]->getName(), "Sorry");
    EXPECT_EQ (alerts()[0]->getNumButtons(), 2); // the demo data names an update page: "Get Update", "Quit"

    closeAlerts(); // any answer ends the application at once
    EXPECT_EQ (quitRequests, 1);
}

TEST_F (DownloaderTest, TheVersionBoxOffersAnUpdateOnlyWithAnAddressAndEveryAnswerQuits)
{
    struct Case
    {
        const char* attributes;
        bool pressQuit;
        juce::StringArray buttons, opened;
    };

    const Case cases[] = {
        { "message=\"Too old\" url=\"http://x/update\"", false, { "Get Update", "Quit" }, { "http://x/update" } },
        { "message=\"Too old\" url=\"http://x/update\"", true, { "Get Update", "Quit" }, {} },
        { "message=\"Too old\"", false, { "Quit" }, {} },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        testutils::ScriptedServer server;
        server.set ("/keld/required-version.php", { 200, std::string ("<reply><min_downloader_version ") +
                                                             c.attributes + ">99</min_downloader_version></reply>" });
        testutils::ScopedCommandLine serverLine (
            { "--url=" + server.origin() + "/keld/", "--site=" + server.origin(), "--no-browser-login" });
        testutils::RecordingUserInteraction recording;
        recording.pressSecondButton = c.pressQuit;
        const auto quitsBefore = quitRequests;

        {
            Downloader window (juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                                   .getChildFile ("Tarvex/SoftwareManager.settings"),
                               recording, clock);
            window.downloadCatalogue();
            ASSERT_TRUE (pumpUntil ([&] { return quitRequests > quitsBefore; }, 20000));
        }

        EXPECT_EQ (quitRequests, quitsBefore + 1);
        const auto sorry = std::find_if (recording.boxes.begin(), recording.boxes.end(),
                                         [] (auto& box) { return box.title == "Sorry"; });
        ASSERT_NE (sorry, recording.boxes.end());
        EXPECT_EQ (sorry->message, "Too old");
        EXPECT_EQ (sorry->buttons, c.buttons);
        EXPECT_EQ (recording.opened, c.opened);

        for (auto& request : server.requests())
            EXPECT_NE (request, "/keld/get-products.php");
    }
}

TEST_F (DownloaderTest, TheNonDisclosureAgreementIsFetchedOnlyForATesterWithBetaBuilds)
{
    struct Case
    {
        const char *email, *password;
        int betaBuilds;
    };

    for (auto c : { Case { "demo@tarvex.test", "tarvex-demo", 0 }, Case { "beta@tarvex.test", "tarvex-beta", 2 } })
    {
        SCOPED_TRACE (c.email);
        installtest::CapturingLogger logger;
        create();
        signIn (c.email, c.password);
        ASSERT_TRUE (waitForList());

        const auto line = "Beta refresh completed, " + juce::String (c.betaBuilds) + " products";
        ASSERT_TRUE (pumpUntil ([&] { return logger.contains (line); }, 20000)) << logger.all();
        auto& nda = *downloader->getCommonObjects().ndaManager;

        if (c.betaBuilds == 0)
            EXPECT_FALSE (nda.isFetching() || nda.getLatestInfo().version > 0);
        else
            EXPECT_TRUE (pumpUntil ([&] { return nda.getLatestInfo().version > 0; }, 20000));

        closeAlerts();
        downloader->getClient().logout(); // the next account signs in afresh
        downloader.reset();
    }
}

TEST_F (DownloaderTest, TheBrowsersReturnWakesTheWaitingSignIn)
{
    // Browser sign-in offered: no "--no-browser-login" this time.
    testutils::ScopedCommandLine browserLine ({ "--url=" + service.getBaseUrl(), "--site=" + service.getOrigin() });
    create();
    auto* login = downloader->getLoginScreen();
    ASSERT_NE (login, nullptr);

    juce::CriticalSection lock;
    juce::StringArray opened;
    login->getBrowserLogin().setBrowserOpener (
        [&] (const juce::URL& page)
        {
            const juce::ScopedLock sl (lock);
            opened.add (page.toString (true));
            return true;
        });
    login->getBrowserLogin().setTiming ({ 600000, 60000, 600000, 299999 }); // polls only when woken
    login->startBrowserLogin();

    juce::String page;
    ASSERT_TRUE (pumpUntil (
        [&]
        {
            const juce::ScopedLock sl (lock);
            page = opened[0];
            return page.isNotEmpty();
        }));

    // The user signs in on the site, which sends the browser back to the application.
    juce::WebInputStream signIn ((juce::URL (page)), false);
    signIn.withNumRedirectsToFollow (0);
    ASSERT_TRUE (signIn.connect (nullptr));
    ASSERT_EQ (signIn.getStatusCode(), 302);

    const auto checks = [this]
    {
        int n = 0;
        for (auto& request : service.getRequestLog())
            n += request.path.find ("check-browser-login-token") != std::string::npos ? 1 : 0;
        return n;
    };

    pumpUntil ([] { return false; }, 200);
    EXPECT_EQ (checks(), 0) << "nothing but the return wakes the worker";

    downloader->browserLoginReturned();
    ASSERT_TRUE (waitForList());
    EXPECT_GE (checks(), 1);
    EXPECT_EQ (downloader->getClient().getEmail(), "demo@tarvex.test");
}

TEST_F (DownloaderTest, TheSupportBundleListsTheProductsAndHoldsNoSession)
{
    testutils::RecordingUserInteraction recording;
    const auto folder = testutils::makeUniqueTemporaryFolder ("tvx-bundle");
    recording.chosenFile = folder.getChildFile ("for support"); // ".zip" is added

    Downloader window (juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
                           .getChildFile ("Tarvex/SoftwareManager.settings"),
                       recording, clock);
    ASSERT_NE (window.getLoginScreen(), nullptr);
    window.getLoginScreen()->onLogin ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (pumpUntil ([&] { return window.getDownloadsList() != nullptr; }, 20000));
    const auto cookie = window.getClient().getCookie();
    ASSERT_TRUE (cookie.isNotEmpty());

    window.saveSupportBundle();
    const auto zip = folder.getChildFile ("for support.zip");
    ASSERT_TRUE (zip.existsAsFile());
    EXPECT_EQ (recording.folderRequests, juce::StringArray ("Save support bundle"));
    ASSERT_FALSE (recording.boxes.empty());
    EXPECT_EQ (recording.boxes.back().title, "Support bundle saved");

    auto entries = testutils::readZip (zip);
    EXPECT_EQ (entries.size(), (size_t) downloader::SupportBundle::entryNames().size());
    EXPECT_TRUE (entries["summary.txt"].contains ("Signed in as: demo@tarvex.test"));
    EXPECT_TRUE (entries["products.txt"].contains ("Ondine Synth\tInstruments\tyes\tno\t2.3.0\n"))
        << entries["products.txt"];
    EXPECT_TRUE (entries["helper.txt"].contains ("connected: "));
    EXPECT_TRUE (entries["log.txt"].isNotEmpty());

    for (auto& [name, text] : entries)
    {
        EXPECT_FALSE (text.contains (cookie)) << name;
        if (name != "summary.txt")
        {
            EXPECT_FALSE (text.contains ("demo@tarvex.test")) << name;
        }
    }

    // Cancelling the file dialog writes nothing.
    recording.chosenFile = juce::File();
    const auto boxes = recording.boxes.size();
    window.saveSupportBundle();
    EXPECT_EQ (recording.boxes.size(), boxes);
    (void) folder.deleteRecursively();
}

TEST_F (DownloaderTest, InstallAllSaysWhatItWillDoBeforeItStarts)
{
    installtest::CapturingLogger logger;
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());
    closeAlerts();
    auto& list = *downloader->getDownloadsList();
    ASSERT_TRUE (list.onInstallAllRequested != nullptr);

    // The licence is not accepted yet: the plan names it.
    list.onInstallAllRequested ("Instruments");
    auto* dialog = downloader->getInstallAllPlanDialog();
    ASSERT_NE (dialog, nullptr);
    const auto text = dialog->details.getText();
    EXPECT_TRUE (text.contains ("To install, in this order:\n  Ondine Synth 2.3.0 (")) << text;
    EXPECT_TRUE (text.contains ("): owned, installable\n")) << text;
    EXPECT_TRUE (text.contains ("Loam Bass: not installable: ")) << text;
    EXPECT_TRUE (text.contains ("You will be asked once, for the whole run, to accept: End User License Agreement."))
        << text;
    EXPECT_TRUE (dialog->startButton.isEnabled());
    EXPECT_FALSE (logger.get().joinIntoString ("\n").contains ("Considering:")) << "planning logs no decision";

    // Cancel queues nothing.
    dialog->cancelButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllPlanDialog() == nullptr; }));
    EXPECT_TRUE (list.getInstallQueue().queuedItems.isEmpty());

    // With the licence accepted, Start runs the section install at once.
    auto& eula = *downloader->getCommonObjects().eulaManager;
    ASSERT_TRUE (pumpUntil ([&] { return eula.getLatestInfo().version > 0; }, 20000));
    eula.acceptAgreement (eula.getLatestInfo().version);
    list.onInstallAllRequested ("Instruments");
    dialog = downloader->getInstallAllPlanDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_FALSE (dialog->details.getText().contains ("You will be asked"));
    const auto planned = dialog->getPlan().entries.size();

    // The downloads answer slowly, so that the products are still on their way when they are
    // cancelled below, however slowly the test runs.
    devservice::FailureSwitches slow;
    slow.pathFilter = "/files/";
    slow.delayMs = 3000;
    service.setFailures (slow);
    dialog->startButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return logger.contains ("=== installSection complete ==="); }));
    EXPECT_EQ (downloader->getInstallAllPlanDialog(), nullptr);
    EXPECT_EQ ((size_t) logger.count ("  -> ENQUEUEING for install"), planned);

    // Cancelling every product ends the run, once an install the helper has begun has ended: the
    // summary gives every planned product once, each cancelled one as skipped.
    for (auto* item : juce::Array<downloader::Item*> (list.getInstallQueue().queuedItems))
        list.getInstallQueue().cancel (item);

    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllSummaryDialog() != nullptr; }, 30000));
    auto* summary = downloader->getInstallAllSummaryDialog();
    const auto& ran = summary->getSummary();
    EXPECT_TRUE (summary->isVisible());
    EXPECT_FALSE (summary->getBounds().isEmpty());
    EXPECT_EQ (ran.title, "Instruments");
    const auto cancelled =
        std::count_if (ran.skipped.begin(), ran.skipped.end(),
                       [] (const downloader::RunSummary::Line& l) { return l.reason == "cancelled"; });
    EXPECT_EQ (ran.installed.size() + ran.failed.size() + (size_t) cancelled, planned) << ran.describe();
    EXPECT_GE (cancelled, 1) << ran.describe();
    EXPECT_TRUE (summary->details.getText().startsWith (ran.headline() + ".\n")) << summary->details.getText();
    EXPECT_EQ (summary->retryButton.isVisible(), !ran.failed.empty());
    summary->closeButton.triggerClick();
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getInstallAllSummaryDialog() == nullptr; }));

    // "Retry failed" queues the failed products again, found by their ids in the list.
    auto* ondine = downloader->getCommonObjects().catalogue.getItemById ("tvx-ondine");
    ASSERT_NE (ondine, nullptr);
    downloader::RunSummary failedRun;
    failedRun.title = "Instruments";
    failedRun.failed.push_back ({ ondine->getId(), ondine->getName(), "Download failed" });
    downloader->showInstallAllSummary (failedRun);
    summary = downloader->getInstallAllSummaryDialog();
    ASSERT_NE (summary, nullptr);
    ASSERT_TRUE (summary->retryButton.isVisible());
    const auto startsBefore = logger.count ("Install started: Ondine Synth");
    list.getInstallQueue().onRunFinished = nullptr; // the retried run may end at once (no helper here)
    summary->retryButton.triggerClick();

    ASSERT_TRUE (pumpUntil ([&] { return logger.count ("Install started: Ondine Synth") == startsBefore + 1; }));
    EXPECT_EQ (downloader->getInstallAllSummaryDialog(), nullptr);
    EXPECT_TRUE (logger.contains ("Retrying the failed installs of 'Instruments': Ondine Synth"));
    list.getInstallQueue().cancel (ondine);
}

TEST_F (DownloaderTest, TheHelperWarningWaitsForTheStartupDelay)
{
    // No helper can come up: the bundled copy is missing.
    auto environment = system.environment();
    environment.bundledHelper = juce::File ("/nonexistent/com.tarvex.tarvexhelper");
    environment.blessing.sources.helper = environment.bundledHelper;
    TarvexInstaller::setEnvironmentForNewInstances (environment);

    create();
    clock.advance (Downloader::helperWarningDelayMs - 1);
    EXPECT_FALSE (downloader->isHelperWarningShown());
    clock.advance (1);
    EXPECT_TRUE (downloader->isHelperWarningShown());
}

TEST_F (DownloaderTest, MenuAndDialogs)
{
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());

    auto itemTexts = [this]
    {
        juce::StringArray texts;
        auto menu = downloader->getMenus()->createMenu();

        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            texts.add (it.getItem().isSeparator ? juce::String ("--") : it.getItem().text);

        return texts;
    };

    const juce::StringArray withoutBeta { "About",
                                          "Show log",
                                          juce::String (juce::CharPointer_UTF8 ("Save support bundle\xe2\x80\xa6")),
                                          "Refresh",
                                          "Fix permissions",
                                          "Settings",
                                          "Show license agreement",
                                          "--",
                                          "Logout",
                                          "Quit" };
    EXPECT_EQ (itemTexts(), withoutBeta);

    // The items with a shortcut show it.
    juce::StringPairArray shortcuts;
    auto menu = downloader->getMenus()->createMenu();

    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().shortcutKeyDescription.isNotEmpty())
            shortcuts.set (it.getItem().text, it.getItem().shortcutKeyDescription);

    EXPECT_EQ (shortcuts.size(), 3);
    EXPECT_EQ (shortcuts["Quit"], Downloader::quitKey.getTextDescriptionWithIcons());
    EXPECT_EQ (shortcuts["Refresh"], "F5");
    EXPECT_EQ (shortcuts["Settings"], Downloader::settingsKey.getTextDescriptionWithIcons());

    // The same menu for a tester once a beta build has arrived.
    downloader->getCommonObjects().betaServerClient.betaItems.add (new downloader::BetaItem ("Beta", "e", "c"));
    EXPECT_TRUE (itemTexts().contains ("Show beta tester NDA"));

    downloader->showSettings();
    auto* first = downloader->getSettingsDialog();
    downloader->showSettings();
    EXPECT_NE (downloader->getSettingsDialog(), first);
    EXPECT_EQ (downloader->getSettingsDialog()->getBounds(), juce::Rectangle<int> (250, 275, 500, 350));

    // The switch's choice waits for SAVE: never chosen gives high, again essential; Cancel
    // (or Escape) keeps what was stored.
    using Choice = DownloaderPrivacyDialog::AnalyticsChoice;
    DownloaderPrivacyDialog::setAnalyticsChoice (Choice::notSet);
    downloader->showSettings();
    auto& analyticsSwitch = downloader->getSettingsDialog()->analyticsSwitch;
    analyticsSwitch.clicked();
    EXPECT_EQ (analyticsSwitch.choice, Choice::high);
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), Choice::notSet);
    downloader->getSettingsDialog()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    ASSERT_TRUE (pumpUntil ([this] { return downloader->getSettingsDialog() == nullptr; }));
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), Choice::notSet);

    downloader->showSettings();
    downloader->getSettingsDialog()->analyticsSwitch.clicked();
    downloader->getSettingsDialog()->analyticsSwitch.clicked();
    EXPECT_EQ (downloader->getSettingsDialog()->analyticsSwitch.choice, Choice::essential);
    downloader->getSettingsDialog()->saveButton.onClick();
    EXPECT_EQ (downloader->getSettingsDialog(), nullptr);
    EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), Choice::essential);

    // "Install for" waits for SAVE too, which stores it; the next install follows it.
    using downloader::InstallFor;
    using downloader::PackageInstaller;
    EXPECT_EQ (PackageInstaller::getInstallFor(), InstallFor::everyone);

    for (auto [id, text, forWhom, stored] :
         { std::tuple { 2, "only me", InstallFor::onlyMe, "onlyMe" },
           std::tuple { 1, "everyone on this computer", InstallFor::everyone, "everyone" } })
    {
        downloader->showSettings();
        downloader->getSettingsDialog()->installForChoice.setSelectedId (id);
        downloader->getSettingsDialog()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        EXPECT_NE (PackageInstaller::getInstallFor(), forWhom) << text << ": Escape keeps what was stored";

        downloader->showSettings();
        downloader->getSettingsDialog()->installForChoice.setSelectedId (id);
        EXPECT_EQ (downloader->getSettingsDialog()->installForChoice.getText(), text);
        downloader->getSettingsDialog()->saveButton.onClick();
        EXPECT_EQ (PackageInstaller::getInstallFor(), forWhom) << text;
        EXPECT_EQ (downloader->getCommonObjects().settings.tree.getProperty ("installFor").toString(),
                   juce::String (stored));
    }

    downloader->showAbout();
    ASSERT_NE (downloader->getAboutDialog(), nullptr);
    EXPECT_EQ (downloader->getAboutDialog()->getBounds(), juce::Rectangle<int> (250, 300, 500, 300));

    downloader->logout();
    EXPECT_NE (downloader->getLoginScreen(), nullptr);
    EXPECT_EQ (downloader->getDownloadsList(), nullptr);
}

TEST_F (DownloaderTest, LayoutKeepsItsStrips)
{
    create();
    signIn ("demo@tarvex.test", "tarvex-demo");
    ASSERT_TRUE (waitForList());
    ASSERT_NE (downloader->getAdvert(), nullptr); // the demo catalogue has an advert

    downloader->setSize (800, 900);
    EXPECT_EQ (downloader->getAdvert()->getHeight(), 100);
    EXPECT_EQ (downloader->getMenus()->getHeight(), 80);

    downloader->setSize (800, 80);
    EXPECT_EQ (downloader->getMenus()->getHeight(), 80);
    EXPECT_EQ (downloader->getDownloadsList()->getHeight(), 0);

    // Down to the smallest window the advert gives way to the search line, a heading and three
    // product rows (on a 1366 x 768 screen the content is 688 high: there the search line and
    // the mailing band leave room for a heading and two and a half rows), and a wide window
    // widens the list, not the advert.
    for (auto size : { juce::Point<int> (1000, 688), juce::Point<int> (1000, 728), juce::Point<int> (2400, 900) })
    {
        SCOPED_TRACE (size.toString());
        downloader->setSize (size.x, size.y);
        auto* advert = downloader->getAdvert();
        EXPECT_GE (downloader->getDownloadsList()->getHeight(), 3 * downloader::DownloadsList::productRowHeight +
                                                                    downloader::DownloadsList::headingRowHeight -
                                                                    ListToolbar::height);
        EXPECT_TRUE (!advert->isVisible() || advert->getHeight() <= Downloader::maximumAdvertHeight);
    }
}

// The settings show what the cache of verified installers holds, empty it on request, and switch
// "Keep downloaded installers" in the policy and in the settings file, read again at the next start.
TEST_F (DownloaderTest, SettingsShowTheInstallerCacheEmptyItAndSwitchItOff)
{
    create();
    juce::MemoryBlock data (2048);
    data.fillWith (7);
    const auto sha = juce::SHA256 (data).toHexString();
    const auto cached = downloader::InstallerCache::defaultFolder().getChildFile (sha + ".pkg");
    ASSERT_TRUE (cached.getParentDirectory().createDirectory());
    ASSERT_TRUE (cached.replaceWithData (data.getData(), data.getSize()));

    downloader->showSettings();
    auto* dialog = downloader->getSettingsDialog();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->cacheSizeLabel.getText(), "Installers kept: 2 KB");
    EXPECT_TRUE (dialog->emptyCacheButton.isEnabled());
    EXPECT_TRUE (dialog->keepInstallersToggle.getToggleState());
    EXPECT_TRUE (dialog->keepInstallersToggle.isVisible());

    dialog->emptyCacheButton.onClick();
    EXPECT_FALSE (cached.exists());
    EXPECT_EQ (dialog->cacheSizeLabel.getText(), "Installers kept: 0 KB");
    EXPECT_FALSE (dialog->emptyCacheButton.isEnabled());

    dialog->keepInstallersToggle.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (downloader::InstallerCache::getPolicy().keepInstallers); // not before SAVE
    dialog->saveButton.onClick();
    EXPECT_FALSE (downloader::InstallerCache::getPolicy().keepInstallers);
    EXPECT_FALSE ((bool) downloader->getCommonObjects().settings.tree.getProperty ("keepInstallers", true));

    downloader::InstallerCache::setPolicy ({});
    downloader.reset();
    create();
    EXPECT_FALSE (downloader::InstallerCache::getPolicy().keepInstallers);
    downloader::InstallerCache::setPolicy ({});
}
