/*
 * Runs one command-line action without a window and ends the application with an exit code. The
 * constructor queues start() on the message loop, and start() signs in or out at once or downloads
 * the catalogue with the stored session, answering in catalogueLoaded(). For installs and updates
 * the chain is catalogueLoaded(), checkLicence(), connectHelper(), helperReady() and
 * installProducts(), whose queue reports through itemStatusChanged() and finishRun(). Uninstalls
 * skip the licence and run one product at a time through uninstallNext(). The flags
 * licenceChecked, helperAnswered and finished let only the first of several callbacks act, and
 * finish() sets the exit code and quits once.
 */
#include "app/CommandLineRun.h"

#include "install/Updates.h"
#include "platform/Paths.h"
#include "platform/SingleInstance.h"
#include "platform/Terminal.h"
#include "ui/TransferText.h"

#include <cstdio>

namespace
{
using downloader::Item;
using Action = CommandLineOptions::Action;

// An invalid version is shown as "-", so a table cell is never empty.
juce::String versionText (const downloader::VersionNumber& version)
{
    return version.isValid() ? version.toString() : juce::String ("-");
}

// Pads to `width`, but always adds at least one space: "ID" at width 6 gives "ID" plus 4 spaces,
// and an 8-character text at width 6 still gets 1 space.
juce::String paddedTo (const juce::String& text, int width)
{
    return text + juce::String::repeatedString (" ", juce::jmax (1, width - text.length()));
}
} // namespace

// Whether the output is a terminal is read once here; it decides between a redrawn progress line
// and plain lines for the whole run. The client's complaints go to the standard error through
// complain().
CommandLineRun::CommandLineRun (CommandLineOptions optionsToRun)
    : options (std::move (optionsToRun)), onTerminal (platform::Terminal::isOutputTerminal()),
      services (platform::Paths::settingsFile(), {}),
      client (*services.configuration,
              [this] (const juce::String& title, const juce::String& message) { complain (title + ": " + message); })
{
    // Done before any line is written; write() then handles a failed write to the standard output
    // as a closed pipe.
    platform::Terminal::ignoreBrokenPipes();
    juce::Logger::writeToLog ("Command line run: " +
                              juce::JUCEApplicationBase::getCommandLineParameters().replace ("\n", " "));

    // Started from the message loop, so that finishing can quit it.
    juce::MessageManager::callAsync (
        [weak = juce::WeakReference<CommandLineRun> (this)]
        {
            // The run may be destroyed before the queued call runs, so the weak reference is
            // checked.
            if (weak != nullptr)
                weak->start();
        });
}

CommandLineRun::~CommandLineRun()
{
    // The timer is stopped first so that no timerCallback() runs during teardown. Each listener
    // added during the run is removed.
    stopTimer();

    for (auto* item : products)
        item->removeListener (this);

    services.eulaManager->removeListener (this);
    client.removeListener (this);

    if (installer != nullptr)
        (*installer)->removeListener (this);

    // The queue is released before the holder of the shared installer.
    queue.reset();
    installer.reset();
}

void CommandLineRun::start()
{
    // Sign-in and sign-out need no catalogue. `none` ends as a usage error. The four product
    // actions fall through to the session check and the catalogue download.
    switch (options.action)
    {
        case Action::signIn:
            signIn();
            return;
        case Action::signOut:
            signOut();
            return;
        case Action::none:
            finish (CommandLineOptions::usageError);
            return;
        case Action::list:
        case Action::install:
        case Action::uninstall:
        case Action::updateAll:
            break;
    }

    // An empty cookie means no stored session, so nothing is downloaded.
    if (client.getCookie().isEmpty())
    {
        complain ("Not signed in: sign in first with  tarvex-software-manager --sign-in EMAIL");
        finish (CommandLineOptions::notSignedIn);
        return;
    }

    // The answer arrives later in catalogueLoaded().
    services.catalogue.startDownload (client.getEmail(), client.getCookie(),
                                      [this] (auto versionError, auto result, auto reason)
                                      { catalogueLoaded (versionError, result, reason); });
}

//==============================================================================
void CommandLineRun::signIn()
{
    // No value means the standard input was closed; an empty string means an empty line. Both end
    // as usage errors, with different wording.
    const auto password = platform::Terminal::readSecretLine ("Password for " + options.email + ": ");

    if (!password.has_value() || password->isEmpty())
    {
        complain ("No password: --sign-in reads the password from standard input, which " +
                  juce::String (password.has_value() ? "gave an empty line." : "was closed."));
        finish (CommandLineOptions::usageError);
        return;
    }

    // The client listener is added only for sign-in and removed again in refreshCompleted(), so
    // only this refresh reaches that callback.
    client.addListener (this);
    client.setCredentials (options.email, *password);
    client.startRefresh();
}

