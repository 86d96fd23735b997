#include "TestUtils.h"
#include "ZipContents.h"
#include "devservice/DevService.h"
#include "install/HelperSystemRoot.h"

namespace
{
const juce::File appExecutable (TARVEX_BINARY_DIR "/bin/tarvex-software-manager");
const juce::File closeWindowScript (TARVEX_SOURCE_DIR "/scripts/x11-close-window");

/** The real application in a temporary home, with its log. */
struct RunningApp : testing::Test
{
    void SetUp() override { launch ({ "--url=http://127.0.0.1:9/keld" }); }

    void launch (const juce::StringArray& arguments)
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display (the tests run under Xvfb)";

        // The shell prints its process id and becomes the application, so the window can be found.
        juce::StringArray command { "/bin/sh", "-c", "echo $$; exec \"$0\" \"$@\"", appExecutable.getFullPathName() };
        command.addArray (arguments);
        ASSERT_TRUE (app.start (command, juce::ChildProcess::wantStdOut));
        char c = 0;

        while (app.readProcessOutput (&c, 1) == 1 && c != '\n')
            processId << c;

        ASSERT_TRUE (waitForLog ("Support folder"));
    }

    void TearDown() override
    {
        if (app.isRunning())
            (void) app.kill();
    }

    juce::String log() const { return logFile.loadFileAsString(); }

    bool waitForLog (const juce::String& text, int timeoutMs = 15000) const
    {
        return testutils::pumpUntil ([&] { return log().contains (text); }, timeoutMs);
    }

    static int runToEnd (const juce::StringArray& command)
    {
        juce::ChildProcess process;

        if (!process.start (command, 0) || !process.waitForProcessToFinish (15000))
            return -1;

        return (int) process.getExitCode();
    }

    /** Asks the application's window to close, as a window manager's close button does. JUCE
        may replace the window it shows first, and a close request for a window that is gone
        fails, so the window is looked up again until a request goes through.
    */
    bool closeWindow() const
    {
        for (int attempt = 0; attempt < 20; ++attempt)
        {
            const auto window = windowId();

            if (window.isNotEmpty() && runToEnd ({ "python3", closeWindowScript.getFullPathName(), window }) == 0)
                return true;

            juce::Thread::sleep (100);
        }

        return false;
    }

    juce::String windowId() const
    {
        juce::ChildProcess search;
        juce::StringArray command { "xdotool", "search", "--sync", "--onlyvisible", "--pid" };
        command.add (processId);
        search.start (command, juce::ChildProcess::wantStdOut);

        // The first window id; anything else the tool prints is not one.
        for (auto& line : juce::StringArray::fromLines (search.readAllProcessOutput()))
            if (line.trim().isNotEmpty() && line.trim().containsOnly ("0123456789"))
                return line.trim();

        return {};
    }

    // The application blesses and starts its helper: inside a folder, never in the real system.
    // The folder comes with a temporary home of its own.
    installtest::HelperSystemRoot system;
    testutils::TemporaryHome& home = system.home;
    juce::File logFile = home.folder.getChildFile (".cache/Tarvex Software Manager/Tarvex Software Manager.log");
    juce::ChildProcess app;
    juce::String processId;
};
} // namespace

TEST_F (RunningApp, StartsWithTheBannerAndTheCustomServiceWithoutAnalytics)
{
    const auto text = log();
    EXPECT_TRUE (text.contains (
        "**********************************************************\r\nDownloader Log\r\nLog started: "));
    EXPECT_TRUE (text.contains (" - Found URL in command line: http://127.0.0.1:9/keld\r\n"));
    EXPECT_TRUE (text.contains (" - Analytics disabled: using custom API URL\r\n"));
    EXPECT_TRUE (text.contains (" - Support folder needs no ownership repair: starting the downloader\r\n"));
    EXPECT_TRUE (home.folder.getChildFile (".local/share/applications/tarvex-software-manager.desktop").existsAsFile());
}

TEST_F (RunningApp, ASecondLaunchWithTheReturnUrlReachesTheFirstAndExits)
{
    EXPECT_EQ (runToEnd ({ appExecutable.getFullPathName(), "--something-else" }), 0);
    EXPECT_EQ (runToEnd ({ appExecutable.getFullPathName(), "tarvexsoftwaremanager://complete" }), 0);

    EXPECT_TRUE (waitForLog ("Received browser login return URL"));
    EXPECT_EQ (log().indexOf ("Received browser login return URL"),
               log().lastIndexOf ("Received browser login return URL"));
    EXPECT_TRUE (app.isRunning());
}

TEST_F (RunningApp, ClosingTheWindowQuitsAfterTheDelay)
{
    // The log can be ahead of the window's mapping on a busy machine.
    ASSERT_TRUE (testutils::pumpUntil ([this] { return windowId().isNotEmpty(); }, 15000));

    const auto start = juce::Time::getMillisecondCounter();
    ASSERT_TRUE (closeWindow());
    ASSERT_TRUE (app.waitForProcessToFinish (15000));
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_EQ (app.getExitCode(), 0u);
    EXPECT_GE (elapsed, 1200u); // the quit waits for the last usage event
    EXPECT_TRUE (log().contains (" - event: app_closed - \r\n"));
}

