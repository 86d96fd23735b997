/*
 * Runs the main window. It signs the user in through the client, downloads the catalogue, then
 * builds the downloads list and wires its callbacks to the toolbar, notifications, plan and
 * summary dialogs and the uninstall flow. Screens are unique_ptr members that are replaced as the
 * state changes. Login, privacy, agreement and modal dialogs lie over the list, and present() and
 * childrenChanged() move keyboard focus into a dialog and back when the last one goes. Callbacks
 * that may outlive the window go through whileAlive, and callbacks owned by a dialog copy what
 * they need before deleting it.
 */
#include "app/Downloader.h"

#include "install/Updates.h"

#include "core/DownloaderAnalytics.h"
#include "support/SupportBundle.h"
#include "ui/DefaultRemoteImage.h"
#include "ui/DisplaySummary.h"
#include "ui/SafeCallback.h"

Downloader::Downloader (juce::File settingsFile, downloader::UserInteraction& userToAsk,
                        downloader::Scheduler& schedulerToUse)
    : user (userToAsk), scheduler (schedulerToUse), common (std::move (settingsFile)),
      client (*common.configuration, [&user = userToAsk] (const juce::String& title, const juce::String& message)
              { user.showWarning (title, message); })
{
    // Read once here. After that, connectionMade and connectionLost keep it current through the
    // listener added below.
    helperConnected = installer->isConnected();

    menus = std::make_unique<Menus> (*this);
    addAndMakeVisible (*menus);
    addAndMakeVisible (mailingList);
    // The mailing-list panel can change its height, so the layout is redone and the list and
    // advert share what is left.
    mailingList.onLayoutNeeded = [this] { resized(); };
    addChildComponent (spinner);

    // Captures the shared pool by reference rather than the window, so pictures load on its four
    // threads.
    common.remoteImageFactory = [&pool = common.pool] (const juce::String& url)
    { return downloader::DefaultRemoteImage::create (pool, url); };

    common.betaServerClient.addListener (this);

    // A stored cookie means an earlier session, so the catalogue is fetched straight away. Without
    // one, the login screen shows the client's error message.
    if (client.getCookie().isNotEmpty())
        downloadCatalogue();
    else
        showLogin ({}, DownloaderLogin::error);

    addChildComponent (listToolbar);
    // Toolbar changes reach the list only while one exists. A list built later takes the toolbar's
    // search and show setting in catalogueDownloaded.
    listToolbar.onFilterChanged = [this] (const juce::String& text, downloader::ItemFilter::Show show)
    {
        if (downloadsList != nullptr)
            downloadsList->setFilter (text, show);
    };
    listToolbar.onUpdateAll = [this] { showUpdateAllPlan(); };
    // Leaving the search field moves the keyboard to the first row, but only when the list has
    // rows.
    listToolbar.onLeaveSearch = [this]
    {
        if (downloadsList != nullptr && downloadsList->getNumRowsInTree() > 0)
            downloadsList->moveFocus (0);
    };

    retryButton.onClick = [this] { downloadCatalogue(); };
    addChildComponent (retryButton);

    // Set as the default for every window. The destructor clears it again before lookAndFeel goes.
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    installer->addListener (this);

    // Marks the start-up delay as passed and repaints. whileAlive drops the call if the window is
    // gone by then.
    scheduler.callAfterDelay (helperWarningDelayMs, downloader::whileAlive (this,
                                                                            [] (Downloader& d)
                                                                            {
                                                                                d.startupDelayElapsed = true;
                                                                                d.repaint();
                                                                            }));

    common.eulaManager->start();
    // Either manager asking to be shown opens the agreement dialog with acceptance required.
    common.eulaManager->onShowRequired = [this] { showAgreement (*common.eulaManager, true); };
    common.ndaManager->onShowRequired = [this] { showAgreement (*common.ndaManager, true); };

    // Every 2500 ms, timerCallback repaints, so painted state such as the busy text follows
    // changes that bring no repaint of their own.
    startTimer (2500);
}

Downloader::~Downloader()
{
    // Set first, because removing children below calls childrenChanged, which must not post focus
    // changes during teardown.
    destroying = true;
    installer->removeListener (this);
    juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr);
    client.removeListener (this);
    common.betaServerClient.removeListener (this);

    // The screens that point into the services go before the services do.
    agreementDialog.reset();
    downloadsList.reset();
    // The managers live on in the services after this body, so their callbacks into this window
    // are cleared.
    common.eulaManager->onShowRequired = nullptr;
    common.ndaManager->onShowRequired = nullptr;
}

void Downloader::downloadCatalogue (KeepListPosition keep)
{
    interruptedBar.reset(); // offered again once the new list is there
    listPositionToRestore.reset();

    // The scroll position is read before the list is deleted. catalogueDownloaded sets it back
    // once the new list has been laid out.
    if (keep == KeepListPosition::yes && downloadsList != nullptr)
        listPositionToRestore = downloadsList->getViewport()->getViewPositionY();

    downloadsList.reset();
    spinner.setVisible (true);

    const auto email = client.getEmail();
    const auto cookie = client.getCookie();

    // The beta client restarts with the same email and cookie, so beta products follow the current
    // session.
    common.betaServerClient.restart (email, cookie);

    // The result arrives in catalogueDownloaded, and only while this window is still alive.
    common.catalogue.startDownload (email, cookie,
                                    downloader::whileAlive (this,
                                                            [] (Downloader& d, auto version, auto result, auto reason)
                                                            { d.catalogueDownloaded (version, result, reason); }));

    // The privacy panel is offered on each catalogue fetch until an analytics choice has been
    // stored.
    showAnalyticsPermissionIfUnasked();
    resized();
    repaint();
}