void CommandLineRun::refreshCompleted (KeldClient::ErrorCode code)
{
    client.removeListener (this);

    // Success needs both no error code and a stored cookie.
    if (code == KeldClient::noError && client.getCookie().isNotEmpty())
    {
        say ("Signed in as " + client.getEmail() + ".");
        finish (CommandLineOptions::done);
        return;
    }

    const auto error = client.getErrorMessage();
    // Invalid credentials, whether from the code or from the message "credentials", get one
    // wording; any other error text is shown as it is.
    complain ("Not signed in: " + (code == KeldClient::invalidCredentials || error == "credentials"
                                       ? juce::String ("invalid e-mail address or password.")
                                       : error));
    finish (CommandLineOptions::notSignedIn);
}

void CommandLineRun::signOut()
{
    const auto email = client.getEmail();
    // Read before logout() so the message can name the account and tell whether anything was
    // signed in.
    const bool wasSignedIn = client.getCookie().isNotEmpty();
    client.logout();
    say (wasSignedIn ? "Signed out" + (email.isNotEmpty() ? " " + email : juce::String()) + "."
                     : juce::String ("Not signed in; nothing to do."));
    finish (CommandLineOptions::done);
}

//==============================================================================
void CommandLineRun::catalogueLoaded (downloader::Catalogue::VersionError versionError, juce::Result result,
                                      downloader::Catalogue::FailureReason reason)
{
    // Checked in order: a version error, then a rejected session, which also signs out so the
    // stale cookie is not used again, then any other failure.
    if (!versionError.ok)
    {
        complain (versionError.message + (versionError.url.isNotEmpty() ? " (" + versionError.url + ")" : ""));
        finish (CommandLineOptions::productsFailed);
        return;
    }

    if (reason == downloader::Catalogue::sessionRejected)
    {
        client.logout();
        complain ("Not signed in: your session has expired. Sign in again with  tarvex-software-manager --sign-in "
                  "EMAIL");
        finish (CommandLineOptions::notSignedIn);
        return;
    }

    if (result.failed())
    {
        complain ("The product list could not be loaded: " + result.getErrorMessage());
        finish (CommandLineOptions::productsFailed);
        return;
    }

    switch (options.action)
    {
        case Action::list:
            printList();
            // A list that could not be fully written still ends with the failure code.
            finish (outputBroken ? CommandLineOptions::productsFailed : CommandLineOptions::done);
            return;

        case Action::updateAll:
            // Only products that have an update; none means success with nothing to do.
            products = downloader::Updates::findAmong (services.catalogue.getItems());

            if (products.isEmpty())
            {
                say ("Everything is up to date.");
                finish (CommandLineOptions::done);
                return;
            }

            break;

        case Action::install:
        case Action::uninstall:
            // findNamedProducts() has already reported the error and ended the run when it returns
            // false.
            if (!findNamedProducts())
                return;

            break;

        // These actions returned from start() before any catalogue was downloaded.
        case Action::none:
        case Action::signIn:
        case Action::signOut:
            return;
    }

    // Each product of the run is listened to, so its progress and ending reach
    // itemStatusChanged(); the destructor removes these listeners.
    for (auto* item : products)
        item->addListener (this);

    // Uninstalling needs no licence acceptance and goes straight to the helper.
    if (options.action == Action::uninstall)
        connectHelper();
    else
        checkLicence();
}

bool CommandLineRun::findNamedProducts()
{
    juce::StringArray unknown;

    // Every id is checked, so all unknown ids are reported together. If any is unknown, the known
    // ones are cleared and nothing runs.
    for (auto& id : options.ids)
    {
        if (auto* item = services.catalogue.getItemById (id))
            products.add (item);
        else
            unknown.add (id);
    }

    if (unknown.isEmpty())
        return true;

    complain ("Unknown product id" + juce::String (unknown.size() == 1 ? " " : "s ") + unknown.joinIntoString (", ") +
              ": nothing was changed. See  tarvex-software-manager --list");
    products.clear();
    finish (CommandLineOptions::usageError);
    return false;
}

