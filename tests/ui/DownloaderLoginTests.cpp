/*
 * Drives the DownloaderLogin screen through its faces: browser sign-in, waiting for the browser,
 * browser failed and manual sign-in. For each face it checks which controls show, their texts,
 * colours and exact bounds, the logo fade, the message band, and how the form and links behave.
 * Controls are found by component ID and cast to their expected types, and pixels are read from
 * snapshots taken at scale 1. A shared recording user stands in for opening pages. The second part
 * runs the browser sign-in worker against a local simulator or scripted server, with the browser
 * opener replaced so a test can record pages or pretend no browser opens.
 */
#include "RecordingUserInteraction.h"
#include "account/AccountTestSupport.h"
#include "ui/DownloaderLogin.h"

using namespace accounttest;

namespace
{
using Login = DownloaderLogin;

// Order matters: visibleControls reports IDs in this order, so every expected list in
// FacesShowTheirControls follows it.
const char* const allControls[] = { "actionButton",      "createAccountButton", "signInManuallyLink",
                                    "backToBrowserLink", "createAccountLink",   "lostPasswordLink",
                                    "spinner",           "waitingLabel",        "browserInfoLabel",
                                    "emailEditor",       "passwordEditor" };

// Records a failure naming the ID when no child has it.
juce::Component& child (Login& login, const char* id)
{
    auto* c = login.findChildWithID (id);
    EXPECT_NE (c, nullptr) << id;
    return *c;
}

template<typename T>
T& childAs (Login& login, const char* id)
{
    // A reference dynamic_cast throws std::bad_cast when the child is of another type.
    return dynamic_cast<T&> (child (login, id));
}

// Keeps the visible members of allControls in that order, so the result can be compared whole
// against an expected list; controls not listed there, such as the logo, are never reported.
juce::StringArray visibleControls (Login& login)
{
    juce::StringArray ids;

    for (auto* id : allControls)
        if (child (login, id).isVisible())
            ids.add (id);

    return ids;
}

/** Plays the user for every screen of these tests. */
testutils::RecordingUserInteraction& user()
{
    // One static recorder lives for the whole test program, so what it records carries over
    // between tests; a test that checks it clears it first.
    static testutils::RecordingUserInteraction recorder;
    return recorder;
}

// The arguments stand for the screen's command line; they default to none.
std::unique_ptr<Login> makeLogin (const juce::String& email, const juce::String& message, Login::MessageStyle style,
                                  juce::StringArray arguments = {})
{
    // The lambda hands back the arguments each time it is called; options such as
    // --no-browser-login, --site and --url are read from them.
    auto login = std::make_unique<Login> (user(), email, "", message, style, [arguments] { return arguments; });
    // Later checks rely on this size, e.g. the logo centred at x 500 and the footer starting at y
    // 720.
    login->setSize (1000, 800);
    return login;
}

/** Writes the screen to `name`.png in the folder named by TARVEX_SCREENSHOTS, when it is set. */
void saveScreenshot (const juce::Image& image, const juce::String& name)
{
    const auto folder = juce::SystemStats::getEnvironmentVariable ("TARVEX_SCREENSHOTS", {});

    if (folder.isEmpty())
        return;

    juce::FileOutputStream out (juce::File (folder).getChildFile (name + ".png"));
    // Rewinds and truncates so an existing screenshot of the same name is replaced rather than
    // appended to.
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

juce::Image snapshot (Login& login)
{
    // Scale 1 keeps image pixels equal to component coordinates, so areas such as getMessageArea
    // can be used on the image directly.
    return login.createComponentSnapshot (login.getLocalBounds(), true, 1.0f);
}

/** Counts pixels of `image` inside `area` that `matches`. */
int countPixels (const juce::Image& image, juce::Rectangle<int> area, std::function<bool (juce::Colour)> matches)
{
    int n = 0;
    // Clipping means an area partly or wholly outside the image counts only what lies inside, and
    // zero if nothing does.
    area = area.getIntersection (image.getBounds());

    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            n += matches (image.getPixelAt (x, y)) ? 1 : 0;

    return n;
}

bool isRed (juce::Colour c)
{
    // Accepts a range of strong reds rather than one exact colour.
    return c.getRed() > 150 && c.getGreen() < 60 && c.getBlue() < 60;
}

bool isOrange (juce::Colour c)
{
    // The ranges overlap isRed for green from 41 to 59 with blue under 40, so such a pixel counts
    // for both.
    return c.getRed() > 150 && c.getGreen() > 40 && c.getGreen() < 120 && c.getBlue() < 40;
}

struct LoginScreenTest : testing::Test
{
    // Each test holds its own testutils::TemporaryHome for its whole length.
    testutils::TemporaryHome home;
};
} // namespace

TEST_F (LoginScreenTest, FirstFace)
{
    struct Case
    {
        const char* email;
        const char* message;
        Login::MessageStyle style;
        juce::StringArray arguments;
        Login::LoginState face;
    };

    // An error style with no message keeps the browser face, while an error message opens the
    // form. A notice message keeps the browser face. Only the exact argument "--no-browser-login"
    // forces the form; "--no-browser-login=1" is ignored.
    const Case cases[] = {
        { "", "", Login::notice, {}, Login::browserSignIn },
        { "", "", Login::error, {}, Login::browserSignIn },
        { "a@b.c", "Invalid username or password.  Please try again.", Login::error, {}, Login::manualSignIn },
        { "a@b.c", "Your session has expired.  Please sign in again.", Login::notice, {}, Login::browserSignIn },
        { "", "", Login::notice, { "-v", "--no-browser-login" }, Login::manualSignIn },
        { "", "", Login::notice, { "--no-browser-login=1" }, Login::browserSignIn },
    };

    for (auto& c : cases)
    {
        auto login = makeLogin (c.email, c.message, c.style, c.arguments);
        EXPECT_EQ (login->getLoginState(), c.face) << c.message;
        // The e-mail is pre-filled as given, and the password never is.
        EXPECT_EQ (childAs<juce::TextEditor> (*login, "emailEditor").getText(), c.email);
        EXPECT_EQ (childAs<juce::TextEditor> (*login, "passwordEditor").getText(), "");
        EXPECT_EQ (login->getMessage(), c.message);
    }
}

TEST_F (LoginScreenTest, FacesShowTheirControls)
{
    struct Case
    {
        Login::LoginState face;
        bool noBrowserLogin;
        const char* buttonText;
        bool enabled;
        juce::StringArray visible;
    };

    // The last case shows that --no-browser-login hides backToBrowserLink.
    const Case cases[] = {
        { Login::browserSignIn,
          false,
          "Sign in with Browser",
          true,
          { "actionButton", "createAccountButton", "signInManuallyLink" } },
        { Login::waitingForBrowser,
          false,
          "Cancel",
          true,
          { "actionButton", "spinner", "waitingLabel", "browserInfoLabel" } },
        { Login::browserFailed,
          false,
          "Try Again",
          true,
          { "actionButton", "createAccountButton", "signInManuallyLink" } },
        { Login::manualSignIn,
          false,
          "Login",
          false,
          { "actionButton", "backToBrowserLink", "createAccountLink", "lostPasswordLink", "emailEditor",
            "passwordEditor" } },
        { Login::manualSignIn,
          true,
          "Login",
          false,
          { "actionButton", "createAccountLink", "lostPasswordLink", "emailEditor", "passwordEditor" } },
    };

    for (auto& c : cases)
    {
        auto login = makeLogin ("", "", Login::notice,
                                c.noBrowserLogin ? juce::StringArray { "--no-browser-login" } : juce::StringArray {});
        // Setting browserSignIn first makes every case switch from the same face.
        login->setLoginState (Login::browserSignIn);
        login->setLoginState (c.face);

        auto& button = childAs<juce::Button> (*login, "actionButton");
        EXPECT_EQ (button.getButtonText(), c.buttonText);
        // The form's button is off because both fields are empty.
        EXPECT_EQ (button.isEnabled(), c.enabled) << c.buttonText;
        EXPECT_EQ (visibleControls (*login), c.visible) << c.buttonText;
        // The spinner turns only while waiting for the browser.
        EXPECT_EQ (childAs<downloader::Spinner> (*login, "spinner").isTurning(), c.face == Login::waitingForBrowser);
    }
}

TEST_F (LoginScreenTest, ControlsLookAndRead)
{
    auto login = makeLogin ("", "", Login::notice);

    EXPECT_EQ (childAs<juce::Button> (*login, "createAccountButton").getButtonText(), "Create an Account");
    EXPECT_EQ (childAs<juce::Button> (*login, "signInManuallyLink").getButtonText(), "sign in manually");
    EXPECT_EQ (childAs<juce::Button> (*login, "backToBrowserLink").getButtonText(), "back to browser sign in");
    EXPECT_EQ (childAs<juce::Button> (*login, "createAccountLink").getButtonText(), "create an account");
    EXPECT_EQ (childAs<juce::Button> (*login, "lostPasswordLink").getButtonText(), "lost password?");

    auto& waiting = childAs<juce::Label> (*login, "waitingLabel");
    EXPECT_EQ (waiting.getText(), "Waiting for browser login...");
    EXPECT_EQ (waiting.findColour (juce::Label::textColourId), juce::Colours::white);
    EXPECT_EQ (waiting.getFont().getHeight(), 18.0f);
    EXPECT_EQ (waiting.getJustificationType(), juce::Justification::centred);

    auto& info = childAs<juce::Label> (*login, "browserInfoLabel");
    EXPECT_EQ (info.getText(), "Opening a login page in your browser..."); // until the browser has it
    EXPECT_EQ (info.findColour (juce::Label::textColourId), juce::Colours::grey);
    EXPECT_EQ (info.getFont().getHeight(), 14.0f);

    auto& email = childAs<juce::TextEditor> (*login, "emailEditor");
    auto& password = childAs<juce::TextEditor> (*login, "passwordEditor");
    EXPECT_EQ (email.getTextToShowWhenEmpty(), "e-mail");
    EXPECT_EQ (password.getTextToShowWhenEmpty(), "password");
    EXPECT_EQ (email.getTitle(), "email address");
    EXPECT_EQ (password.getTitle(), "password");
    EXPECT_EQ (password.getPasswordCharacter(), (juce::juce_wchar) 0x2022);
    EXPECT_EQ (email.getPasswordCharacter(), 0);
    EXPECT_EQ (email.getFont().getHeight(), 16.0f);
    EXPECT_EQ (email.getBorder(), juce::BorderSize<int> (2));
    EXPECT_EQ (email.getJustificationType(), juce::Justification::centredLeft);

    auto& action = childAs<juce::TextButton> (*login, "actionButton");
    EXPECT_EQ (action.findColour (juce::TextButton::buttonColourId), juce::Colour (0xFFFA5C00));
    EXPECT_EQ (action.findColour (juce::TextButton::textColourOffId), juce::Colours::black);

    EXPECT_EQ (login->getTitle(), "Login");
    EXPECT_EQ (login->getHelpText(), "Log in using www.tarvexsoftware.com credentials.");

    auto onSite = makeLogin ("", "", Login::notice, { "--site=http://127.0.0.1:9" });
    EXPECT_EQ (onSite->getHelpText(), "Log in using 127.0.0.1 credentials.");
}

TEST_F (LoginScreenTest, ButtonsPaintTheirColours)
{
    auto login = makeLogin ("", "", Login::notice);
    auto& action = childAs<Login::ActionButton> (*login, "actionButton");
    auto& secondary = childAs<juce::Button> (*login, "createAccountButton");

    // Samples pixel (2,2), inside the button's fill rather than at its true centre.
    auto centreColour = [] (juce::Component& c)
    {
        auto image = c.createComponentSnapshot (c.getLocalBounds());
        return image.getPixelAt (2, 2);
    };

    EXPECT_EQ (centreColour (action), juce::Colour (0xFFFA5C00));
    EXPECT_EQ (centreColour (secondary), juce::Colour (0xFF009EFA));

    action.setEnabled (false);
    // The image starts cleared to transparent, so the alpha read back is exactly what the disabled
    // button paints.
    juce::Image disabled (juce::Image::ARGB, action.getWidth(), action.getHeight(), true);
    {
        juce::Graphics g (disabled);
        action.paintButton (g, false, false);
    }
    // Disabled, the accent fades to well under half its strength, so that the button plainly
    // cannot be pressed (it used to be 0xE6 of the accent, hard to tell from enabled).
    const auto drawn = disabled.getPixelAt (2, 2); // premultiplied storage rounds by one step
    EXPECT_EQ (drawn.getAlpha(), 0x5C);
    EXPECT_NEAR (drawn.getRed(), 0xFA, 3);
    EXPECT_NEAR (drawn.getGreen(), 0x5C, 3);
    EXPECT_NEAR (drawn.getBlue(), 0x00, 3);

    action.setEnabled (true);
    juce::Image hover (juce::Image::ARGB, action.getWidth(), action.getHeight(), true);
    {
        juce::Graphics g (hover);
        // Highlighted but not pressed: the accent is mixed halfway with white.
        action.paintButton (g, true, false);
    }
    EXPECT_EQ (hover.getPixelAt (2, 2), juce::Colour (0xFFFA5C00).interpolatedWith (juce::Colours::white, 0.5f));

    auto& link = childAs<Login::LinkButton> (*login, "signInManuallyLink");
    EXPECT_EQ (link.getTextColour(), juce::Colours::grey.contrasting (0.0f));
}

TEST_F (LoginScreenTest, LayoutRules)
{
    // 901x601 has odd sizes, where halving rounds down; 200x100 is smaller than the controls, so
    // offsets go negative.
    for (auto size : { juce::Point<int> (1000, 800), juce::Point<int> (901, 601), juce::Point<int> (200, 100) })
    {
        const int w = size.x, h = size.y;
        auto login = makeLogin ("", "", Login::notice);
        login->setSize (w, h);
        auto bounds = [&] (const char* id) { return child (*login, id).getBounds(); };
        using R = juce::Rectangle<int>;

        login->setLoginState (Login::browserSignIn);
        {
            // 119 is the block's height, ending at 94 + 25. For 1000x800: x0 = 350 and y0 = 681 /
            // 2 = 340, so the band starts at 310. For 200x100: x0 = -50 and y0 = -19 / 2 = -9,
            // because integer division truncates toward zero.
            const int x0 = (w - 300) / 2, y0 = (h - 119) / 2;
            EXPECT_EQ (bounds ("actionButton"), R (x0, y0, 300, 36)) << w;
            EXPECT_EQ (bounds ("createAccountButton"), R (x0, y0 + 44, 300, 36));
            EXPECT_EQ (bounds ("signInManuallyLink"), R (x0, y0 + 94, 300, 25));
            // The band is full width and 20 high, and ends 10 above the face's first control.
            EXPECT_EQ (login->getMessageArea(), R (0, y0 - 30, w, 20));
        }

        login->setLoginState (Login::waitingForBrowser);
        {
            // For 1000x800: x0 = 325 and y0 = 310; the spinner at x 480 and the button at x 440
            // both centre on 500.
            const int x0 = (w - 350) / 2, y0 = (h - 180) / 2;
            EXPECT_EQ (bounds ("spinner"), R (x0 + 155, y0, 40, 40)) << w;
            EXPECT_EQ (bounds ("waitingLabel"), R (x0, y0 + 50, 350, 25));
            EXPECT_EQ (bounds ("browserInfoLabel"), R (x0, y0 + 85, 350, 50));
            EXPECT_EQ (bounds ("actionButton"), R (x0 + 115, y0 + 145, 120, 36));
            EXPECT_EQ (login->getMessageArea(), R (0, y0 - 30, w, 20));
        }

        login->setLoginState (Login::manualSignIn);
        {
            // For 1000x800: x0 = 300, y0 = 300 and b = 436; the two links sit 5 below b and the
            // back-to-browser link 41 below.
            const int x0 = (w - 400) / 2, y0 = (h - 200) / 2, b = y0 + 136;
            EXPECT_EQ (bounds ("emailEditor"), R (x0, y0, 400, 36)) << w;
            EXPECT_EQ (bounds ("passwordEditor"), R (x0, y0 + 50, 400, 36));
            EXPECT_EQ (bounds ("actionButton"), R (x0, y0 + 100, 400, 36));
            EXPECT_EQ (bounds ("lostPasswordLink"), R (x0, b + 5, 150, 30));
            // Starts at x 0 and ends at the form's right edge, x0 + 400.
            EXPECT_EQ (bounds ("createAccountLink"), R (0, b + 5, x0 + 400, 30));
            EXPECT_EQ (bounds ("backToBrowserLink"), R (w / 2 - 150, b + 41, 300, 25));
            EXPECT_EQ (login->getMessageArea(), R (0, y0 - 30, w, 20));
        }

        // For h = 100 the footer starts at 20 and is 80 high; below 80 it would start at 0 and
        // fill the height.
        EXPECT_EQ (login->getFooterArea(), R (0, juce::jmax (0, h - 80), w, juce::jmin (80, h)));
    }
}

TEST_F (LoginScreenTest, LogoSitsAboveTheReferenceControlAndFadesIn)
{
    auto login = makeLogin ("", "", Login::notice);
    auto& logo = child (*login, "logo");

    // The logo starts fully transparent, and the 30 ms timer fades it in.
    EXPECT_EQ (login->getLogoAlpha(), 0.0f);
    EXPECT_EQ (logo.getAlpha(), 0.0f);
    EXPECT_TRUE (login->isTimerRunning());
    EXPECT_EQ (login->getTimerInterval(), 30);

    for (auto face : { Login::browserSignIn, Login::waitingForBrowser, Login::manualSignIn })
    {
        login->setLoginState (face);
        // The reference is the first control of each face's block.
        const auto ref = face == Login::browserSignIn       ? child (*login, "actionButton").getY()
                         : face == Login::waitingForBrowser ? child (*login, "spinner").getY()
                                                            : child (*login, "emailEditor").getY();
        const auto area = logo.getBoundsInParent().toFloat();
        EXPECT_NEAR (area.getHeight(), 50.0f, 1.0f);
        // The width is 50 * 1009 / 146, about 345.5, with 2 pixels of tolerance for rounding.
        EXPECT_NEAR (area.getWidth(), 50.0f * 1009.0f / 146.0f, 2.0f);
        EXPECT_NEAR (area.getCentreX(), 500.0f, 1.0f);
        // The logo is centred on the 1000-wide screen, with its centre 80 above the reference
        // control's top.
        EXPECT_NEAR (area.getCentreY(), (float) ref - 80.0f, 1.0f);
    }

    // Stopping the timer lets the test drive timerCallback by hand.
    login->stopTimer();

    for (int tick = 1; tick < 50; ++tick)
        login->timerCallback();

    // 49 ticks leave the logo short of full strength.
    EXPECT_LT (logo.getAlpha(), 1.0f);
    // Restarting before the 50th tick shows that the tick reaching full strength stops the timer.
    login->startTimer (30);
    login->timerCallback();
    EXPECT_EQ (login->getLogoAlpha(), 1.0f);
    EXPECT_EQ (logo.getAlpha(), 1.0f);
    EXPECT_FALSE (login->isTimerRunning());
}

TEST_F (LoginScreenTest, MessagePaintedInItsStyleAboveTheReferenceControl)
{
    struct Case
    {
        const char* message;
        Login::MessageStyle style;
        std::function<bool (juce::Colour)> colour;
        const char* reference;
    };

    const Case cases[] = {
        { "Invalid username or password.  Please try again.", Login::error, isRed, "emailEditor" },
        { "Your session has expired.  Please sign in again.", Login::notice, isOrange, "actionButton" },
    };

    for (auto& c : cases)
    {
        auto login = makeLogin ("a@b.c", c.message, c.style);
        login->stopTimer();
        // A fully faded-in logo keeps the snapshot independent of timing.
        while (login->getLogoAlpha() < 1.0f)
            login->timerCallback();
        const auto image = snapshot (*login);
        saveScreenshot (image, c.style == Login::error ? "login-form-error" : "login-browser-notice");
        const auto band = login->getMessageArea();

        // The error opens the form, whose first control is emailEditor; the notice keeps the
        // browser face, led by actionButton.
        EXPECT_EQ (band.getBottom(), child (*login, c.reference).getY() - 10) << c.message;
        EXPECT_GT (countPixels (image, band, c.colour), 50) << c.message;
        EXPECT_EQ (countPixels (image, band.translated (0, -20), c.colour), 0) << c.message; // below the logo
        // The other style's colour must not appear in the band.
        EXPECT_EQ (countPixels (image, band, c.style == Login::error ? isOrange : isRed), 0) << c.message;

        // (3,3) is plain background; the footer has its own colour near its bottom.
        EXPECT_EQ (image.getPixelAt (3, 3), juce::Colour (0xFF1A1A1A));
        const auto footer = login->getFooterArea();
        EXPECT_EQ (footer, juce::Rectangle<int> (0, 720, 1000, 80));
        EXPECT_EQ (image.getPixelAt (3, footer.getBottom() - 3), juce::Colour (0xFF333333));
        // More than 50 bright pixels, 10 in from the footer's edges, show that something light is
        // drawn there.
        EXPECT_GT (countPixels (image, footer.reduced (10), [] (juce::Colour p) { return p.getBrightness() > 0.6f; }),
                   50);
    }

    auto quiet = makeLogin ("", "", Login::notice);
    const auto image = snapshot (*quiet);
    // Without a message the band is left wholly background.
    EXPECT_EQ (
        countPixels (image, quiet->getMessageArea(), [] (juce::Colour p) { return p != juce::Colour (0xFF1A1A1A); }),
        0);
}

TEST_F (LoginScreenTest, FormSubmitsTrimmedTextsOnlyWhenBothFieldsHoldText)
{
    auto login = makeLogin ("", "Invalid username or password.  Please try again.", Login::error);
    std::vector<std::pair<juce::String, juce::String>> submitted;
    login->onLogin = [&] (const juce::String& e, const juce::String& p) { submitted.emplace_back (e, p); };

    auto& email = childAs<juce::TextEditor> (*login, "emailEditor");
    auto& password = childAs<juce::TextEditor> (*login, "passwordEditor");
    auto& button = childAs<juce::Button> (*login, "actionButton");
    // The error message opens the form even with no e-mail.
    ASSERT_EQ (login->getLoginState(), Login::manualSignIn);

    email.setText ("  demo@tarvex.test ");
    // Lets pending messages run before the button is checked.
    pumpFor (50);
    // The password is still empty, so the button stays off.
    EXPECT_FALSE (button.isEnabled());

    // Return in either field does nothing while the button is disabled.
    (void) email.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    (void) password.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    pumpFor (100);
    EXPECT_TRUE (submitted.empty());

    password.setText (" tarvex-demo\t");
    // With both fields filled, enabling may come through the message loop, so the test waits for
    // it.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return button.isEnabled(); }));

    (void) password.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    ASSERT_TRUE (testutils::pumpUntil ([&] { return submitted.size() == 1; }));
    EXPECT_EQ (submitted[0].first, "demo@tarvex.test");
    // The leading and trailing spaces and the tab are trimmed before submitting.
    EXPECT_EQ (submitted[0].second, "tarvex-demo");
    // Submitting leaves the face as it was.
    EXPECT_EQ (login->getLoginState(), Login::manualSignIn);

    // Blanks count as text for the button, but are nothing to sign in with: the screen stays
    // and says what is missing.
    struct Case
    {
        const char *email, *password, *message;
    };

    // Whitespace passes the button's check, but the trimmed field is empty, so submitting is
    // refused with an error naming that field; each case fills the other field properly.
    for (auto c : { Case { "demo@tarvex.test", "   ", "Please enter your password." },
                    Case { " ", "tarvex-demo", "Please enter your e-mail address." } })
    {
        email.setText (c.email);
        password.setText (c.password);
        pumpFor (50);
        EXPECT_TRUE (button.isEnabled());
        button.triggerClick();
        pumpFor (50);
        // The count stays at the one earlier submission.
        EXPECT_EQ (submitted.size(), 1u) << c.message;
        EXPECT_EQ (login->getMessage(), c.message);
        EXPECT_EQ (login->getMessageStyle(), Login::error);
        EXPECT_EQ (login->getLoginState(), Login::manualSignIn);
    }
}

TEST_F (LoginScreenTest, LinksSwitchFacesAndOpenTheSitePages)
{
    auto login = makeLogin ("", "", Login::notice, { "--site=http://127.0.0.1:9/" });
    // Clears what earlier tests left in the shared recorder.
    user().opened.clear();

    // Calling onClick directly runs each handler at once, without any mouse event.
    childAs<juce::Button> (*login, "createAccountButton").onClick();
    childAs<juce::Button> (*login, "signInManuallyLink").onClick();
    EXPECT_EQ (login->getLoginState(), Login::manualSignIn);
    childAs<juce::Button> (*login, "lostPasswordLink").onClick();
    childAs<juce::Button> (*login, "createAccountLink").onClick();
    childAs<juce::Button> (*login, "backToBrowserLink").onClick();
    EXPECT_EQ (login->getLoginState(), Login::browserSignIn);

    // With a trailing slash in --site the pages still join with a single slash: register opens
    // twice (from the button and the link) and lost password once; the links that switch faces
    // open nothing.
    const juce::StringArray expected { "http://127.0.0.1:9/register/", "http://127.0.0.1:9/my-account/lost-password/",
                                       "http://127.0.0.1:9/register/" };
    EXPECT_EQ (user().opened, expected);
}

//==============================================================================
namespace
{
// Adds to LoginScreenTest a factory for screens that run browser sign-in against a given base URL,
// along with what their callbacks record.
struct BrowserSignInTest : LoginScreenTest
{
    // Replaces the browser opener so that it records each page and returns browserOpens instead of
    // starting a browser. Each completion is stored with whether it ran on the message thread.
    std::unique_ptr<Login> makeBrowserLogin (const juce::String& baseUrl, const juce::String& message = {})
    {
        auto login = makeLogin ("", message, Login::notice, { "--url=" + baseUrl });
        login->getBrowserLogin().setBrowserOpener (
            [this] (const juce::URL& page)
            {
                // opened is read through openedPages under the same lock.
                const juce::ScopedLock sl (lock);
                opened.add (page.toString (true));
                return browserOpens;
            });
        login->getBrowserLogin().setTiming ({ 600000, 60000, 600000, 299999 });
        login->onBrowserLoginComplete = [this] (const juce::String& cookie, const juce::String& email)
        {
            completions.emplace_back (cookie, email);
            completedOnMessageThread = onMessageThread();
        };
        return login;
    }

