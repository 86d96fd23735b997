#pragma once

#include "app/CommandLineRun.h"
#include "app/MainComponent.h"
#include "app/SupportBundleRun.h"
#include "core/Version.h"
#include "platform/DisplayEventWatch.h"
#include "platform/SingleInstance.h"

#include <JuceHeader.h>

/** The application object: log, main window, single instance and the delayed quit. */
class downloaderApplication : public juce::JUCEApplication, private juce::Timer
{
public:
    downloaderApplication();
    ~downloaderApplication() override;

    const juce::String getApplicationName() override { return "Tarvex Software Manager"; }
    const juce::String getApplicationVersion() override { return downloader::applicationVersion; }
    /** Only one instance runs per user. On Linux that rule is kept by the per-user instance lock
        in main(); JUCE's own check would lock the whole machine and drop a second launch's
        command line, so it is not asked to.
    */
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String& commandLine) override;
    void shutdown() override;

    /** A second launch's command line: a browser-login return brings the window forward; a
        command-line run that changed what is installed has the rows read the disk again.
    */
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** Shows "Please wait" and ends the message loop 1250 ms after the last request; while
        something downloads or installs, asks first.
    */
    void systemRequestedQuit() override;

    /** The command line a launch hands to the running instance, quoted as JUCE quotes it. */
    static juce::String commandLineFromArguments (const juce::StringArray& arguments);

    /** The log file: every line starts with the local time. Lines may come from any thread and
        from a command line running beside the window: each is appended whole in one write.
    */
    class TimeStampLogger : public juce::Logger
    {
    public:
        /** The largest log kept at start-up; a longer one is cut at a line break to its last part. */
        static constexpr juce::int64 maximumInitialSize = 10 * 1024 * 1024;

        explicit TimeStampLogger (const juce::File& file);

        /** Writes "YYYY-MM-DD HH:MM:SS - message". */
        void logMessage (const juce::String& message) override;

    private:
        const juce::File file;
    };

    class MainWindow : public juce::DocumentWindow
    {
    public:
        explicit MainWindow (const juce::String& name);

        void closeButtonPressed() override;

        /** When the window becomes the active one and nothing in it has the keyboard focus, the
            field to type into next takes it (a window manager activates a window after it shows).
        */
        void activeWindowStatusChanged() override;

        /** The window's content, set once the content exists. */
        MainComponent* mainComponent = nullptr;

    private:
        JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
    };

    /** The setting that keeps the window's size, place and maximised state between runs. */
    static inline const juce::Identifier windowStateKey { "windowState" };

private:
    void timerCallback() override;

    /** Gives the window `content` and puts it where it fits, or where it was left. */
    void placeWindow (std::unique_ptr<MainComponent> content);

    TimeStampLogger logger;
    std::unique_ptr<MainWindow> mainWindow;
    bool quitConfirmed = false, quitQuestionShowing = false; // the question before leaving work

    // Receives the command lines of later launches (the desktop opens our URL scheme that way).
    std::unique_ptr<platform::SingleInstance> instanceChannel;

    // Has the window system's events handled that a wait for a reply left in Xlib's queue.
    std::unique_ptr<platform::DisplayEventWatch> displayEventWatch;

    // Set instead of the window when the application only writes a support bundle.
    std::unique_ptr<SupportBundleRun> supportBundleRun;

    // Set instead of the window when the application runs a command-line action.
    std::unique_ptr<CommandLineRun> commandLineRun;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (downloaderApplication)
};
