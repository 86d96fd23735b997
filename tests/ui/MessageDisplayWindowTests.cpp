/*
 * Tests the window that shows a message sent by the service: its hash function, when it appears
 * after a catalogue refresh, its button layout and keyboard focus, and how a dismissal is stored.
 * The fixture's refreshWith sets the service's message and downloads the catalogue, and that
 * download is what makes the window decide whether to show. Clicking "Do not show again" records
 * the message's hash in the settings. Later refreshes compare against that hash, so changing even
 * one character brings the window back, while an empty message never shows it.
 */
#include "UiTestSupport.h"
#include "ui/DownloaderLookAndFeel.h"
#include "ui/DownloaderMessageDisplayWindow.h"

using downloader::MessageDisplayWindow;

namespace
{
/** The hash written out: multiply by 101 and add each code point, wrapping in 64 bits. */
juce::int64 referenceHash (const juce::String& text)
{
    // Unsigned arithmetic lets the multiply wrap without signed overflow; the final cast keeps the
    // same bits, so the result may be negative.
    juce::uint64 hash = 0;

    for (auto p = text.getCharPointer(); !p.isEmpty();)
        hash = hash * 101u + (juce::uint64) p.getAndAdvance();

    return (juce::int64) hash;
}

struct ServerMessages : testing::Test
{
    void SetUp() override { ASSERT_TRUE (rig.started); }

    MessageDisplayWindow& window() { return rig.common->messageDisplayWindow; }

    // This is null when the window's content is not the message content; callers check for that
    // before using it.
    MessageDisplayWindow::Content* content()
    {
        return dynamic_cast<MessageDisplayWindow::Content*> (window().getContentComponent());
    }

    void refreshWith (const std::string& message)
    {
        rig.service.setDisplayMessage (message);
        ASSERT_TRUE (rig.downloadCatalogue());
    }

    uitest::DemoRig rig;
};
} // namespace

// The short strings check the arithmetic by hand; for example, "ab" gives 97*101+98 = 9895. The
// longer and non-ASCII texts, including 200 repeats that wrap past 64 bits, are compared with
// referenceHash, and a change of case or a trailing space must change the hash.
TEST (MessageHash, IsTheSixtyFourBitStringHash)
{
    const std::pair<juce::String, juce::int64> fixed[] = {
        { "", 0 },
        { "a", 97 },
        { "ab", 97 * 101 + 98 },
        { "Ab", 65 * 101 + 98 },
    };

    for (auto& [text, hash] : fixed)
        EXPECT_EQ (MessageDisplayWindow::hashOf (text), hash) << text;

    const juce::String texts[] = { "Welcome to the Tarvex demo service.", "welcome to the Tarvex demo service.",
                                   "Welcome to the Tarvex demo service. ",
                                   juce::String::fromUTF8 ("Caf\xc3\xa9 \xe2\x82\xac 5"),
                                   juce::String::repeatedString ("long message ", 200) };

    for (auto& text : texts)
        EXPECT_EQ (MessageDisplayWindow::hashOf (text), referenceHash (text)) << text;

    EXPECT_NE (MessageDisplayWindow::hashOf (texts[0]), MessageDisplayWindow::hashOf (texts[1]));
    EXPECT_NE (MessageDisplayWindow::hashOf (texts[0]), MessageDisplayWindow::hashOf (texts[2]));
}

// The window starts off the desktop with no close, minimise or maximise buttons; once a refresh
// carries a message it appears always on top at 500 by 300.
TEST_F (ServerMessages, AMessageShowsUntilTheUserAsksNotToSeeItAgain)
{
    EXPECT_FALSE (window().isOnDesktop());
    EXPECT_EQ (window().getName(), "Tarvex Software Manager");
    EXPECT_EQ (window().getCloseButton(), nullptr);
    EXPECT_EQ (window().getMinimiseButton(), nullptr);
    EXPECT_EQ (window().getMaximiseButton(), nullptr);

    const std::string text = "Ondine Synth 2.4 is in beta: testers can try it now.";
    refreshWith (text);

    ASSERT_TRUE (window().isVisible());
    EXPECT_TRUE (window().isOnDesktop());
    EXPECT_TRUE (window().isAlwaysOnTop());
    EXPECT_EQ (window().getMessage(), juce::String (text));
    ASSERT_NE (content(), nullptr);
    EXPECT_EQ (window().getWidth(), 500);
    EXPECT_EQ (window().getHeight(), 300);

    // The buttons sit in the content's bottom-right corner, inside a 10-pixel margin.
    content()->setSize (500, 300);
    // Close is 100 wide and sits at 500-10-100 = 390 across and 300-10-30 = 260 down. The other
    // button ends 10 to its left; at 250 wide it shrinks to fill from the left margin, giving a
    // width of 140-10-10 = 120.
    EXPECT_EQ (content()->closeButton.getBounds(), juce::Rectangle<int> (390, 260, 100, 30));
    EXPECT_EQ (content()->doNotShowButton.getBounds(), juce::Rectangle<int> (180, 260, 200, 30));
    content()->setSize (250, 100);
    EXPECT_EQ (content()->closeButton.getBounds(), juce::Rectangle<int> (140, 60, 100, 30));
    EXPECT_EQ (content()->doNotShowButton.getBounds(), juce::Rectangle<int> (10, 60, 120, 30));

    // It takes the keyboard on CLOSE; Escape closes it as CLOSE does.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return content()->closeButton.hasKeyboardFocus (false); }));
    // The desktop's focus arriving late (a window manager's) leaves the keyboard on CLOSE, and
    // gives it to CLOSE when nothing in the window had it; Tab goes on in reading order.
    window().getPeer()->handleFocusGain();
    EXPECT_TRUE (content()->closeButton.hasKeyboardFocus (false));
    content()->closeButton.giveAwayKeyboardFocus();
    window().getPeer()->handleFocusGain();
    EXPECT_TRUE (content()->closeButton.hasKeyboardFocus (false));
    EXPECT_EQ (window().createKeyboardFocusTraverser()->getNextComponent (&content()->doNotShowButton),
               &content()->closeButton);
    // The peer handles Escape and hides the window; the next refresh with the same text shows it
    // again, because nothing was dismissed.
    EXPECT_TRUE (window().getPeer()->handleKeyPress (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_FALSE (window().isVisible());
    refreshWith (text);
    ASSERT_TRUE (window().isVisible());

    // "CLOSE" hides it for now; the next refresh brings it back.
    content()->closeButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !window().isVisible(); }));
    // Close leaves the dismissed hash at zero, so the same message comes back on the next refresh.
    EXPECT_EQ (window().getDismissedHash(), 0);
    refreshWith (text);
    EXPECT_TRUE (window().isVisible());

    // "DO NOT SHOW AGAIN" stores the hash, saves it and hides the window.
    content()->doNotShowButton.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !window().isVisible(); }));
    const auto hash = MessageDisplayWindow::hashOf (juce::String (text));
    EXPECT_EQ (window().getDismissedHash(), hash);
    EXPECT_TRUE (rig.logger.contains ("Setting last dismissed message hash to " + juce::String (hash)));
    // The hash is also written to the settings file as a quoted attribute value.
    EXPECT_TRUE (
        rig.settingsFile.getFile().loadFileAsString().contains ("do_not_show_hash=\"" + juce::String (hash) + "\""));

    refreshWith (text);
    EXPECT_FALSE (window().isVisible());

    // Any change of the text, even one letter's case, is a new message.
    refreshWith ("ondine Synth 2.4 is in beta: testers can try it now.");
    EXPECT_TRUE (window().isVisible());
    EXPECT_EQ (window().getMessage(), "ondine Synth 2.4 is in beta: testers can try it now.");
}