// Installed products are checked first, and an available update wins over the demo or installed
// state. Products that are not installed are "not installed" when owned, and otherwise depend on
// whether a demo exists.
juce::String CommandLineRun::describeState (Item& item)
{
    if (item.isInstalled())
    {
        if (downloader::Updates::isAvailableFor (item))
            return "update available";

        return item.isDemo() ? "demo installed" : "installed";
    }

    if (item.isOwned())
        return "not installed";

    return item.hasDemo() ? "demo available" : "not owned";
}

void CommandLineRun::printList()
{
    const auto items = services.catalogue.getItems();

    // In JSON, "installed" is null when the product is not installed or its version is invalid.
    if (options.json)
    {
        juce::Array<juce::var> array;

        for (auto* item : items)
        {
            auto* object = new juce::DynamicObject();
            const auto installed = item->getInstalledVersion();
            object->setProperty ("id", item->getId());
            object->setProperty ("name", item->getName());
            object->setProperty ("section", item->getSection());
            object->setProperty ("owned", item->isOwned());
            object->setProperty ("installed", item->isInstalled() && installed.isValid()
                                                  ? juce::var (installed.toString())
                                                  : juce::var());
            object->setProperty ("latest", item->getLatestVersion().toString());
            object->setProperty ("state", describeState (*item));
            array.add (juce::var (object));
        }

        // The whole array goes out in one say() call; with allOnOneLine false, JSON formats it
        // over several lines.
        say (juce::JSON::toString (juce::var (array), false));
        return;
    }

    // The heading first, then a row per product; each column as wide as its widest cell.
    std::vector<juce::StringArray> rows { { "ID", "NAME", "SECTION", "INSTALLED", "LATEST", "STATE" } };

    for (auto* item : items)
    {
        const auto installed = item->getInstalledVersion();
        // The installed column is "-" when not installed, and "unknown" when installed with an
        // invalid version.
        rows.push_back ({ item->getId(), item->getName(), item->getSection(),
                          !item->isInstalled()
                              ? juce::String ("-")
                              : (installed.isValid() ? installed.toString() : juce::String ("unknown")),
                          versionText (item->getLatestVersion()), describeState (*item) });
    }

    // Each column is its longest cell plus 2: a heading "ID" and ids "abc" and "x" give width 5.
    std::vector<int> widths ((size_t) rows.front().size(), 0);

    for (auto& row : rows)
        for (int c = 0; c < row.size(); ++c)
            widths[(size_t) c] = juce::jmax (widths[(size_t) c], row[c].length() + 2);

    for (auto& row : rows)
    {
        juce::String text;

        // The last column is not padded, so rows have no trailing spaces.
        for (int c = 0; c < row.size() - 1; ++c)
            text << paddedTo (row[c], widths[(size_t) c]);

        say (text + row[row.size() - 1]);
    }
}

//==============================================================================
void CommandLineRun::checkLicence()
{
    auto& eula = *services.eulaManager;
    eula.addListener (this);

    // A version above 0 means the agreement info is already known and is handled at once;
    // otherwise a fetch starts, answered by eulaInfoUpdated() or eulaFetchFailed().
    if (eula.getLatestInfo().version > 0)
        eulaInfoUpdated (eula.getLatestInfo());
    else
        eula.start();
}

void CommandLineRun::eulaInfoUpdated (const EULAManager::EulaInfo&)
{
    // Only the first of the update and failure callbacks acts; later updates of the info are
    // ignored.
    if (std::exchange (licenceChecked, true))
        return;

    auto& eula = *services.eulaManager;
    const auto info = eula.getLatestInfo();

    if (eula.needsAcceptance())
    {
        if (!options.acceptLicence)
        {
            // Without --accept-licence each product fails with the agreement's title, version and
            // address. The empty summary makes finishRun() count only these early failures, so the
            // run ends with the failure code.
            for (auto* item : juce::Array<Item*> (products))
                failProduct (*item, "not installed: the " + eula.getAgreement().title + " (version " +
                                        juce::String (info.version) + ") has not been accepted. Read it at " +
                                        info.url + " and run again with --accept-licence to accept it.");

            finishRun ({});
            return;
        }

        // As the window's Accept does: stored, logged and reported the same way.
        eula.acceptAgreement (info.version);
        say ("Accepted the " + eula.getAgreement().title + ", version " + juce::String (info.version) + " (" +
             info.url + ").");
    }

    // Reached when no acceptance was needed or it has just been given.
    connectHelper();
}