// Gives the keyboard to the front-most screen, checked in this order: a modal about, settings,
// plan or summary dialog, then the agreement, privacy and visible login screens, and last the
// list's first row.
void Downloader::focusScreenInFront()
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    // True when the focus is on the screen or inside it, so a screen that already has focus keeps
    // it on the same control.
    const auto holdsFocus = [focused] (juce::Component& screen)
    { return focused != nullptr && (focused == &screen || screen.isParentOf (focused)); };

    for (auto* dialog : std::initializer_list<juce::Component*> { aboutDialog.get(), settingsDialog.get(),
                                                                  planDialog.get(), summaryDialog.get() })
    {
        // false counts the dialog as modal even while another modal component is in front of it.
        if (dialog != nullptr && dialog->isCurrentlyModal (false))
        {
            if (!holdsFocus (*dialog))
                dialog->grabKeyboardFocus();

            // The first modal dialog found ends the search, even if it already held focus.
            return;
        }
    }

    if (agreementDialog != nullptr)
    {
        if (!holdsFocus (*agreementDialog))
            agreementDialog->getFirstFocus().grabKeyboardFocus();
    }
    else if (privacyDialog != nullptr)
    {
        if (!holdsFocus (*privacyDialog))
            privacyDialog->grabKeyboardFocus();
    }
    else if (loginScreen != nullptr && loginScreen->isVisible())
    {
        if (!holdsFocus (*loginScreen))
            loginScreen->focusFirstField();
    }
    else if (!holdsFocus (*this) && downloadsList != nullptr && downloadsList->isShowing())
    {
        // Reached only when no control of the window holds focus, so a row the user has reached is
        // not taken away.
        downloadsList->moveFocus (0);
    }
}

void Downloader::childrenChanged()
{
    if (destroying)
        return;

    // A dialog over the list has gone: the focus goes back where it was before it.
    if (focusBeforeDialog == nullptr || aboutDialog != nullptr || settingsDialog != nullptr || planDialog != nullptr ||
        summaryDialog != nullptr || agreementDialog != nullptr)
        return;

    // Posted rather than done at once, because the removal can be reported while the dialog is
    // still being destroyed. std::exchange clears focusBeforeDialog, so focus is restored only
    // once.
    juce::MessageManager::callAsync (
        [previous = std::exchange (focusBeforeDialog, nullptr)]
        {
            // The earlier control may have been hidden or disabled meanwhile.
            if (previous != nullptr && previous->isShowing() && previous->isEnabled())
                previous->grabKeyboardFocus();
        });
}

void Downloader::showAnalyticsPermissionIfUnasked()
{
    // Asked only while no analytics choice is stored.
    if (DownloaderPrivacyDialog::getAnalyticsChoice() != DownloaderPrivacyDialog::AnalyticsChoice::notSet)
        return;

    // The panel's own button calls this; JUCE's click dispatch survives the button's deletion.
    privacyDialog = std::make_unique<DownloaderPrivacyDialog> (
        user,
        [this]
        {
            // Deleting the panel deletes this function too: only a copy of the window is used.
            auto* window = this;
            window->privacyDialog.reset();

            // The keyboard goes on to the list's first row.
            juce::MessageManager::callAsync (downloader::whileAlive (window,
                                                                     [] (Downloader& d)
                                                                     {
                                                                         // Acts only when the list is shown and no row has
                                                                         // focus, so a row the user already chose keeps it.
                                                                         if (d.downloadsList != nullptr &&
                                                                             d.downloadsList->isShowing() &&
                                                                             d.downloadsList->getFocusedRow() < 0)
                                                                             d.downloadsList->moveFocus (0);
                                                                     }));
        });
    // resized places the panel, at 400 pixels high, over the window.
    addAndMakeVisible (*privacyDialog);
    resized();

    // The panel takes the keyboard, on its first control: its choice still needs a button.
    if (privacyDialog->isShowing())
        privacyDialog->grabKeyboardFocus();
}

