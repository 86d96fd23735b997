#include "app/DownloaderApplication.h"

#include "analytics/AnalyticsDestination.h"
#include "core/DeploymentSettings.h"
#include "core/DownloaderAnalytics.h"
#include "core/DownloaderConfiguration.h"
#include "platform/DesktopIntegration.h"
#include "platform/DeviceIdentity.h"
#include "platform/Paths.h"
#include "ui/DisplaySummary.h"

downloaderApplication::downloaderApplication() : logger (platform::Paths::logFile())
{
    juce::Logger::setCurrentLogger (&logger);
}

downloaderApplication::~downloaderApplication()
{
    juce::Logger::setCurrentLogger (nullptr);
    mainWindow.reset();
}

juce::String downloaderApplication::commandLineFromArguments (const juce::StringArray& arguments)
{
    juce::StringArray quoted;

    for (auto& argument : arguments)
        quoted.add (argument.containsChar (' ') ? argument.quoted() : argument);

    return quoted.joinIntoString (" ");
}

void downloaderApplication::initialise (const juce::String&)
{
    if (const auto bundle = SupportBundleRun::destinationFrom (getCommandLineParameterArray()); bundle.isNotEmpty())
    {
        supportBundleRun = std::make_unique<SupportBundleRun> (bundle);
        return;
    }

    instanceChannel = std::make_unique<platform::SingleInstance> (
        platform::Paths::instanceSocket(), [this] (const juce::String& line) { anotherInstanceStarted (line); });

    if (!platform::DesktopIntegration::registerUrlScheme (
            juce::File::getSpecialLocation (juce::File::currentExecutableFile), platform::Paths::desktopEntriesFolder(),
            platform::Paths::applicationSupportFolder().getChildFile ("mimeapps.list")))
        juce::Logger::writeToLog ("Could not register the tarvexsoftwaremanager URL scheme with the desktop");

    juce::SharedResourcePointer<downloader::Configuration> configuration;

    if (configuration->getUrlFromCommandLine().isNotEmpty())
        juce::Logger::writeToLog ("Analytics disabled: using custom API URL");
    else
        juce::Analytics::getInstance()->addDestination (
            AnalyticsDestination::create (juce::URL (downloader::deployment::analyticsEndpoint)).release());

    juce::Analytics::getInstance()->setUserId (platform::DeviceIdentity::uniqueDeviceId());

    DownloaderAnalytics::logEvent ("app_launched", {});
    DownloaderAnalytics::summariseSystemDetails (describeDisplays());

    mainWindow = std::make_unique<MainWindow> (getApplicationName());

    auto content = std::make_unique<MainComponent>();
    mainWindow->mainComponent = content.get();
    content->showStartContent (platform::Paths::supportFolder());

    content->setSize (1000, 900);
    mainWindow->setContentOwned (content.release(), true);
    mainWindow->setResizeLimits (1000, 500, 1500, 2000);
    mainWindow->setResizable (true, true);
    mainWindow->centreWithSize (mainWindow->getWidth(), mainWindow->getHeight());
    mainWindow->setVisible (true);
}

void downloaderApplication::shutdown()
{
    supportBundleRun.reset();
    instanceChannel.reset();
    mainWindow.reset();
}

void downloaderApplication::anotherInstanceStarted (const juce::String& commandLine)
{
    if (!commandLine.contains (juce::String (platform::DesktopIntegration::urlScheme) + "://"))
        return;

    juce::Logger::writeToLog ("Received browser login return URL");

    if (mainWindow == nullptr)
        return;

    mainWindow->setMinimised (false);
    mainWindow->toFront (true);

    if (auto* content = mainWindow->mainComponent)
        if (auto* downloader = content->getDownloader())
            downloader->browserLoginReturned();
}

void downloaderApplication::systemRequestedQuit()
{
    if (mainWindow != nullptr && mainWindow->mainComponent != nullptr)
        mainWindow->mainComponent->prepareToQuit();

    DownloaderAnalytics::logEvent ("app_closed", {});
    startTimer (1250);
}

void downloaderApplication::timerCallback()
{
    juce::MessageManager::getInstance()->stopDispatchLoop();
    stopTimer();
}

//==============================================================================
downloaderApplication::TimeStampLogger::TimeStampLogger (const juce::File& file)
    : juce::FileLogger (file, "Downloader Log", maximumInitialSize)
{
}

void downloaderApplication::TimeStampLogger::logMessage (const juce::String& message)
{
    juce::FileLogger::logMessage (juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") + " - " + message);
}

//==============================================================================
downloaderApplication::MainWindow::MainWindow (const juce::String& name)
    : juce::DocumentWindow (
          name,
          juce::Desktop::getInstance().getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::allButtons, true)
{
    setUsingNativeTitleBar (true);
}

void downloaderApplication::MainWindow::closeButtonPressed()
{
    if (auto* app = juce::JUCEApplicationBase::getInstance())
        app->systemRequestedQuit();
}