void CommandLineRun::eulaFetchFailed (const juce::String& error)
{
    if (std::exchange (licenceChecked, true))
        return;

    // Ends with the failure code directly, without finishRun()'s summary line.
    for (auto* item : juce::Array<Item*> (products))
        failProduct (*item,
                     "not installed: the licence agreement's current version could not be fetched (" + error + ")");

    finish (CommandLineOptions::productsFailed);
}

//==============================================================================
void CommandLineRun::connectHelper()
{
    // The environment is set only when none has been set for new instances.
    if (!TarvexInstaller::hasEnvironmentForNewInstances())
        TarvexInstaller::setEnvironmentForNewInstances (TarvexInstaller::Environment::system (user));

    // While the helper is set up, a message can only be its installation failing.
    user.onMessage = [weak = juce::WeakReference<CommandLineRun> (this)]
    {
        // Any message during set-up ends the run as the helper being unavailable.
        if (weak != nullptr)
            weak->helperUnavailable();
    };

    // Creating it installs or replaces the helper when needed, as the window does; the system
    // may ask for the administrator's password on the terminal.
    installer = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();
    (*installer)->addListener (this);

    // Already connected means the work starts now. Otherwise connectionMade() or the timeout after
    // helperWaitMs (30 s) answers, whichever comes first.
    if ((*installer)->isConnected())
    {
        helperReady();
        return;
    }

    juce::Timer::callAfterDelay (helperWaitMs,
                                 [weak = juce::WeakReference<CommandLineRun> (this)]
                                 {
                                     // After an answer, or after the run has finished,
                                     // helperUnavailable() does nothing, so a late timeout is
                                     // harmless.
                                     if (weak != nullptr)
                                         weak->helperUnavailable();
                                 });
}

void CommandLineRun::helperUnavailable()
{
    if (helperAnswered || finished)
        return;

    // The user interaction's last message, when there is one, says why the helper failed.
    const auto why = user.lastMessage;
    complain ("The install helper is not available" + (why.isNotEmpty() ? " (" + why + ")" : juce::String()) +
              ". Nothing was changed. Open Tarvex Software Manager's window once so that it installs its helper "
              "(it asks for the administrator's password), then run this again.");
    finish (CommandLineOptions::helperUnavailable);
}

void CommandLineRun::connectionMade()
{
    helperReady();
}

void CommandLineRun::helperReady()
{
    // Only the first answer starts the work; a connection that comes after the timeout ended the
    // run is ignored.
    if (std::exchange (helperAnswered, true) || finished)
        return;

    // Cleared so that later messages are no longer taken as the helper failing.
    user.onMessage = nullptr;

    if (options.action == Action::uninstall)
        uninstallNext();
    else
        installProducts();
}

void CommandLineRun::installProducts()
{
    juce::Array<Item*> installable;

    for (auto* item : products)
    {
        // Products that cannot be installed fail before the queue and are not given to it.
        if (const auto check = item->isInstallable(); check.failed())
            failProduct (*item, "not installed: " + check.getErrorMessage());
        else
            installable.add (item);
    }

    // With nothing to give the queue, the early failures alone make the summary.
    if (installable.isEmpty())
    {
        finishRun ({});
        return;
    }

    queue = std::make_unique<downloader::InstallQueue> (services.catalogue, user);
    // The queue's end of run goes to finishRun(), which adds the early failures.
    queue->onRunFinished = [this] (const downloader::RunSummary& summary) { finishRun (summary); };

    // Only a terminal gets the once-a-second redraw; in a pipe, progress lines come from
    // itemStatusChanged().
    if (onTerminal)
        startTimer (1000);

    // "Update all" takes the window's rules for updates (a demo that replaces an owned product is
    // left, with its reason); named products install as a run of their own.
    if (options.action == Action::updateAll)
        queue->updateAll (installable);
    else
        queue->startRun ("Install", installable, {});
}

//==============================================================================
void CommandLineRun::uninstallProduct (Item& item, std::function<void (juce::Result)> done)
{
    juce::Logger::writeToLog ("Uninstall asked for " + item.getName() + " (id: '" + item.getId() + "')");

    // The helper removes what the product's receipt holds; what it keeps is said, one line each.
    (*installer)
        ->uninstall (item.getId(),
                     [weak = juce::WeakReference<CommandLineRun> (this), name = item.getName(),
                      done = std::move (done)] (const UninstallResult& result)
                     {
                         // The kept files are said only while the run exists, but `done` is always
                         // called; the caller's callback checks the run itself.
                         if (weak != nullptr)
                             for (auto& kept : result.kept)
                                 weak->say (name + ": kept " + kept);

                         if (result.ok)
                             done (juce::Result::ok());
                         else if (result.error.startsWith ("2;"))
                             done (juce::Result::fail (
                                 "it was installed before this software manager kept a record of the files "
                                 "it installs, so it cannot be removed automatically"));
                         else
                             done (juce::Result::fail (result.error));
                     });
}

