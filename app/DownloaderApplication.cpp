/*
 * Picks one of three runs from the command line: writing a support bundle, a command-line run, or
 * the main window. For the window it also watches the displays, opens a single-instance channel
 * through which later launches hand over their command lines, and registers the URL scheme.
 * Analytics gets a destination unless a custom API URL is set. A quit asks first while the
 * downloader has work, stores the window's state, lets the content prepare, and stops the dispatch
 * loop from a timer. Log lines go to a timestamped file logger installed as the current logger for
 * the object's whole life.
 */
#include "app/DownloaderApplication.h"

#include "analytics/AnalyticsDestination.h"
#include "app/WindowPlacement.h"
#include "core/DeploymentSettings.h"
#include "core/DownloaderAnalytics.h"
#include "core/DownloaderConfiguration.h"
#include "core/DownloaderSettings.h"
#include "platform/DesktopIntegration.h"
#include "platform/DeviceIdentity.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"
#include "ui/DisplaySummary.h"

downloaderApplication::downloaderApplication() : logger (platform::Paths::logFile())
{
    // Installed before anything can log, so that startup messages reach the file too.
    juce::Logger::setCurrentLogger (&logger);
}

downloaderApplication::~downloaderApplication()
{
    // The logger is a member that is destroyed after this body runs, so JUCE must stop pointing at
    // it first; log lines written while the window is torn down no longer go to the file.
    juce::Logger::setCurrentLogger (nullptr);
    mainWindow.reset();
}

// Joins the arguments with spaces and quotes only those that contain a space: {"--install", "My
// Synth"} becomes --install "My Synth".
juce::String downloaderApplication::commandLineFromArguments (const juce::StringArray& arguments)
{
    juce::StringArray quoted;

    for (auto& argument : arguments)
        quoted.add (argument.containsChar (' ') ? argument.quoted() : argument);

    return quoted.joinIntoString (" ");
}

void downloaderApplication::initialise (const juce::String&)
{
    // A support bundle run comes before everything else and returns at once: no analytics, no
    // instance channel, no window.
    if (const auto bundle = SupportBundleRun::destinationFrom (getCommandLineParameterArray()); bundle.isNotEmpty())
    {
        supportBundleRun = std::make_unique<SupportBundleRun> (bundle);
        return;
    }

    const bool runsCommandLine = CommandLineOptions::isRequested (getCommandLineParameterArray());

    // Command-line runs skip the display watch, the single-instance channel and the URL scheme;
    // those matter only to the window.
    if (!runsCommandLine)
    {
        displayEventWatch = std::make_unique<platform::DisplayEventWatch>();
        // Lines that later launches send through this socket arrive in anotherInstanceStarted.
        instanceChannel = std::make_unique<platform::SingleInstance> (
            platform::Paths::instanceSocket(), [this] (const juce::String& line) { anotherInstanceStarted (line); });

        // A failed registration is only logged; the application still starts.
        if (!platform::DesktopIntegration::registerUrlScheme (
                juce::File::getSpecialLocation (juce::File::currentExecutableFile),
                platform::Paths::desktopEntriesFolder(),
                platform::Paths::applicationSupportFolder().getChildFile ("mimeapps.list")))
            juce::Logger::writeToLog ("Could not register the tarvexsoftwaremanager URL scheme with the desktop");
    }

    juce::SharedResourcePointer<downloader::Configuration> configuration;

    // With a custom API URL no destination is added, so analytics events are logged but sent
    // nowhere.
    if (configuration->getUrlFromCommandLine().isNotEmpty())
        juce::Logger::writeToLog ("Analytics disabled: using custom API URL");
    else
        juce::Analytics::getInstance()->addDestination (
            AnalyticsDestination::create (juce::URL (downloader::deployment::analyticsEndpoint)).release());

    // The device id is set for command-line runs as well as window runs.
    juce::Analytics::getInstance()->setUserId (platform::DeviceIdentity::uniqueDeviceId());

    if (runsCommandLine)
    {
        // The command-line run owns the rest of the work; the launch event and the window are left
        // out.
        commandLineRun = std::make_unique<CommandLineRun> (CommandLineOptions::parse (getCommandLineParameterArray()));
        return;
    }

    DownloaderAnalytics::logEvent ("app_launched", {});
    DownloaderAnalytics::summariseSystemDetails (describeDisplays());

    mainWindow = std::make_unique<MainWindow> (getApplicationName());

    auto content = std::make_unique<MainComponent>();
    // The window keeps a raw pointer to its content before ownership moves into placeWindow.
    mainWindow->mainComponent = content.get();
    content->showStartContent (platform::Paths::supportFolder());

    placeWindow (std::move (content));
}