// Handles the end of a catalogue download in this order: a version refusal ends the application, a
// rejected session signs out to the login screen, any other failure warns and offers retry, and
// success builds a fresh list and wires its callbacks.
void Downloader::catalogueDownloaded (downloader::Catalogue::VersionError versionError, juce::Result result,
                                      downloader::Catalogue::FailureReason reason)
{
    spinner.setVisible (false);

    if (!versionError.ok)
    {
        // An update address adds Get Update before Quit. Without an address, Quit is the only
        // button.
        const bool canUpdate = versionError.url.isNotEmpty();
        juce::StringArray buttons;

        if (canUpdate)
            buttons.add ("Get Update");

        buttons.add ("Quit");

        user.askChoice (downloader::UserInteraction::Icon::warning, "Sorry", versionError.message, buttons,
                        [&userToAsk = user, canUpdate, url = versionError.url] (int button)
                        {
                            // With two buttons "Get Update" answers 1; every answer ends the application.
                            if (canUpdate && button == 1)
                                (void) userToAsk.openUrl (url);

                            downloader::CommonObjects::quitNow();
                        });
        return;
    }

    if (reason == downloader::Catalogue::sessionRejected)
    {
        // The old list is dropped and the client signs out before the login screen appears with a
        // notice.
        downloadsList.reset();
        retryButton.setVisible (false);
        client.logout();
        showLogin ("Your session has expired.  Please sign in again.", DownloaderLogin::notice);
        return;
    }

    if (result.failed())
    {
        user.showWarning ("Error", result.getErrorMessage());
        // The retry button calls downloadCatalogue again, and resized centres it where the list
        // would be.
        retryButton.setVisible (true);
        resized();
        return;
    }

    retryButton.setVisible (false);
    // A new list is built on each success and registered as a catalogue listener so it follows
    // later catalogue changes.
    downloadsList = std::make_unique<downloader::DownloadsList> (common.getListServices(), user);
    common.catalogue.addListener (downloadsList.get());
    downloadsList->onInstallAllRequested = [this] (const juce::String& section) { showInstallAllPlan (section); };
    // At the end of a run, a notification and the summary dialog both appear.
    downloadsList->getInstallQueue().onRunFinished = [this] (const downloader::RunSummary& summary)
    {
        announceRunFinished (summary);
        showInstallAllSummary (summary);
    };
    // Each finished single install is announced as a one-line summary. Outcomes other than
    // installed or failed announce nothing.
    downloadsList->getInstallQueue().onInstallFinished = [this] (downloader::Item& item)
    {
        downloader::RunSummary summary;
        const downloader::RunSummary::Line line { item.getId(), item.getName(), item.lastOutcome.reason };

        if (item.lastOutcome.kind == downloader::Item::Outcome::Kind::installed)
            summary.installed.push_back (line);
        else if (item.lastOutcome.kind == downloader::Item::Outcome::Kind::failed)
            summary.failed.push_back (line);
        else
            return;

        announceRunFinished (summary);
    };
    // Keeps the toolbar's update count equal to the number of listed products with updates.
    downloadsList->onProductsChanged = [this]
    {
        if (downloadsList != nullptr)
            listToolbar.setUpdateCount (downloadsList->getFilter().withUpdates().size());
    };
    downloadsList->onClearFilterRequested = [this]
    {
        listToolbar.clear();
        listToolbar.focusSearch();
    };
    downloadsList->onUninstallRequested = [this] (downloader::Item& item) { uninstallProduct (item); };
    downloadsList->onShowInFolderRequested = [this] (downloader::Item& item) { showProductFolder (item); };
    // A new list (a refresh) keeps what the user searched for.
    downloadsList->setFilter (listToolbar.getSearchText(), listToolbar.getShow());
    // Called once now so the count is right before the first change.
    downloadsList->onProductsChanged();
    addAndMakeVisible (*downloadsList);

    // An advert is made only when the catalogue gives a valid image.
    if (const auto advertImage = common.catalogue.getAdvertImage(); advertImage.isValid())
    {
        advert = std::make_unique<Advert> (advertImage, juce::URL (common.catalogue.getAdvertUrl()), user);
        addAndMakeVisible (*advert);
    }

    // Offered after the list exists, because the stored ids are looked up among its products.
    offerInterruptedDownloads();
    announceUpdates();
    resized();

    // The tree sizes its rows once laid out: the old scroll position is set after that.
    if (listPositionToRestore.has_value())
        juce::MessageManager::callAsync (
            downloader::whileAlive (this,
                                    [list = juce::Component::SafePointer<juce::Component> (downloadsList.get()),
                                     y = *std::exchange (listPositionToRestore, std::nullopt)] (Downloader& d)
                                    {
                                        // The list must still be the one this call was posted for.
                                        // A newer download replaces it, and the old position then
                                        // no longer applies.
                                        if (list != nullptr && list == d.downloadsList.get())
                                            d.downloadsList->getViewport()->setViewPosition (0, y);
                                    }));

    repaint();
}

// An empty message shows the client's error, styled as an error. A given message is always styled
// as a notice, whatever style is passed.
void Downloader::showLogin (const juce::String& message, DownloaderLogin::MessageStyle style)
{
    auto text = message;

    if (text.isEmpty())
    {
        text = client.getErrorMessage();

        // The client reports bad credentials as the word credentials, which is replaced here by a
        // sentence for the user.
        if (text == "credentials")
            text = "Invalid username or password.  Please try again.";

        style = DownloaderLogin::error;
    }
    else
    {
        style = DownloaderLogin::notice;
    }

    // Assigning deletes any earlier login screen.
    loginScreen = std::make_unique<DownloaderLogin> (user, client.getEmail(), juce::String(), text, style);

    // The window listens to the client only after a sign-in. refreshCompleted then deletes this
    // screen and either downloads the catalogue or shows login again.
    loginScreen->onLogin = [this] (const juce::String& email, const juce::String& password)
    {
        client.addListener (this);
        client.setCredentials (email, password);
        client.startRefresh();
        // Hidden rather than deleted, since this runs inside the login screen's own callback.
        loginScreen->setVisible (false);
    };

    loginScreen->onBrowserLoginComplete = [this] (const juce::String& cookie, const juce::String& email)
    {
        client.addListener (this);
        client.adoptSession (cookie, email);
        client.startRefresh();
        loginScreen->setVisible (false);
    };

    addAndMakeVisible (*loginScreen);
    resized();
}

