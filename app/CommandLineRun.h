#pragma once

#include "account/keld_client.h"
#include "app/CommandLineOptions.h"
#include "app/CommandLineUserInteraction.h"
#include "app/ProductServices.h"
#include "install/InstallQueue.h"
#include "install/TarvexInstaller.h"

#include <JuceHeader.h>

/** The application started with a command-line action (CommandLineOptions): no window and no
    display. It signs in or out, or loads the catalogue with the stored session and lists,
    installs, uninstalls or updates products through the same services, agreement gate, install
    queue and helper as the window. It reports on the standard output (a progress line per
    product, redrawn at most once a second on a terminal, plain lines otherwise, and a last line
    per product saying how it ended), explains failures on the standard error, tells an open window
    when something was installed, and ends the application with one of CommandLineOptions'
    exit codes. Message thread only.
*/
class CommandLineRun : private KeldClient::Listener,
                       private TarvexInstaller::Listener,
                       private EULAManager::Listener,
                       private downloader::Item::Listener,
                       private juce::Timer
{
public:
    explicit CommandLineRun (CommandLineOptions options);
    ~CommandLineRun() override;

    /** Uninstalls `item` by its receipt through the helper, as the window's row menu does; what
        the helper keeps is said, and `done` receives the outcome on the message thread. Every
        uninstall of the command line goes through here.
    */
    void uninstallProduct (downloader::Item& item, std::function<void (juce::Result)> done);

    /** How long the helper may take to answer before the run says it is not available. */
    static constexpr int helperWaitMs = 30000;

    /** The product's state as --list shows it: "installed", "update available", "not installed",
        "demo installed", "demo available" or "not owned".
    */
    static juce::String describeState (downloader::Item& item);

private:
    void start();
    void signIn();
    void signOut();
    void catalogueLoaded (downloader::Catalogue::VersionError, juce::Result, downloader::Catalogue::FailureReason);
    void printList();

    /** Finds the products named on the command line; false (and the run ended) when one is unknown. */
    bool findNamedProducts();

    /** The agreement, then the helper, then the work. */
    void checkLicence();
    void connectHelper();
    void helperReady();
    void helperUnavailable();
    void installProducts();
    void uninstallNext();

    void refreshCompleted (KeldClient::ErrorCode code) override;
    void installationFinished (juce::Result) override {}
    void connectionMade() override;
    void eulaInfoUpdated (const EULAManager::EulaInfo&) override;
    void eulaFetchFailed (const juce::String& error) override;
    void itemStatusChanged (downloader::Item* item) override;
    void timerCallback() override;

    /** A product that failed before reaching the queue: its last line, and the run fails. */
    void failProduct (downloader::Item& item, const juce::String& reason);

    /** Says how the run went, counting the products that failed before the queue, and ends. */
    void finishRun (downloader::RunSummary summary);

    /** The product's step ("downloading", "waiting to install", "installing") and, while it
        downloads, the percentage, speed and time left.
    */
    struct Progress
    {
        juce::String step, detail;
    };

    Progress describeProgress (downloader::Item& item) const;
    void showProgress (downloader::Item& item);

    /** Lines for the standard output and the standard error. */
    void say (const juce::String& line);
    void complain (const juce::String& line);
    void write (std::FILE* stream, const juce::String& text);

    /** Tells an open window to read the installed versions again. */
    void tellOpenWindow();

    void finish (int exitCode);

    const CommandLineOptions options;
    const bool onTerminal;
    CommandLineUserInteraction user;
    downloader::ProductServices services;
    KeldClient client;
    std::unique_ptr<juce::SharedResourcePointer<TarvexInstaller>> installer;
    std::unique_ptr<downloader::InstallQueue> queue;

    juce::Array<downloader::Item*> products;      // what the run works on, in order
    juce::Array<downloader::Item*> finishedItems; // whose last line has been said
    std::map<downloader::Item*, juce::String> shownProgress;
    juce::String progressLine; // shown on the terminal and not yet ended
    std::vector<downloader::RunSummary::Line> earlyFailures;
    juce::StringArray uninstallsFailed;
    int uninstalled = 0, nextUninstall = 0;
    bool licenceChecked = false, helperAnswered = false, outputBroken = false, finished = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (CommandLineRun)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CommandLineRun)
};
