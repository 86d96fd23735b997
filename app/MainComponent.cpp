/*
 * Chooses at start-up between an ownership-repair screen and the downloader, and sizes whichever
 * exists to fill the component. showStartContent checks every entry in the support folder with a
 * write test. If any entry fails, the scanner is shown, and its completion callback, deferred to
 * the message loop, swaps it for the downloader. On quit, prepareToQuit lets the downloader
 * summarise installed items and record interrupted work, then lays a translucent "Please wait"
 * strip over everything. The constructors give TarvexInstaller a system helper environment only
 * when none is set yet, and the destructor clears it only in that case.
 */
#include "app/MainComponent.h"

#include "core/DownloaderAnalytics.h"
#include "platform/Paths.h"
#include "ui/SafeCallback.h"

// ownUserInteraction is declared before user, so it is built first and `user` can bind to it;
// setHelperEnvironment comes after both, so it sees an initialised reference.
MainComponent::MainComponent()
    : ownUserInteraction (std::make_unique<downloader::SystemUserInteraction>()), user (*ownUserInteraction),
      setHelperEnvironment (useSystemHelperEnvironment (user))
{
}

MainComponent::MainComponent (downloader::UserInteraction& userToAsk)
    : user (userToAsk), setHelperEnvironment (useSystemHelperEnvironment (user))
{
}

MainComponent::~MainComponent()
{
    // The children are destroyed here explicitly, so they are gone before the helper environment
    // is cleared below.
    closeProgress.reset();
    downloader.reset();
    ownershipScanner.reset();

    if (setHelperEnvironment)
        TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
}

bool MainComponent::useSystemHelperEnvironment (downloader::UserInteraction& userToAsk)
{
    // An environment that is already set, such as a test's, is left in place, and returning false
    // keeps the destructor from clearing it.
    if (TarvexInstaller::hasEnvironmentForNewInstances())
        return false;

    TarvexInstaller::setEnvironmentForNewInstances (TarvexInstaller::Environment::system (userToAsk));
    return true;
}

// Returns true at the first entry that fails. For example, a writable folder holding one read-only
// file deep inside gives true.
bool MainComponent::needsOwnershipRepair (const juce::File& supportFolder,
                                          const std::function<bool (const juce::File&)>& canWrite)
{
    if (!supportFolder.exists())
        return false;

    if (!canWrite (supportFolder))
        return true;

    // The walk is recursive (the `true`) and visits files and directories alike.
    for (const auto& entry :
         juce::RangedDirectoryIterator (supportFolder, true, "*", juce::File::findFilesAndDirectories))
    {
        if (!canWrite (entry.getFile()))
            return true;
    }

    return false;
}

void MainComponent::showStartContent (const juce::File& supportFolder,
                                      const std::function<bool (const juce::File&)>& canWrite)
{
    if (needsOwnershipRepair (supportFolder, canWrite))
    {
        juce::Logger::writeToLog ("Support folder " + supportFolder.getFullPathName() +
                                  " holds files the user cannot write: the ownership repair comes first");
        ownershipScanner = std::make_unique<OwnershipScanner> (
            &installer.getObject(),
            [this]
            {
                // The scanner calls this from its own button: replace it once that click is over.
                juce::MessageManager::callAsync (downloader::whileAlive (this,
                                                                         [] (MainComponent& main)
                                                                         {
                                                                             // This runs in a later message because the callback
                                                                             // fires inside the scanner's own click handler, and
                                                                             // deleting the scanner there would destroy an object
                                                                             // whose code is still running.
                                                                             main.ownershipScanner.reset();
                                                                             main.createDownloader();
                                                                         }));
            });
        DownloaderAnalytics::logEssentialEvent ("ownership_scanner_shown", {});
        addAndMakeVisible (*ownershipScanner);
        // This gives the new child its full bounds at once rather than waiting for the next
        // resize.
        resized();
    }
    else
    {
        juce::Logger::writeToLog ("Support folder needs no ownership repair: starting the downloader");
        createDownloader();
    }
}

void MainComponent::createDownloader()
{
    downloader = std::make_unique<Downloader> (platform::Paths::settingsFile(), user);
    addAndMakeVisible (*downloader);
    resized();
}

void MainComponent::prepareToQuit()
{
    // The downloader is null while the ownership repair shows, so in that case only the overlay
    // appears.
    if (downloader != nullptr)
    {
        downloader->getCommonObjects().catalogue.summariseInstalledItems();
        downloader->rememberInterruptedWork();
    }

    showCloseProgress();
}

void MainComponent::rememberSetting (const juce::Identifier& name, const juce::var& value)
{
    if (downloader != nullptr)
    {
        auto& settings = downloader->getCommonObjects().settings;
        // Writing through the downloader's settings and saving at once keeps the value in the tree
        // that the downloader saves later.
        settings.tree.setProperty (name, value, nullptr);
        settings.save();
        return;
    }

    // With no downloader, a separate settings object is opened on the same file the downloader
    // would use.
    downloader::DownloaderSettings settings (platform::Paths::settingsFile());
    settings.tree.setProperty (name, value, nullptr);
}

void MainComponent::showCloseProgress()
{
    // A new overlay replaces any earlier one. It stays on top and lets every click through to the
    // content beneath.
    closeProgress = std::make_unique<CloseProgress>();
    closeProgress->setAlwaysOnTop (true);
    closeProgress->setInterceptsMouseClicks (false, false);
    addAndMakeVisible (*closeProgress);
    // This is a 70-pixel strip centred vertically; at a height of 900 it starts at y = 415.
    // resized() does not move it, so it keeps this place.
    closeProgress->setBounds (0, (getHeight() - 70) / 2, getWidth(), 70);
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff1a1a1a));
}

void MainComponent::resized()
{
    if (downloader != nullptr)
        downloader->setBounds (getLocalBounds());

    if (ownershipScanner != nullptr)
        ownershipScanner->setBounds (getLocalBounds());
}

//==============================================================================
MainComponent::CloseProgress::CloseProgress()
{
    startTimer (25);
}

void MainComponent::CloseProgress::timerCallback()
{
    elapsed += 25;
    repaint();
}

void MainComponent::CloseProgress::paint (juce::Graphics& g)
{
    const int w = getWidth(), h = getHeight();
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8) 0x80));

    // jmax keeps the inner area from going negative when the overlay is under 10 pixels.
    const int innerW = juce::jmax (w - 10, 0), innerH = juce::jmax (h - 10, 0);
    g.setColour (juce::Colours::white);
    g.drawText ("Please wait", juce::Rectangle<int> (5, 5, innerW, innerH), juce::Justification::centred, true);

    // The 40×6 bar is centred horizontally and sits 17 pixels below the inner centre, under the
    // text. At a width of 1000, x = (990 - 40) / 2 + 5 = 480.
    const juce::Rectangle<int> bar ((innerW - 40) / 2 + 5, (innerH - 6) / 2 + 17, 40, 6);
    g.drawRect (bar, 1);
    // The fill grows 40 pixels per 1250 ms of elapsed time, so at 625 ms it is 20 pixels wide.
    g.fillRect (bar.withWidth (juce::jmax (0, juce::roundToInt (elapsed / 1250.0 * 40))));
}