void Downloader::browserLoginReturned()
{
    // A browser sign-in return is passed on only while a login screen exists. Otherwise it is
    // dropped.
    if (loginScreen != nullptr)
        loginScreen->getBrowserLogin().notify();
}

void Downloader::installedProductsChanged()
{
    // Every catalogue item tells its listeners, so rows redraw their installed state.
    for (auto* item : common.catalogue.getItems())
        item->notifyListeners();

    if (downloadsList != nullptr)
        downloadsList->repaint();
}

bool Downloader::areNotificationsOn() const
{
    // Notifications count as on when the setting was never stored.
    return (bool) common.settings.tree.getProperty (notificationsKey, true);
}

void Downloader::announceRunFinished (const downloader::RunSummary& summary)
{
    // Only news for someone looking elsewhere: the window in front shows it already.
    auto* window = dynamic_cast<juce::TopLevelWindow*> (getTopLevelComponent());

    // Skipped when notifications are off or this window is the active one.
    if (!areNotificationsOn() || (window != nullptr && window->isActiveWindow()))
        return;

    (void) notifications.show ("Installs finished", summary.notice());
}

void Downloader::announceUpdates()
{
    if (!areNotificationsOn())
        return;

    const auto updates = downloader::Updates::findAmong (common.catalogue.getItems());
    const auto now = juce::Time::currentTimeMillis();
    const auto last = (juce::int64) common.settings.tree.getProperty (updatesAnnouncedKey, 0);

    // At most one announcement a day. A last time within the past 24 hours stops it, but a last
    // time in the future does not. For example, last = now − 3,600,000 stops it, and last = now +
    // 1000 lets it through.
    if (updates.isEmpty() || (now >= last && now - last < juce::RelativeTime::days (1).inMilliseconds()))
        return;

    juce::StringArray names;

    for (auto* item : updates)
        names.add (item->getName());

    const auto count = updates.size();

    // The time is stored only when the notification was actually shown, so one that could not be
    // shown is tried again on the next catalogue.
    if (notifications.show (juce::String (count) + (count == 1 ? " update available" : " updates available"),
                            names.joinIntoString (", ")))
    {
        common.settings.tree.setProperty (updatesAnnouncedKey, now, nullptr);
        common.settings.save();
    }
}

void Downloader::refreshCompleted (KeldClient::ErrorCode code)
{
    // The login screen is deleted whatever the outcome. A failed refresh builds a new one with the
    // client's error.
    loginScreen.reset();

    if (code == KeldClient::noError)
        downloadCatalogue();
    else
        showLogin ({}, DownloaderLogin::error);
}

// Stores the ids of the queue's work for offerInterruptedDownloads at the next start. With no work
// the stored ids are removed, unless this start's bar is still waiting for an answer.
void Downloader::rememberInterruptedWork()
{
    const auto ids = downloadsList != nullptr ? downloadsList->getInstallQueue().idsOfWork() : juce::StringArray();

    if (ids.isEmpty())
    {
        // A bar not acted on keeps its offer for the next start.
        if (interruptedBar == nullptr)
            common.settings.tree.removeProperty (interruptedDownloadsKey, nullptr);
    }
    else
    {
        juce::Logger::writeToLog ("Quitting while installing: " + ids.joinIntoString (", ") +
                                  " will be offered at the next start");
        // Joined with bare commas, for example ids a and b become "a,b", which matches the split
        // in offerInterruptedDownloads.
        common.settings.tree.setProperty (interruptedDownloadsKey, ids.joinIntoString (","), nullptr);
    }

    common.settings.save();
}

void Downloader::forgetInterruptedDownloads()
{
    // Removes the bar and the stored ids so they are not offered again. resized then closes the
    // gap the bar left.
    interruptedBar.reset();
    common.settings.tree.removeProperty (interruptedDownloadsKey, nullptr);
    common.settings.save();
    resized();
}

void Downloader::offerInterruptedDownloads()
{
    interruptedBar.reset();
    // An absent setting gives an empty string and therefore no ids.
    const auto ids =
        juce::StringArray::fromTokens (common.settings.tree.getProperty (interruptedDownloadsKey).toString(), ",", {});

    if (ids.isEmpty() || downloadsList == nullptr)
        return;

    // Ids no longer in the list are dropped. With none left, no bar appears.
    const auto items = downloadsList->findListed (ids);

    if (items.isEmpty())
        return;

    juce::StringArray names;

    for (auto* item : items)
        names.add (item->getName());

    // The first callback resumes those items and the second only forgets them. Both remove the bar
    // and the stored ids.
    interruptedBar = std::make_unique<InterruptedDownloadsBar> (
        names,
        [this, items]
        {
            // The bar's own click deletes it: only copies are used afterwards.
            auto& d = *this;
            const auto toResume = items;
            // The ids are cleared before resuming, so the resumed work is stored again only by
            // rememberInterruptedWork.
            d.forgetInterruptedDownloads();

            if (d.downloadsList != nullptr)
                d.downloadsList->resumeInterrupted (toResume);
        },
        [this] { forgetInterruptedDownloads(); });
    addAndMakeVisible (*interruptedBar);
}

