/*
 * Checks the privacy panel that asks whether optional analytics may be sent: its buttons, the
 * choice file they write, its layout at several sizes and how it paints. Each test builds the
 * panel through the fixture. The fixture counts dismissals and destroys the panel from inside its
 * own dismissal callback. A recording user interaction captures any page the panel opens as a
 * string instead of launching it.
 */
#include "RecordingUserInteraction.h"
#include "TestUtils.h"
#include "ui/DownloaderPrivacyDialog.h"

namespace
{
using Choice = DownloaderPrivacyDialog::AnalyticsChoice;

// Looks a child up by its component ID and casts it to a button; a missing or non-button child is
// reported under the name given.
juce::Button& buttonOf (DownloaderPrivacyDialog& panel, const char* name)
{
    auto* c = dynamic_cast<juce::Button*> (panel.findChildWithID (name));
    EXPECT_NE (c, nullptr) << name;
    return *c;
}

struct PrivacyPanelTest : testing::Test
{
    void SetUp() override
    {
        // The choice file's folder is created first, so the buttons' writes and the tests' own
        // replaceWithText calls have somewhere to go.
        ASSERT_TRUE (DownloaderPrivacyDialog::getChoiceFile().getParentDirectory().createDirectory());
    }

    /** A panel whose dismissal destroys it, as its owner does. */
    void makePanel()
    {
        // The callback resets the very pointer that owns the panel, so after a dismissal the
        // fixture holds null and the tests check for that instead of touching the panel again.
        panel = std::make_unique<DownloaderPrivacyDialog> (user,
                                                           [this]
                                                           {
                                                               ++dismissals;
                                                               panel.reset();
                                                           });
        // These bounds are the first layout case below, 900 by 400.
        panel->setBounds (50, 100, 900, 400);
    }

    // Declared first, so it outlives the panel and the recorder, since members are destroyed in
    // reverse order.
    testutils::TemporaryHome home;
    std::unique_ptr<DownloaderPrivacyDialog> panel;
    int dismissals = 0;
    testutils::RecordingUserInteraction user;
    // Binds to the recorder's list, so it must stay declared after the recorder, which is
    // initialised first.
    const juce::StringArray& opened = user.opened;
};
} // namespace

TEST_F (PrivacyPanelTest, ButtonsRecordTheChoiceAndDismiss)
{
    struct Case
    {
        const char* button;
        const char* before; // nullptr: no file
        const char* after;  // nullptr: no file
        Choice choice;
    };

    // Accept writes "high" whether or not a choice was saved before. Decline removes the file, so
    // the choice reads back as not set even when "high" was stored.
    const Case cases[] = {
        { "Accept", nullptr, "high", Choice::high },
        { "Accept", "essential", "high", Choice::high },
        { "Decline", "high", nullptr, Choice::notSet },
        { "Decline", nullptr, nullptr, Choice::notSet },
    };

    const auto file = DownloaderPrivacyDialog::getChoiceFile();

    for (auto& c : cases)
    {
        (void) file.deleteFile();

        if (c.before != nullptr)
        {
            ASSERT_TRUE (file.replaceWithText (c.before));
        }

        // Reset per case, so the wait below needs this panel's own dismissal.
        dismissals = 0;
        makePanel();
        buttonOf (*panel, c.button).triggerClick();
        // The dismissal is waited for on the message loop rather than assumed to happen inside
        // triggerClick.
        ASSERT_TRUE (testutils::pumpUntil ([&] { return dismissals == 1; })) << c.button;
        EXPECT_EQ (panel, nullptr);
        EXPECT_EQ (file.existsAsFile(), c.after != nullptr) << c.button;

        if (c.after != nullptr)
        {
            EXPECT_EQ (file.loadFileAsString(), c.after);
        }

        EXPECT_EQ (DownloaderPrivacyDialog::getAnalyticsChoice(), c.choice);
    }
}

TEST_F (PrivacyPanelTest, PrivacyPolicyOpensThePageAndKeepsThePanel)
{
    const auto file = DownloaderPrivacyDialog::getChoiceFile();
    ASSERT_TRUE (file.replaceWithText ("essential"));
    makePanel();

    // The policy button only opens a page: the panel stays, nothing is dismissed and the saved
    // "essential" choice is left as it was.
    buttonOf (*panel, "Privacy Policy").triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return opened.size() == 1; }));
    EXPECT_EQ (opened[0], "https://www.tarvexsoftware.com/privacy-policy/");
    EXPECT_NE (panel, nullptr);
    EXPECT_EQ (dismissals, 0);
    EXPECT_EQ (file.loadFileAsString(), "essential");
}