void downloaderApplication::placeWindow (std::unique_ptr<MainComponent> content)
{
    // The window opens inside the work area of the primary display, its title bar on the screen;
    // where the person left it when a connected display still shows that place.
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    juce::Array<juce::Rectangle<int>> workAreas;

    for (auto& display : displays.displays)
        workAreas.add (display.userArea);

    const auto* primary = displays.getPrimaryDisplay();
    // Without a primary display a 1000 by 900 area at the origin stands in as the work area.
    const auto workArea = primary != nullptr ? primary->userArea : juce::Rectangle<int> (0, 0, 1000, 900);
    const auto initial = WindowPlacement::initialBounds (workArea);
    const auto minimum = WindowPlacement::minimumSize (workArea);

    content->setSize (initial.getWidth(), initial.getHeight());
    mainWindow->setContentOwned (content.release(), true);
    // The width is capped at 32768 and the height at 2000; the minimum comes from the work area.
    mainWindow->setResizeLimits (minimum.x, minimum.y, 32768, 2000);
    mainWindow->setResizable (true, true);
    mainWindow->setBounds (initial);

    const auto saved =
        downloader::DownloaderSettings::peek (platform::Paths::settingsFile(), windowStateKey).toString();

    // The initial bounds are set first, so a saved state that is missing or unusable still leaves
    // a sensible window.
    if (saved.isNotEmpty())
    {
        // The saved state is restored only when it passes the test against the work areas of every
        // connected display.
        if (WindowPlacement::isRestorable (saved, workAreas))
        {
            juce::Logger::writeToLog ("Window placed as it was left: " + saved);
            mainWindow->restoreWindowStateFromString (saved);
        }
        else
        {
            juce::Logger::writeToLog ("The window's saved place is not on any display; it opens centred");
        }
    }

    // Shown only after any restore, so the window appears in its final place.
    mainWindow->setVisible (true);

    // Without a window manager nobody activates a new window: it asks once it is on the screen.
    juce::Timer::callAfterDelay (300,
                                 [window = juce::Component::SafePointer<MainWindow> (mainWindow.get())]
                                 {
                                     // The SafePointer covers a window closed within the 300 ms;
                                     // an active window is left alone.
                                     if (window != nullptr && !window->isActiveWindow())
                                         window->toFront (true);
                                 });
}

void downloaderApplication::shutdown()
{
    // The instance channel closes before the window, and the display watch is released last.
    commandLineRun.reset();
    supportBundleRun.reset();
    instanceChannel.reset();
    mainWindow.reset();
    displayEventWatch.reset();
}

void downloaderApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    // The exact option, after trimming, only refreshes the rows; it never brings the window
    // forward.
    if (commandLine.trim() == CommandLineOptions::installedChangedOption)
    {
        juce::Logger::writeToLog ("Installed products changed outside the window: reading them again");

        if (mainWindow != nullptr && mainWindow->mainComponent != nullptr)
            if (auto* downloader = mainWindow->mainComponent->getDownloader())
                downloader->installedProductsChanged();

        return;
    }

    // Any other line without the scheme's "://" is ignored.
    if (!commandLine.contains (juce::String (platform::DesktopIntegration::urlScheme) + "://"))
        return;

    juce::Logger::writeToLog ("Received browser login return URL");

    if (mainWindow == nullptr)
        return;

    // The window is un-minimised and raised before the sign-in is woken.
    mainWindow->setMinimised (false);
    mainWindow->toFront (true);

    if (auto* content = mainWindow->mainComponent)
        if (auto* downloader = content->getDownloader())
            downloader->browserLoginReturned();
}