juce::String Downloader::describeWork() const
{
    // Empty when there is no list or the queue describes no work.
    return downloadsList != nullptr ? downloadsList->getInstallQueue().describeWork() : juce::String();
}

void Downloader::logout()
{
    if (const auto work = describeWork(); work.isNotEmpty())
    {
        // While work runs the user is asked first. Only Sign out, answer 1, stops the queue and
        // signs out.
        user.askChoice (downloader::UserInteraction::Icon::warning, "Sign out?",
                        work + " Sign out now? Its downloads stop.", { "Sign out", "Keep running" },
                        downloader::whileAlive (this,
                                                [] (Downloader& d, int button)
                                                {
                                                    if (button != 1)
                                                        return;

                                                    if (d.downloadsList != nullptr)
                                                        d.downloadsList->getInstallQueue().stopAll();

                                                    d.signOut();
                                                }));
        return;
    }

    signOut();
}

void Downloader::signOut()
{
    // Clears the interrupted offer, stops all work, drops the list and the session, then shows the
    // login screen with the client's error.
    forgetInterruptedDownloads();

    if (downloadsList != nullptr)
        downloadsList->getInstallQueue().stopAll();

    downloadsList.reset();
    client.logout();
    showLogin ({}, DownloaderLogin::error);
}

void Downloader::connectionMade()
{
    juce::Logger::writeToLog ("Connected to service");
    // Painted state depends on this flag, so each change repaints.
    helperConnected = true;
    repaint();
}

void Downloader::connectionLost (HelperConnectionError error)
{
    juce::Logger::writeToLog ("Connection to service lost: " + getHelperConnectionErrorText (error));
    helperConnected = false;
    repaint();
}

void Downloader::betaRefreshCompleted()
{
    const auto count = common.betaServerClient.betaItems.size();
    juce::Logger::writeToLog ("Beta refresh completed, " + juce::String (count) + " products");

    // The beta agreement manager starts only when beta products exist.
    if (count > 0)
        common.ndaManager->start();

    // Rows are rebuilt so the beta products appear in the list.
    if (downloadsList != nullptr)
        downloadsList->createRows();
}

void Downloader::timerCallback()
{
    repaint();
}

void Downloader::showInstallAllPlan (const juce::String& section)
{
    if (downloadsList == nullptr)
        return;

    // The plan is logged with its counts, size and any lack of space, then shown with the
    // section's agreements. Its start callback installs the section by name.
    auto plan = downloadsList->planSection (section);
    juce::Logger::writeToLog ("Install all planned for '" + section + "': " + juce::String ((int) plan.entries.size()) +
                              " to install, " + juce::String ((int) plan.skipped.size()) + " left, " +
                              downloader::SectionPlan::formatBytes (plan.totalDownloadBytes()) + " to download" +
                              (plan.isShortOfSpace() ? ", not enough space" : ""));
    showPlan (std::move (plan), downloadsList->agreementsToAccept (section),
              [section] (downloader::DownloadsList& list) { list.startSectionInstall (section); });
}

void Downloader::showUpdateAllPlan()
{
    // Does nothing while another modal component is up.
    if (downloadsList == nullptr || juce::Component::getCurrentlyModalComponent() != nullptr)
        return;

    auto plan = downloadsList->planUpdates();
    juce::Logger::writeToLog ("Update all planned: " + juce::String ((int) plan.entries.size()) + " to update, " +
                              juce::String ((int) plan.skipped.size()) + " left, " +
                              downloader::SectionPlan::formatBytes (plan.totalDownloadBytes()) + " to download" +
                              (plan.isShortOfSpace() ? ", not enough space" : ""));
    showPlan (std::move (plan), downloadsList->agreementsToAccept ({}),
              [] (downloader::DownloadsList& list) { list.startUpdateAll(); });
}

downloader::Item* Downloader::findListedProduct (const juce::String& id) const
{
    if (downloadsList == nullptr || id.isEmpty())
        return nullptr;

    // Looks the id up among the listed products, so callers get the current object even after rows
    // were rebuilt.
    return downloadsList->findListed ({ id }).getFirst();
}

