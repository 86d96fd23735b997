#include "TestUtils.h"
#include "platform/DisplayEventWatch.h"

namespace
{
struct ClosableWindow : juce::DocumentWindow
{
    ClosableWindow() : juce::DocumentWindow ("Watched", juce::Colours::darkgrey, juce::DocumentWindow::allButtons, true)
    {
        setUsingNativeTitleBar (true);
        setBounds (40, 40, 300, 200);
    }

    void closeButtonPressed() override { ++closeRequests; }

    int closeRequests = 0;
};

/** Sends the window manager's close request from a connection of its own, as the close button of
    a window manager does, and returns once that connection has closed (the server has the event).
*/
bool sendCloseRequest (juce::ComponentPeer& peer)
{
    juce::ChildProcess closer;
    const auto script = juce::File (TARVEX_SOURCE_DIR).getChildFile ("scripts/x11-close-window");
    return closer.start (juce::StringArray { script.getFullPathName(),
                                             juce::String ((juce::pointer_sized_int) peer.getNativeHandle()) },
                         0) &&
           closer.waitForProcessToFinish (10000) && closer.getExitCode() == 0;
}
} // namespace

// The close request reaches the application's connection while the message thread waits for a
// reply (here the pointer's position): Xlib reads the request into its queue with the reply, and
// the connection is never readable for it again. The watch has it handled all the same.
TEST (DisplayEventWatch, ACloseRequestReadAlongWithAReplyIsStillHandled)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (the tests run under Xvfb)";

    platform::DisplayEventWatch watch;
    ClosableWindow window;
    window.setVisible (true);
    ASSERT_TRUE (testutils::pumpUntil ([&] { return window.isShowing(); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500); // mapped, exposed and quiet

    for (int attempt = 1; attempt <= 3; ++attempt)
    {
        ASSERT_TRUE (sendCloseRequest (*window.getPeer()));
        juce::Thread::sleep (200);
        (void) juce::Desktop::getMousePosition(); // a request that waits for its reply

        EXPECT_TRUE (testutils::pumpUntil ([&] { return window.closeRequests == attempt; }, 3000)) << attempt;
    }
}