void downloaderApplication::systemRequestedQuit()
{
    // Leaving in the middle of a download or an install asks first, naming what runs.
    if (!quitConfirmed && mainWindow != nullptr && mainWindow->mainComponent != nullptr)
    {
        if (auto* downloader = mainWindow->mainComponent->getDownloader())
        {
            if (const auto work = downloader->describeWork(); work.isNotEmpty())
            {
                // While the question shows, further quit requests, such as a second click on the
                // close button, return without opening another one.
                if (!quitQuestionShowing)
                {
                    quitQuestionShowing = true;
                    mainWindow->mainComponent->getUserInteraction().askChoice (
                        downloader::UserInteraction::Icon::warning, "Quit?",
                        work + " Quit now? It continues on the next start.", { "Quit", "Keep running" },
                        [this] (int button)
                        {
                            quitQuestionShowing = false;

                            // A result of 1 sets quitConfirmed and calls this method again, and
                            // that second call skips the question.
                            if (button == 1)
                            {
                                quitConfirmed = true;
                                systemRequestedQuit();
                            }
                        });
                }

                return;
            }
        }
    }

    if (mainWindow != nullptr && mainWindow->mainComponent != nullptr)
    {
        // The window's state is stored before prepareToQuit, while the window still has its final
        // bounds.
        mainWindow->mainComponent->rememberSetting (windowStateKey, mainWindow->getWindowStateAsString());
        mainWindow->mainComponent->prepareToQuit();
    }

    DownloaderAnalytics::logEvent ("app_closed", {});
    // The dispatch loop stops 1250 ms later in timerCallback instead of at once, so messages
    // queued in the meantime still run.
    startTimer (1250);
}

void downloaderApplication::timerCallback()
{
    juce::MessageManager::getInstance()->stopDispatchLoop();
    // Stopped so that the callback runs only once.
    stopTimer();
}

//==============================================================================
downloaderApplication::TimeStampLogger::TimeStampLogger (const juce::File& logFile) : file (logFile)
{
    // The old log is trimmed to maximumInitialSize before the header is added, and the folder is
    // created in case this is the first run.
    juce::FileLogger::trimFileSize (file, maximumInitialSize);
    (void) file.getParentDirectory().createDirectory();

    juce::String welcome;
    welcome << juce::newLine << "**********************************************************" << juce::newLine
            << "Downloader Log" << juce::newLine
            << "Log started: " << juce::Time::getCurrentTime().toString (true, true) << juce::newLine << juce::newLine;
    (void) platform::PrivateFiles::appendText (file, welcome);
}

void downloaderApplication::TimeStampLogger::logMessage (const juce::String& message)
{
    // DBG echoes the line in debug builds; the file line carries the local time as year-month-day
    // hours:minutes:seconds, and write failures are ignored.
    DBG (message);
    (void) platform::PrivateFiles::appendText (file, juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") +
                                                         " - " + message + juce::newLine);
}

//==============================================================================
downloaderApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (
          name,
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::allButtons, true)
{
    // The title bar and its buttons come from the desktop, and closing still reaches
    // closeButtonPressed.
    setUsingNativeTitleBar (true);

    // The window passes the keyboard focus on to its content instead of keeping it: a window
    // that held it took every key and Tab found no control.
    setWantsKeyboardFocus (false);
}

void downloaderApplication::MainWindow::activeWindowStatusChanged()
{
    // Losing activation does nothing; focus is put back only when the window becomes active again.
    if (!isActiveWindow() || mainComponent == nullptr)
        return;

    // After the framework has handed the focus on (it does so as the window gains it).
    juce::MessageManager::callAsync (
        [window = juce::Component::SafePointer<MainWindow> (this)]
        {
            // The SafePointer covers a window deleted before the async call runs.
            if (window != nullptr && window->mainComponent != nullptr)
                if (auto* downloader = window->mainComponent->getDownloader())
                    downloader->focusScreenInFront();
        });
}

void downloaderApplication::MainWindow::closeButtonPressed()
{
    // The close button takes the same path as a system quit, so work in progress still brings up
    // the question.
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