void Downloader::uninstallProduct (downloader::Item& item)
{
    const auto id = item.getId();
    const auto name = item.getName();
    const auto version = item.getInstalledVersion();
    juce::Logger::writeToLog ("Uninstall asked for " + name + " (id: '" + id + "')");

    // Asks the helper for the receipt, then decides. A receipt with an error is refused, a failed
    // query warns, no receipt offers the folder instead, and a readable receipt asks to confirm
    // with its file count and size.
    installer->queryReceipt (
        id,
        downloader::whileAlive (
            this,
            [id, name, version] (Downloader& d, const ReceiptInfo& receipt)
            {
                // Found again by id, since the list may have been rebuilt while the helper
                // answered. If the product is gone, nothing is asked.
                auto* listed = d.findListedProduct (id);

                if (listed == nullptr)
                    return;

                const auto title = "Uninstall " + name;

                if (receipt.exists && receipt.error.isNotEmpty())
                {
                    d.user.showWarning (title, name + " cannot be removed: " + receipt.error);
                    return;
                }

                if (!receipt.exists && receipt.error.isNotEmpty())
                {
                    d.user.showWarning (title,
                                        "The install helper could not be asked about " + name + ": " + receipt.error);
                    return;
                }

                if (!receipt.exists)
                {
                    juce::Logger::writeToLog ("No receipt for " + name + ": it cannot be removed automatically");
                    d.user.askChoice (downloader::UserInteraction::Icon::info, title,
                                      name + " was installed before this software manager kept a record of the files "
                                             "it installs, so it cannot be removed automatically. Open its folder to "
                                             "remove it by hand?",
                                      { "Show in folder", "Cancel" },
                                      downloader::whileAlive (&d,
                                                              [id] (Downloader& window, int button)
                                                              {
                                                                  if (button != 1)
                                                                      return;

                                                                  if (auto* product = window.findListedProduct (id))
                                                                      window.showProductFolder (*product);
                                                              }));
                    return;
                }

                // For example, 1 gives "1 file, " and 12 gives "12 files, " before the formatted
                // size.
                const auto what = juce::String (receipt.files) + (receipt.files == 1 ? " file" : " files") + ", " +
                                  downloader::SectionPlan::formatBytes (receipt.bytes);
                d.user.askChoice (downloader::UserInteraction::Icon::warning, title + "?",
                                  name + (version.isValid() ? " " + version.toString() : juce::String()) + " (" + what +
                                      ") will be removed from this computer. Files changed since the install are "
                                      "kept.",
                                  { "Uninstall", "Cancel" },
                                  downloader::whileAlive (&d,
                                                          [id] (Downloader& window, int button)
                                                          {
                                                              // Only the first button, Uninstall, answers 1.
                                                              if (button == 1)
                                                                  window.startUninstall (id);
                                                          }));
            }));
}

void Downloader::startUninstall (const juce::String& id)
{
    auto* item = findListedProduct (id);

    // No second removal starts while one is under way or while the item is marked active.
    if (item == nullptr || item->removing || item->active)
        return;

    const auto name = item->getName();
    DownloaderAnalytics::logEvent ("uninstall", name);
    // The flag is set and shown before the helper is asked, so the row shows the removal at once.
    item->removing = true;
    item->notifyListeners();

    installer->uninstall (
        id,
        downloader::whileAlive (
            this,
            [id, name] (Downloader& d, const UninstallResult& result)
            {
                // The row may have been rebuilt meanwhile: its product is found again.
                if (auto* product = d.findListedProduct (id))
                {
                    product->removing = false;
                    product->notifyListeners();
                }

                if (!result.ok)
                {
                    d.user.showWarning ("Uninstall failed", name + " was not removed: " + result.error);
                    return;
                }

                // A success with kept files lists them one per line. A plain success says nothing.
                if (!result.kept.isEmpty())
                    d.user.showMessage (downloader::UserInteraction::Icon::info, "Uninstalled " + name,
                                        name + " was removed; these were kept:\n" + result.kept.joinIntoString ("\n"));
            }));
}

void Downloader::showProductFolder (downloader::Item& item)
{
    auto location = item.getInstalledLocation();

    // A default File means the install location is not known.
    if (location == juce::File())
    {
        user.showWarning ("Show in folder", "Where " + item.getName() + " is installed cannot be told.");
        return;
    }

    juce::Logger::writeToLog ("Showing the folder of " + item.getName() + ": " + location.getFullPathName());
    // The folder that holds the bundle or file, so that it can be seen beside the others.
    (void) user.openUrl (juce::URL (location.getParentDirectory()).toString (false));
}

void Downloader::showPlan (downloader::SectionPlan plan, const juce::StringArray& agreements,
                           std::function<void (downloader::DownloadsList&)> start)
{
    // The buttons' own clicks delete the dialog; nothing of it is touched afterwards.
    planDialog = std::make_unique<InstallAllPlanDialog> (
        std::move (plan), agreements,
        [this, start]
        {
            // Deleting the dialog deletes this function too: only copies are used afterwards.
            auto& window = *this;
            const auto started = start;
            window.planDialog.reset();

            // The list may be gone by now, so the start runs only on a current list.
            if (window.downloadsList != nullptr)
                started (*window.downloadsList);
        },
        [this] { planDialog.reset(); });
    present (*planDialog, planDialog->getDefaultControl());
}

void Downloader::showInstallAllSummary (const downloader::RunSummary& summary)
{
    // The buttons' own clicks delete the dialog; nothing of it is touched afterwards.
    summaryDialog = std::make_unique<InstallAllSummaryDialog> (
        summary,
        [this]
        {
            auto& window = *this;
            // The summary is read from the dialog before the reset deletes it.
            const auto retried = window.summaryDialog->getSummary();
            window.summaryDialog.reset();

            if (window.downloadsList != nullptr)
                window.downloadsList->retryFailed (retried);
        },
        [this] { summaryDialog.reset(); });
    present (*summaryDialog, &summaryDialog->closeButton);
}