    juce::StringArray openedPages()
    {
        const juce::ScopedLock sl (lock);
        return opened;
    }

    juce::CriticalSection lock;
    juce::StringArray opened;
    // The replaced opener returns this; false stands for a browser that cannot be opened.
    bool browserOpens = true;
    std::vector<std::pair<juce::String, juce::String>> completions;
    // Set by each completion; it tells whether the latest one ran on the message thread.
    bool completedOnMessageThread = false;
};
} // namespace

TEST_F (BrowserSignInTest, CompletesThroughTheSimulatorAndTheReturnUrl)
{
    Simulator sim;
    auto login = makeBrowserLogin (sim.baseUrl(), "Your session has expired.  Please sign in again.");
    auto& button = childAs<juce::Button> (*login, "actionButton");

    button.triggerClick();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return login->getLoginState() == Login::waitingForBrowser; }));
    // Starting clears the notice the screen was made with.
    EXPECT_EQ (login->getMessage(), "");
    EXPECT_EQ (button.getButtonText(), "Cancel");
    ASSERT_TRUE (testutils::pumpUntil ([&] { return openedPages().size() == 1; }));
    // The info text changes once the page has been handed to the opener.
    ASSERT_TRUE (testutils::pumpUntil (
        [&]
        {
            return childAs<juce::Label> (*login, "browserInfoLabel").getText() ==
                   "A login page has opened in your browser.\nComplete login there.";
        }));
    // The address field stays hidden when the browser opened.
    EXPECT_FALSE (login->getLoginAddressField().isVisible());

    // The browser signs in and is sent back to the application, which wakes the worker.
    const juce::URL pageUrl (openedPages()[0]);
    juce::WebInputStream page (pageUrl, false);
    // With no redirects followed, the simulator's Location header can be read as sent: the address
    // a browser would hand back to the application.
    page.withNumRedirectsToFollow (0);
    ASSERT_TRUE (page.connect (nullptr));
    ASSERT_EQ (page.getResponseHeaders()["Location"], "tarvexsoftwaremanager://complete");
    login->getBrowserLogin().notify();

    // The completion comes from the worker, so the test pumps until the callback has run.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return completions.size() == 1; }));
    EXPECT_TRUE (completedOnMessageThread);
    EXPECT_TRUE (completions[0].first.isNotEmpty());
    EXPECT_EQ (completions[0].second, demoEmail);
    // The face stays at waiting after the callback.
    EXPECT_EQ (login->getLoginState(), Login::waitingForBrowser);
}