void CommandLineRun::uninstallNext()
{
    // When every product has been tried, an open window is told if any was removed. The counts are
    // then said, for example "2 uninstalled, 1 failed: Foo.", which ends with the failure code.
    if (nextUninstall >= products.size())
    {
        if (uninstalled > 0)
            tellOpenWindow();

        say (juce::String (uninstalled) + " uninstalled" +
             (uninstallsFailed.isEmpty() ? juce::String()
                                         : ", " + juce::String (uninstallsFailed.size()) +
                                               " failed: " + uninstallsFailed.joinIntoString (", ")) +
             ".");
        finish (!uninstallsFailed.isEmpty() || outputBroken ? CommandLineOptions::productsFailed
                                                            : CommandLineOptions::done);
        return;
    }

    // The index moves on before the asynchronous call, so each callback's uninstallNext() takes
    // the next product; one uninstall runs at a time.
    auto* item = products[nextUninstall++];
    say (item->getName() + ": uninstalling");

    uninstallProduct (*item,
                      [weak = juce::WeakReference<CommandLineRun> (this), item] (juce::Result result)
                      {
                          if (weak == nullptr)
                              return;

                          if (result.wasOk())
                          {
                              ++weak->uninstalled;
                              weak->say (item->getName() + ": uninstalled");
                          }
                          else
                          {
                              weak->uninstallsFailed.add (item->getName());
                              weak->say (item->getName() + ": failed: " + result.getErrorMessage());
                          }

                          weak->uninstallNext();
                      });
}

//==============================================================================
void CommandLineRun::failProduct (Item& item, const juce::String& reason)
{
    // Kept for finishRun(). Being marked finished stops itemStatusChanged() from reporting the
    // product again.
    earlyFailures.push_back ({ item.getId(), item.getName(), reason });
    finishedItems.addIfNotAlreadyThere (&item);
    say (item.getName() + ": " + reason);
}

void CommandLineRun::finishRun (downloader::RunSummary summary)
{
    // Early failures are listed before those of the queue.
    summary.failed.insert (summary.failed.begin(), earlyFailures.begin(), earlyFailures.end());
    say (summary.notice() + ".");

    // The window is told only when something was installed.
    if (!summary.installed.empty())
        tellOpenWindow();

    finish (!summary.failed.empty() || outputBroken ? CommandLineOptions::productsFailed : CommandLineOptions::done);
}

CommandLineRun::Progress CommandLineRun::describeProgress (Item& item) const
{
    if (item.downloading)
    {
        juce::String detail;
        const auto total = item.totalBytes.load();

        // The percentage needs a known total: 512 of 2048 bytes gives "25 %". The transfer text,
        // when not empty, follows after a comma.
        if (total > 0)
            detail << juce::roundToInt (100.0 * (double) item.bytesDownloaded.load() / (double) total) << " %";

        if (const auto transfer =
                downloader::TransferText::describe (item.resuming, item.bytesPerSecond, item.bytesDownloaded, total);
            transfer.isNotEmpty())
            detail << (detail.isNotEmpty() ? ", " : "") << transfer;

        return { "downloading", detail };
    }

    if (item.waitingToInstall)
        return { "waiting to install", {} };

    // A product that is active and that the queue says cannot be stopped is also shown as
    // installing.
    if (item.installing || (item.active && queue != nullptr && queue->cannotBeStopped (&item)))
        return { "installing", {} };

    // An inactive product gets an empty step, which showProgress() does not show.
    return { item.active ? "starting" : juce::String(), {} };
}