void Downloader::present (juce::Component& dialog, juce::Component* focus)
{
    // Only focus inside this window is remembered, for childrenChanged to restore.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent(); focused != nullptr && isParentOf (focused))
        focusBeforeDialog = focused;

    addAndMakeVisible (dialog);
    resized();
    // false stops the modal state from taking focus itself; the lines after it choose the control.
    dialog.enterModalState (false);

    if (focus != nullptr && focus->isShowing())
        focus->grabKeyboardFocus();
    else if (dialog.isShowing())
        dialog.grabKeyboardFocus();
}

void Downloader::saveSupportBundle()
{
    // The suggested name carries the current date as year-month-day.
    const auto initial =
        juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
            .getChildFile ("Tarvex support bundle " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d") + ".zip");

    user.chooseFileToSave (
        "Save support bundle", initial, "*.zip",
        downloader::whileAlive (this,
                                [] (Downloader& d, const juce::File& chosen)
                                {
                                    // An empty File means no file was chosen.
                                    if (chosen == juce::File())
                                        return;

                                    // Any other extension is replaced, for example bundle.txt
                                    // becomes bundle.zip.
                                    const auto target =
                                        chosen.hasFileExtension ("zip") ? chosen : chosen.withFileExtension ("zip");
                                    auto items = d.common.catalogue.getItems();

                                    // Beta products are added so the bundle covers them too.
                                    for (auto* beta : d.common.betaServerClient.betaItems)
                                        items.add (beta);

                                    const auto helper = d.installer->describeHelper();
                                    const auto result = downloader::SupportBundle::write (
                                        downloader::SupportBundle::collect (d.client.getEmail(), d.client.getCookie(),
                                                                            items, helper, describeDisplays()),
                                        target);

                                    if (result.failed())
                                    {
                                        juce::Logger::writeToLog (result.getErrorMessage());
                                        d.user.showWarning ("Support bundle", result.getErrorMessage());
                                        return;
                                    }

                                    juce::Logger::writeToLog ("Support bundle saved to " + target.getFullPathName());
                                    d.user.showMessage (downloader::UserInteraction::Icon::info, "Support bundle saved",
                                                        "The support bundle was saved to " + target.getFullPathName() +
                                                            ". It holds no password and no session.");
                                }));
}

void Downloader::showAbout()
{
    aboutDialog = std::make_unique<AboutDialog> (*this);
    present (*aboutDialog, &aboutDialog->closeButton);
}

void Downloader::showSettings()
{
    settingsDialog = std::make_unique<SettingsDialog> (*this);
    present (*settingsDialog, &settingsDialog->analyticsSwitch);
}

void Downloader::showAgreement (EULAManager& manager, bool requireAcceptance)
{
    // Focus already inside an earlier agreement dialog is not remembered, because that dialog is
    // replaced next.
    if (auto* focused = juce::Component::getCurrentlyFocusedComponent();
        focused != nullptr && isParentOf (focused) &&
        (agreementDialog == nullptr || !agreementDialog->isParentOf (focused)))
        focusBeforeDialog = focused;

    // Assigning deletes any open agreement dialog. Its removal restores no focus, because
    // agreementDialog is already set to the new one.
    agreementDialog = std::make_unique<LicenseAgreementDialog> (*this, manager, requireAcceptance, scheduler);
    addAndMakeVisible (*agreementDialog);
    resized();

    if (agreementDialog->getFirstFocus().isShowing())
        agreementDialog->getFirstFocus().grabKeyboardFocus();
}

void Downloader::closeAgreementDialog()
{
    // Deleting the dialog lets childrenChanged give the focus back.
    agreementDialog.reset();
}

bool Downloader::keyPressed (const juce::KeyPress& key)
{
    if (key == quitKey)
    {
        // Quitting goes through the application's quit request rather than quitNow.
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();

        return true;
    }

    // The refresh, search and settings keys are still consumed, but they do nothing while a modal
    // dialog or the login, agreement or privacy screen is up.
    const bool busyElsewhere = juce::Component::getCurrentlyModalComponent() != nullptr || loginScreen != nullptr ||
                               agreementDialog != nullptr || privacyDialog != nullptr;

    if (key == refreshKey || key == refreshKey2)
    {
        if (!busyElsewhere)
            downloadCatalogue();

        return true;
    }

    if (key == searchKey)
    {
        if (!busyElsewhere && downloadsList != nullptr)
            listToolbar.focusSearch();

        return true;
    }

    if (key == settingsKey)
    {
        if (!busyElsewhere)
            showSettings();

        return true;
    }

    return false;
}

//==============================================================================
void Downloader::paint (juce::Graphics& g)
{
    g.fillAll (palette::windowBackground);

    const int menuHeight = menus != nullptr ? menus->getHeight() : 0;
    g.setColour (juce::Colours::black);
    // One-pixel black lines mark the bottom of the menus and the top of a visible advert.
    g.fillRect (0, menuHeight, getWidth(), 1);

    if (advert != nullptr && advert->isVisible())
        g.fillRect (0, advert->getY() - 1, getWidth(), 1);

    // The busy text is centred in the area above a visible advert, or in the whole window without
    // one.
    if (client.isRefreshing() || common.catalogue.isDownloading())
    {
        const int bottom = advert != nullptr && advert->isVisible() ? advert->getY() : getHeight();
        g.setColour (palette::busyText);
        g.setFont (17.0f);
        g.drawText ("Downloading catalogue. This may take a moment.", juce::Rectangle<int> (0, 0, getWidth(), bottom),
                    juce::Justification::centred, true);
    }
}

void Downloader::paintOverChildren (juce::Graphics& g)
{
    if (downloadsList != nullptr)
    {
        // A 10-pixel shadow below the list fades to clear.
        const auto bottom = (float) downloadsList->getBottom();
        g.setGradientFill (juce::ColourGradient::vertical (juce::Colour (0x33000000), bottom,
                                                           juce::Colours::transparentBlack, bottom + 10.0f));
        g.fillRect (0.0f, bottom, (float) getWidth(), 10.0f);
    }

    if (isHelperWarningShown())
    {
        // A 40-pixel band across the middle: with a height of 600 it starts at y = 280.
        const auto band = juce::Rectangle<int> (0, (getHeight() - 40) / 2, getWidth(), 40);
        g.setColour (juce::Colour (0xB2000000));
        g.fillRect (band);
        g.setColour (juce::Colour (0xFFFF0000));
        g.setFont (juce::Font (18.0f, juce::Font::bold));
        g.drawText ("Error: No connection to install helper tool", band, juce::Justification::centred, true);
    }
}

// Lays out from the top: the menus, at most 80 pixels, then a 2-pixel gap, the interrupted bar,
// and the toolbar when a list exists. The advert and mailing list are placed from the bottom, the
// list takes the rest, and the overlays go on top.
void Downloader::resized()
{
    const int width = getWidth(), height = getHeight();
    // The spinner sits 40 pixels below the centre.
    spinner.setBounds ((width - 20) / 2, (height - 20) / 2 + 40, 20, 20);

    auto area = getLocalBounds();

    if (menus != nullptr)
        menus->setBounds (area.removeFromTop (juce::jmin (height, 80)));

    area.removeFromTop (2);

    if (interruptedBar != nullptr)
        interruptedBar->setBounds (area.removeFromTop (InterruptedDownloadsBar::height));

    listToolbar.setVisible (downloadsList != nullptr);

    if (downloadsList != nullptr)
        listToolbar.setBounds (area.removeFromTop (ListToolbar::height));

    if (advert != nullptr)
    {
        // The advert gives way first, shrinking and then hiding, so that the list keeps three
        // product rows in view; it never grows past its own height on a wide window.
        const int mailingHeight = mailingList.shouldBeShown() ? MailingListSubscriptionComponent::maximumHeight : 0;
        // spare is the height left after the mailing list, a 2-pixel gap, the heading and
        // rowsKeptInView product rows. For example, with 500 left and those taking 400, the advert
        // gets at most 100, or less if width / 8 or maximumAdvertHeight is smaller.
        const int spare = area.getHeight() - mailingHeight - 2 - downloader::DownloadsList::headingRowHeight -
                          rowsKeptInView * downloader::DownloadsList::productRowHeight;
        const int advertHeight = juce::jmin (area.getHeight(), width / 8, maximumAdvertHeight, spare);

        // Below minimumAdvertHeight the advert is hidden and takes no room.
        advert->setVisible (advertHeight >= minimumAdvertHeight);

        if (advert->isVisible())
        {
            advert->setBounds (area.removeFromBottom (advertHeight));
            area.removeFromBottom (2);
        }
    }

    if (mailingList.shouldBeShown())
    {
        mailingList.setVisible (true);
        mailingList.setBounds (area.removeFromBottom (MailingListSubscriptionComponent::maximumHeight));
    }
    else
    {
        mailingList.setVisible (false);
    }

    // Centred in the area the list would fill, and visible only after a failure.
    retryButton.setBounds (area.withSizeKeepingCentre (160, 30));

    if (downloadsList != nullptr)
        downloadsList->setBounds (area);

    // Each overlay is raised in turn, so the later ones lie above the earlier ones and the
    // agreement dialog ends on top.
    auto placeOnTop = [] (juce::Component* overlay, juce::Rectangle<int> bounds)
    {
        if (overlay != nullptr)
        {
            overlay->setBounds (bounds);
            overlay->toFront (false);
        }
    };

    const auto whole = getLocalBounds();
    placeOnTop (loginScreen.get(), whole);
    placeOnTop (settingsDialog.get(), whole.withSizeKeepingCentre (500, 350));     // room for every setting
    placeOnTop (planDialog.get(), area.reduced (juce::jmin (80, width / 10), 20)); // over the list alone
    placeOnTop (summaryDialog.get(), area.reduced (juce::jmin (80, width / 10), 20));
    placeOnTop (aboutDialog.get(), whole.withSizeKeepingCentre (500, 300));
    // 400 pixels high, centred vertically, with 50-pixel margins at the sides.
    placeOnTop (privacyDialog.get(), { 50, (height - 400) / 2, width - 100, 400 });
    placeOnTop (agreementDialog.get(), whole);
}