TEST_F (PrivacyPanelTest, Layout)
{
    using R = juce::Rectangle<int>;

    struct Case
    {
        int w, h;
        R title, body, accept, decline, privacy;
    };

    // Worked for 900 by 400: a 40-pixel margin leaves 820 wide. The buttons share one 30-high
    // strip ending 40 above the bottom (y 330). Accept sits at 900 − 40 − 120 = 740, Decline 10
    // pixels to its left at 610, and the policy button at the left margin. At 370 wide the policy
    // button shrinks to the 40 pixels between the margin and Decline. At 79 every width is clamped
    // to 0. At 150 high the body gets no height and the buttons keep only 10.
    const Case cases[] = {
        { 900,
          400,
          { 40, 40, 820, 40 },
          { 40, 100, 820, 230 },
          { 740, 330, 120, 30 },
          { 610, 330, 120, 30 },
          { 40, 330, 150, 30 } },
        { 370,
          400,
          { 40, 40, 290, 40 },
          { 40, 100, 290, 230 },
          { 210, 330, 120, 30 },
          { 80, 330, 120, 30 },
          { 40, 330, 40, 30 } },
        { 79, 400, { 40, 40, 0, 40 }, { 40, 100, 0, 230 }, { 40, 330, 0, 30 }, { 40, 330, 0, 30 }, { 40, 330, 0, 30 } },
        { 900,
          150,
          { 40, 40, 820, 40 },
          { 40, 100, 820, 0 },
          { 740, 100, 120, 10 },
          { 610, 100, 120, 10 },
          { 40, 100, 150, 10 } },
    };

    makePanel();

    for (auto& c : cases)
    {
        panel->setSize (c.w, c.h);
        EXPECT_EQ (panel->getTitleArea(), c.title) << c.w << "x" << c.h;
        EXPECT_EQ (panel->getBodyArea(), c.body) << c.w << "x" << c.h;
        EXPECT_EQ (buttonOf (*panel, "Accept").getBounds(), c.accept) << c.w << "x" << c.h;
        EXPECT_EQ (buttonOf (*panel, "Decline").getBounds(), c.decline) << c.w << "x" << c.h;
        EXPECT_EQ (buttonOf (*panel, "Privacy Policy").getBounds(), c.privacy) << c.w << "x" << c.h;
    }
}

TEST_F (PrivacyPanelTest, ButtonsAndPainting)
{
    makePanel();

    EXPECT_EQ (buttonOf (*panel, "Accept").getButtonText(), "Accept");
    EXPECT_EQ (buttonOf (*panel, "Decline").getButtonText(), "Decline");
    EXPECT_EQ (buttonOf (*panel, "Privacy Policy").getButtonText(), "Privacy Policy");
    EXPECT_EQ (buttonOf (*panel, "Accept").findColour (juce::TextButton::buttonColourId), juce::Colour (0xFFFA5C00));

    for (auto* name : { "Accept", "Decline", "Privacy Policy" })
        EXPECT_TRUE (buttonOf (*panel, name).isVisible()) << name;

    // Sample points: (0,0) lies outside the rounded corner, column 1 on the outline and column 20
    // inside the fill.
    const auto image = panel->createComponentSnapshot (panel->getLocalBounds());
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0); // outside the rounded corner
    EXPECT_EQ (image.getPixelAt (20, 200), juce::Colour (0xFF171717));
    EXPECT_EQ (image.getPixelAt (1, 200).getRed(), juce::Colours::darkgrey.getRed()); // the outline

    auto count = [&] (juce::Rectangle<int> area, std::function<bool (juce::Colour)> matches)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                n += matches (image.getPixelAt (x, y)) ? 1 : 0;
        return n;
    };

    // The title draws near-white text; the body's text is brighter than 0.7 but never above 0.9,
    // so it is dimmer than the title.
    EXPECT_GT (count (panel->getTitleArea(), [] (juce::Colour p) { return p.getBrightness() > 0.95f; }), 200);
    EXPECT_GT (count (panel->getBodyArea(), [] (juce::Colour p) { return p.getBrightness() > 0.7f; }), 200);
    EXPECT_EQ (count (panel->getBodyArea(), [] (juce::Colour p) { return p.getBrightness() > 0.9f; }), 0);

    EXPECT_EQ (juce::String (DownloaderPrivacyDialog::bodyText),
               "Send optional anonymous data, such as which plugins are most used, to help us improve our products. "
               "\n\nIt will not be used for any kind of targeted advertising. \n\nIf you decline essential "
               "information for the maintenance and operation of the products will still be sent. ");
}