void CommandLineRun::showProgress (Item& item)
{
    const auto progress = describeProgress (item);

    if (progress.step.isEmpty())
        return;

    // The first lookup creates an empty entry, so a product's first step always counts as new.
    auto& shown = shownProgress[&item];

    if (onTerminal)
    {
        // One line per product, redrawn in place while its step stays the same.
        const auto line = item.getName() + ": " + progress.step +
                          (progress.detail.isNotEmpty() ? " (" + progress.detail + ")" : juce::String());

        // With the same step and a line still open, "\r" returns to the line start and "\x1b[K"
        // erases what is left of a longer old line. Otherwise the open line is ended before the
        // new one starts.
        if (shown == progress.step && progressLine.isNotEmpty())
        {
            write (stdout, "\r" + line + "\x1b[K");
        }
        else
        {
            if (progressLine.isNotEmpty())
                write (stdout, "\n");

            write (stdout, line);
        }

        progressLine = line;
        shown = progress.step;
        return;
    }

    // In a pipe, a plain line when the step changes; the percentage alone is no news.
    if (shown != progress.step)
    {
        shown = progress.step;
        say (item.getName() + ": " + progress.step);
    }
}

void CommandLineRun::itemStatusChanged (Item* item)
{
    // Products outside the run, products already reported, and changes before the queue exists are
    // ignored.
    if (item == nullptr || !products.contains (item) || finishedItems.contains (item) || queue == nullptr)
        return;

    // Still queued or working: its progress; otherwise how it ended, once.
    if (queue->isQueued (item) || item->active)
    {
        // On a terminal the timer draws progress; in a pipe it comes from here.
        if (!onTerminal)
            showProgress (*item);

        return;
    }

    // An outcome of `none` means the product has not ended yet.
    if (item->lastOutcome.kind == Item::Outcome::Kind::none)
        return;

    // Marked before its line is said, so each product's ending is said once.
    finishedItems.add (item);

    switch (item->lastOutcome.kind)
    {
        case Item::Outcome::Kind::installed:
            say (item->getName() + ": installed " + versionText (item->getInstalledVersion()));
            break;
        case Item::Outcome::Kind::cancelled:
            say (item->getName() + ": cancelled");
            break;
        case Item::Outcome::Kind::failed:
        case Item::Outcome::Kind::none:
            say (item->getName() + ": failed: " + item->lastOutcome.reason);
            break;
    }
}

// Redraws only active products that are still in the queue.
void CommandLineRun::timerCallback()
{
    if (queue == nullptr)
        return;

    for (auto* item : queue->queuedItems)
        if (item->active)
            showProgress (*item);
}

//==============================================================================
void CommandLineRun::say (const juce::String& line)
{
    // Any line said first erases the open progress line, so the next progress line starts fresh.
    if (progressLine.isNotEmpty())
    {
        progressLine.clear();
        write (stdout, "\r\x1b[K");
    }

    write (stdout, line + "\n");
}

void CommandLineRun::complain (const juce::String& line)
{
    juce::Logger::writeToLog (line);
    // Logged, and written with the program's name to the standard error; a failure there is not
    // handled further.
    write (stderr, "tarvex-software-manager: " + line + "\n");
}

void CommandLineRun::write (std::FILE* stream, const juce::String& text)
{
    // Once the output is broken, later standard-output writes are skipped, but the run goes on.
    if (stream == stdout && outputBroken)
        return;

    const auto* bytes = text.toRawUTF8();
    const auto size = std::strlen (bytes);

    // Success needs every byte written and the flush to succeed.
    if (std::fwrite (bytes, 1, size, stream) == size && std::fflush (stream) == 0)
        return;

    if (stream != stdout)
        return;

    // A closed pipe: the work goes on to a whole end, and the run says so where it still can.
    outputBroken = true;
    // The stream's error flag is cleared, and the failure is reported on the standard error and in
    // the log.
    std::clearerr (stdout);
    complain ("the output was closed before everything was written; the run goes on to its end");
}

void CommandLineRun::tellOpenWindow()
{
    // Logged only when an open window took the message; without one, nothing more happens.
    if (platform::SingleInstance::passToRunningInstance (platform::Paths::instanceSocket(),
                                                         CommandLineOptions::installedChangedOption))
        juce::Logger::writeToLog ("Told the open window that installed products changed");
}

void CommandLineRun::finish (int exitCode)
{
    // Only the first call counts: a later timeout or callback cannot change the exit code.
    if (std::exchange (finished, true))
        return;

    stopTimer();

    // An empty say() erases the open progress line and ends it with a newline.
    if (progressLine.isNotEmpty())
        say ({});

    juce::Logger::writeToLog ("Command line run ends with exit code " + juce::String (exitCode));

    // Stops the queue's work so that nothing continues once the application quits.
    if (queue != nullptr)
        queue->stopAll();

    auto* app = juce::JUCEApplicationBase::getInstance();
    // The return value is set before quit() so that the application ends with it.
    app->setApplicationReturnValue (exitCode);
    app->quit();
}