TEST_F (BrowserSignInTest, WithoutABrowserItSaysSoAndShowsTheAddressToCopy)
{
    Simulator sim;
    // The opener now reports failure, as when no browser can be started.
    browserOpens = false;
    auto login = makeBrowserLogin (sim.baseUrl());
    login->startBrowserLogin();

    // It used to say that a login page had opened when none could be.
    auto& field = login->getLoginAddressField();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return field.isVisible(); }));
    ASSERT_EQ (openedPages().size(), 1);
    // The field shows the same address that was given to the opener.
    EXPECT_EQ (field.getText(), openedPages()[0]);
    EXPECT_TRUE (field.isReadOnly());
    EXPECT_TRUE (childAs<juce::Label> (*login, "browserInfoLabel").getText().startsWith ("No browser could be opened"));
    EXPECT_EQ (login->getLoginState(), Login::waitingForBrowser); // it still waits for the sign-in
    saveScreenshot (snapshot (*login), "login-without-a-browser");
}

TEST_F (BrowserSignInTest, FailureShowsTheWorkersTextInRedAboveTryAgain)
{
    ScriptedServer server;
    // The token request is answered with an error element, whose text becomes the screen's
    // message.
    server.reply ("/keld/create-browser-login-token.php", "<error>Browser sign-in is unavailable</error>");
    auto login = makeBrowserLogin (server.baseUrl());

    login->startBrowserLogin();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return login->getLoginState() == Login::browserFailed; }));
    EXPECT_EQ (login->getMessage(), "Browser sign-in is unavailable");
    EXPECT_EQ (login->getMessageStyle(), Login::error);
    EXPECT_EQ (childAs<juce::Button> (*login, "actionButton").getButtonText(), "Try Again");
    EXPECT_GT (countPixels (snapshot (*login), login->getMessageArea(), isRed), 50);
    saveScreenshot (snapshot (*login), "login-browser-failed");
    EXPECT_TRUE (completions.empty());

    // "Try Again" starts over and clears the message.
    server.reply ("/keld/create-browser-login-token.php", "<token token=\"t\" url=\"http://127.0.0.1:9/\"/>");
    // The face changes and the message clears at once, before any reply arrives.
    childAs<juce::Button> (*login, "actionButton").onClick();
    EXPECT_EQ (login->getLoginState(), Login::waitingForBrowser);
    EXPECT_EQ (login->getMessage(), "");
}