// An empty message never puts the window on the desktop.
TEST_F (ServerMessages, NoMessageNoWindow)
{
    refreshWith ("");
    EXPECT_FALSE (window().isVisible());
    EXPECT_FALSE (window().isOnDesktop());
}

// The hash is stored through the settings tree and saved; recreating the common objects from the
// same file must read back a value equal to hashOf.
TEST_F (ServerMessages, ADismissedMessageStaysHiddenAfterARestart)
{
    const std::string text = "Maintenance on Sunday.";
    rig.common->settings.tree.setProperty ("do_not_show_hash", MessageDisplayWindow::hashOf (juce::String (text)),
                                           nullptr);
    rig.common->settings.save();

    // A fresh start reads the setting back from the file, as text.
    rig.common.reset();
    rig.common = std::make_unique<downloader::CommonObjects> (rig.settingsFile.getFile());
    EXPECT_EQ (window().getDismissedHash(), MessageDisplayWindow::hashOf (juce::String (text)));

    refreshWith (text);
    EXPECT_FALSE (window().isVisible());
}

TEST_F (ServerMessages, ANegativeHashIsLoggedWithItsSign)
{
    // Find a short text whose hash is negative.
    juce::String text = "x";
    // Keeps appending "x" until hashOf returns a negative value.
    while (MessageDisplayWindow::hashOf (text) >= 0)
        text << "x";

    refreshWith (text.toStdString());
    ASSERT_TRUE (window().isVisible());
    // Calls the handler directly rather than through the button, so the log line and the stored
    // value can be checked for the negative hash.
    window().doNotShowAgainClicked();

    const auto hash = MessageDisplayWindow::hashOf (text);
    ASSERT_LT (hash, 0);
    // The expected text builds the minus sign by hand from the magnitude, so the log must write
    // the signed value.
    EXPECT_TRUE (rig.logger.contains ("Setting last dismissed message hash to -" + juce::String (-hash)));
    EXPECT_EQ (window().getDismissedHash(), hash);
}

TEST_F (ServerMessages, SnapshotOfTheMessageWindow)
{
    refreshWith ("Welcome to the Tarvex demo service. Ondine Synth 2.4 is in beta: testers can try it now.");
    ASSERT_NE (content(), nullptr);

    DownloaderLookAndFeel lookAndFeel;
    juce::Desktop::getInstance().setDefaultLookAndFeel (&lookAndFeel);
    // The guard restores the default look and feel when the scope ends, even when an assertion
    // returns early.
    const juce::ScopeGuard resetLook { [] { juce::Desktop::getInstance().setDefaultLookAndFeel (nullptr); } };
    // Tells the existing window to repaint with the new default before the snapshot is taken.
    window().sendLookAndFeelChange();
    auto image = content()->createComponentSnapshot (content()->getLocalBounds());
    // The PNG goes under the build folder; any old file is deleted first, so a stale image cannot
    // pass for this run's.
    const auto file = juce::File (TARVEX_BINARY_DIR).getChildFile ("snapshots/server-message.png");
    (void) file.getParentDirectory().createDirectory();
    (void) file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        EXPECT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    // The pixels that matter: the message is drawn as light text on the dark window.
    int light = 0, dark = 0;
    // Pixels with perceived brightness above 0.6 are counted as text. At least 200 light pixels,
    // with more dark than light, means light text on a dark background.
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            (image.getPixelAt (x, y).getPerceivedBrightness() > 0.6f ? light : dark) += 1;

    EXPECT_GT (light, 200);
    EXPECT_GT (dark, light);
}