//==============================================================================
// Every endpoint of the service stalls for ten minutes: the agreements' fetches wait when the
// window closes, and the application still ends after the usual delay.
namespace
{
struct RunningAppOverStalledService : RunningApp
{
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
        devservice::FailureSwitches stalled;
        stalled.delayMs = 10 * 60 * 1000;
        service.setFailures (stalled);
        launch ({ "--url=" + juce::String (service.getBaseUrl()), "--site=" + juce::String (service.getOrigin()) });
    }

    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
};
} // namespace

TEST_F (RunningAppOverStalledService, ClosingTheWindowQuitsAfterTheDelay)
{
    ASSERT_TRUE (testutils::pumpUntil (
        [this]
        {
            for (auto& record : service.getRequestLog())
                if (record.path.find ("info.xml") != std::string::npos)
                    return true;

            return false;
        },
        15000));

    ASSERT_TRUE (closeWindow());

    // Far less than the stall: the waiting fetches were cancelled, not waited for.
    ASSERT_TRUE (app.waitForProcessToFinish (15000));
    EXPECT_EQ (app.getExitCode(), 0u);
}

TEST_F (RunningApp, ASupportBundleIsWrittenBesideTheRunningApplication)
{
    // Not handed to the running instance: it writes the bundle itself, with no window, and ends.
    const auto zip = home.folder.getChildFile ("bundle.zip");
    juce::ChildProcess writer;
    ASSERT_TRUE (writer.start (
        juce::StringArray { appExecutable.getFullPathName(), "--save-support-bundle=" + zip.getFullPathName() },
        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = writer.readAllProcessOutput();
    ASSERT_TRUE (writer.waitForProcessToFinish (30000));
    EXPECT_EQ (writer.getExitCode(), 0u) << output;
    EXPECT_TRUE (output.contains ("Support bundle saved to " + zip.getFullPathName()));

    auto entries = testutils::readZip (zip);
    EXPECT_EQ (entries.size(), 6u);
    EXPECT_TRUE (entries["summary.txt"].contains ("Signed in as: nobody"));
    EXPECT_TRUE (entries["log.txt"].contains ("Writing a support bundle to " + zip.getFullPathName()));
    EXPECT_TRUE (app.isRunning());

    // A place it cannot write ends it with 1 and the reason.
    juce::ChildProcess failing;
    ASSERT_TRUE (failing.start (
        juce::StringArray { appExecutable.getFullPathName(), "--save-support-bundle=/proc/nowhere/b.zip" },
        juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto reason = failing.readAllProcessOutput();
    ASSERT_TRUE (failing.waitForProcessToFinish (30000));
    EXPECT_EQ (failing.getExitCode(), 1u);
    EXPECT_TRUE (reason.contains ("Could not write the support bundle /proc/nowhere/b.zip")) << reason;
}

TEST (ApplicationWithoutADisplay, AnswersItsQuestionsAndRefusesToStartWithoutCrashing)
{
    testutils::TemporaryHome home;

    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        juce::String printed;
    };

    const Case cases[] = {
        { { "--help" }, 0, "--save-support-bundle=PATH" },
        { { "--url=http://127.0.0.1:9/keld", "--version" }, 0, "Tarvex Software Manager 1.4.0" },
        { {}, 1, "no display could be opened (DISPLAY is not set)" },
        { { "--url=http://127.0.0.1:9/keld" }, 1, "no display could be opened" },
    };

    for (auto& c : cases)
    {
        juce::StringArray command { "/usr/bin/env", "-u", "DISPLAY", "HOME=" + home.folder.getFullPathName(),
                                    appExecutable.getFullPathName() };
        command.addArray (c.arguments);

        juce::ChildProcess process;
        ASSERT_TRUE (process.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
        const auto output = process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (15000));

        SCOPED_TRACE (c.arguments.joinIntoString (" "));
        EXPECT_EQ ((int) process.getExitCode(), c.exitCode) << output;
        EXPECT_TRUE (output.contains (c.printed)) << output;
    }

    // A display that does not answer is no display either.
    juce::ChildProcess process;
    ASSERT_TRUE (
        process.start (juce::StringArray { "/usr/bin/env", "DISPLAY=:987", "HOME=" + home.folder.getFullPathName(),
                                           appExecutable.getFullPathName() },
                       juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    const auto output = process.readAllProcessOutput();
    ASSERT_TRUE (process.waitForProcessToFinish (15000));
    EXPECT_EQ (process.getExitCode(), 1u) << output;
    EXPECT_TRUE (output.contains ("the display \":987\" did not answer")) << output;
}