TEST_F (BrowserSignInTest, CancelMidwayReturnsToTheBrowserFaceAndNothingArrives)
{
    Simulator sim;
    auto login = makeBrowserLogin (sim.baseUrl(), "Your session has expired.  Please sign in again.");
    login->startBrowserLogin();
    // Waiting for the page makes sure the worker is under way before the cancel.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return openedPages().size() == 1; }));

    login->stopTimer();
    while (login->getLogoAlpha() < 1.0f)
        login->timerCallback();
    saveScreenshot (snapshot (*login), "login-waiting");

    // While waiting, the action button is Cancel.
    childAs<juce::Button> (*login, "actionButton").onClick(); // "Cancel"
    EXPECT_EQ (login->getLoginState(), Login::browserSignIn);
    EXPECT_EQ (login->getMessage(), "");
    EXPECT_FALSE (login->getBrowserLogin().isRunning());

    // A late wake-up after cancelling must bring no completion and no token check request.
    login->getBrowserLogin().notify();
    pumpFor (300);
    EXPECT_TRUE (completions.empty());
    EXPECT_EQ (login->getLoginState(), Login::browserSignIn);
    EXPECT_TRUE (sim.requestsTo ("check-browser-login-token.php").empty());
}

TEST_F (BrowserSignInTest, DestroyedWhileWaitingStopsTheWorker)
{
    Simulator sim;
    auto login = makeBrowserLogin (sim.baseUrl());
    login->startBrowserLogin();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return openedPages().size() == 1; }));

    // Destroying the screen while waiting must stop the worker; the pause gives any leftover work
    // time to show up.
    login.reset();
    pumpFor (200);
    EXPECT_TRUE (completions.empty());
    EXPECT_TRUE (sim.requestsTo ("check-browser-login-token.php").empty());
}
