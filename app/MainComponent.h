#pragma once

#include "app/Downloader.h"
#include "install/TarvexInstaller.h"
#include "ui/OwnershipScanner.h"
#include "ui/SystemUserInteraction.h"

#include <JuceHeader.h>

/** The main window's content: the ownership repair at a start-up that needs it, otherwise the
    downloader, and the "Please wait" overlay while the application quits.

    Used on the message thread only.
*/
class MainComponent : public juce::Component
{
public:
    /** Talks to the user through windows and the system's browser. */
    MainComponent();

    /** Talks to the user through `user`, which must outlive the component. */
    explicit MainComponent (downloader::UserInteraction& user);

    ~MainComponent() override;

    /** True when the user cannot write `supportFolder` or anything below it. A missing folder
        needs no repair; the walk stops at the first entry the user cannot write.
    */
    static bool needsOwnershipRepair (const juce::File& supportFolder,
                                      const std::function<bool (const juce::File&)>& canWrite = userCanWrite);

    /** True when the user running the application may write `file`. */
    static bool userCanWrite (const juce::File& file) { return file.hasWriteAccess(); }

    /** Shows the ownership repair or the downloader, as the support folder needs; `canWrite`
        tells which entries the user may write.
    */
    void showStartContent (const juce::File& supportFolder,
                           const std::function<bool (const juce::File&)>& canWrite = userCanWrite);

    /** Shows the "Please wait" overlay for a quit, replacing any earlier one. */
    void showCloseProgress();

    /** The window's part of a quit request: the installed-products summary when the downloader
        exists (not while the ownership repair shows), then the overlay. Each request does both.
    */
    void prepareToQuit();

    /** Stores one setting now: through the downloader's settings when it exists, so that its
        own last save keeps it, otherwise straight into the settings file.
    */
    void rememberSetting (const juce::Identifier& name, const juce::var& value);

    /** The quit overlay, or null. */
    juce::Component* getCloseProgress() { return closeProgress.get(); }

    /** The downloader, or null while the ownership repair shows. */
    Downloader* getDownloader() { return downloader.get(); }

    bool hasDownloader() const { return downloader != nullptr; }

    /** How the window talks to the person. */
    downloader::UserInteraction& getUserInteraction() { return user; }
    bool isShowingOwnershipRepair() const { return ownershipScanner != nullptr; }

    /** The ownership repair screen, or null. */
    OwnershipScanner* getOwnershipScanner() { return ownershipScanner.get(); }

    void paint (juce::Graphics&) override;
    void resized() override;

    /** The quit overlay: a progress bar that is full when the quit delay ends. */
    class CloseProgress : public juce::Component, private juce::Timer
    {
    public:
        CloseProgress();

        void paint (juce::Graphics&) override;

        /** Milliseconds since the overlay appeared. */
        int elapsed = 0;

    private:
        void timerCallback() override;
    };

private:
    void createDownloader();

    /** Makes the helper connection's warnings reach `user`, unless an environment has been set
        (a test's). Returns whether it set one, so the destructor can take it back.
    */
    static bool useSystemHelperEnvironment (downloader::UserInteraction& user);

    std::unique_ptr<downloader::UserInteraction> ownUserInteraction;
    downloader::UserInteraction& user;
    const bool setHelperEnvironment;

    // The one helper connection, kept for the whole life of the window.
    juce::SharedResourcePointer<TarvexInstaller> installer;
    std::unique_ptr<Downloader> downloader;
    std::unique_ptr<OwnershipScanner> ownershipScanner;
    std::unique_ptr<CloseProgress> closeProgress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
