/*
 * Tests the mailing-list status worker and the subscription bar that displays it. A pure table
 * first checks how interpretReply maps the request kind, whether a reply came, and the exact body
 * to a status. The fixture builds KeldClients against the simulator, signed in by adopting a
 * simulator session when given an email. Component tests pump the message loop and check the
 * button state, whether the bar should be shown, the form fields sent, the thank-you phase after a
 * click, silence after destruction, and the button's layout and painted colours.
 */
#include "AccountTestSupport.h"
#include "ui/MailingListSubscriptionComponent.h"

using namespace accounttest;

namespace
{
using Status = KeldClient::MailingListSubscriptionStatus;

// Keeps every result in order and notes whether all of them arrived on the message thread.
struct StatusRecorder : Status::Listener
{
    void subscriptionStatusChanged (Status::UpdateResult result) override
    {
        results.push_back (result);
        allOnMessageThread = allOnMessageThread && onMessageThread();
    }

    std::vector<Status::UpdateResult> results;
    bool allOnMessageThread = true;
};

// Installs itself as JUCE's current logger for its lifetime and clears it on destruction. The lock
// guards lines because logMessage may run on another thread while the test reads them.
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    // Returns a copy, so the caller can search it without holding the lock.
    juce::StringArray get()
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

private:
    juce::CriticalSection lock;
    juce::StringArray lines;
};

struct MailingListTest : testing::Test
{
    /** A session client against the simulator, signed in as `email` when it is not empty. */
    std::unique_ptr<KeldClient> makeClient (const std::string& email)
    {
        configuration = configurationWith ({ "--url=" + sim.baseUrl() });
        // Folder warnings are ignored. When an email is given, the client adopts a session the
        // simulator opened for that address, so no sign-in request is needed.
        auto client = std::make_unique<KeldClient> (*configuration, [] (const juce::String&, const juce::String&) {});

        if (!email.empty())
            client->adoptSession (sim.service->openSession (email), email);

        return client;
    }

    std::vector<devservice::RequestRecord> mailingRequests() const { return sim.requestsTo ("mailing-list.php"); }

    static std::string actionOf (const devservice::RequestRecord& r)
    {
        // An empty string stands for a form with no action field.
        const auto* action = devservice::FormEncoding::find (r.form, "action");
        return action == nullptr ? std::string() : *action;
    }

    testutils::TemporaryHome home;
    Simulator sim;
    std::unique_ptr<downloader::Configuration> configuration;
};
} // namespace

TEST (MailingListReplies, Table)
{
    struct Case
    {
        Status::RequestKind kind;
        bool replied;
        const char* body;
        Status::UpdateResult expected;
    };

    // Matching is exact and case-sensitive. A status query must read YES or NO with no trailing
    // newline, and subscribe and unsubscribe each accept only OK. Any case where no reply came is
    // undetermined, whatever the body.
    const Case cases[] = {
        { Status::statusQuery, true, "YES", Status::subscribed },
        { Status::statusQuery, true, "NO", Status::notSubscribed },
        { Status::statusQuery, true, "yes", Status::undetermined },
        { Status::statusQuery, true, "NO\n", Status::undetermined },
        { Status::statusQuery, true, "OK", Status::undetermined },
        { Status::statusQuery, true, "", Status::undetermined },
        { Status::statusQuery, false, "YES", Status::undetermined },
        { Status::subscribeRequest, true, "OK", Status::subscribed },
        { Status::subscribeRequest, true, "ok", Status::undetermined },
        { Status::subscribeRequest, true, "YES", Status::undetermined },
        { Status::subscribeRequest, false, "OK", Status::undetermined },
        { Status::unsubscribeRequest, true, "OK", Status::notSubscribed },
        { Status::unsubscribeRequest, true, "NO", Status::undetermined },
        { Status::unsubscribeRequest, false, "", Status::undetermined },
    };

    for (auto& c : cases)
        EXPECT_EQ (Status::interpretReply (c.kind, c.replied, c.body), c.expected) << c.kind << " " << c.body;
}

TEST_F (MailingListTest, StatusOfTheSignedInAddressDecidesTheBar)
{
    struct Case
    {
        std::string email;
        Status::UpdateResult expected;
        bool shown;
    };

    // The demo account is not subscribed, so the bar shows; the second account already is, so the
    // bar stays hidden.
    for (auto& c :
         { Case { demoEmail, Status::notSubscribed, true }, Case { "beta@tarvex.test", Status::subscribed, false } })
    {
        sim.service->clearRequestLog();
        auto client = makeClient (c.email);
        int layouts = 0;
        MailingListSubscriptionComponent bar (*client);
        bar.onLayoutNeeded = [&] { ++layouts; };
        StatusRecorder recorder;
        bar.getButton().getWorker().addListener (&recorder);

        // Before the first reply the state is undetermined and the bar stays hidden.
        EXPECT_EQ (bar.getButton().getState(), Status::undetermined);
        EXPECT_FALSE (bar.shouldBeShown());
        ASSERT_TRUE (testutils::pumpUntil ([&] { return !recorder.results.empty(); })) << c.email;
        EXPECT_TRUE (recorder.allOnMessageThread);
        EXPECT_EQ (bar.getButton().getState(), c.expected) << c.email;
        EXPECT_EQ (bar.shouldBeShown(), c.shown) << c.email;
        // The status change asked the owner for a new layout at least once.
        EXPECT_GE (layouts, 1);

        // One status query: the second start had no effect while the first was running, and
        // the cookie stays at home.
        pumpFor (100);
        const auto sent = mailingRequests();
        ASSERT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent[0].method, "POST");
        // The status form carries email then action, in that order, with no cookie field.
        const devservice::FieldList expected { { "email", c.email }, { "action", "status" } };
        EXPECT_EQ (sent[0].form, expected);
        EXPECT_TRUE (sent[0].query.empty());
        bar.getButton().getWorker().removeListener (&recorder);
    }
}

TEST_F (MailingListTest, SignedOutAsksWithAnEmptyAddressThenPollsUntilASessionExists)
{
    auto client = makeClient ({});
    MailingListSubscriptionComponent bar (*client, 50);

    ASSERT_TRUE (testutils::pumpUntil ([&] { return mailingRequests().size() == 1; }));
    EXPECT_EQ (mailingRequests()[0].form, (devservice::FieldList { { "email", "" }, { "action", "status" } }));
    pumpFor (300); // several polls pass while nobody is signed in
    // Polls while signed out send nothing: only the first status query, with an empty email,
    // reached the server.
    EXPECT_EQ (mailingRequests().size(), 1u);
    EXPECT_EQ (bar.getButton().getState(), Status::undetermined);
    EXPECT_FALSE (bar.shouldBeShown());

    // After a session is adopted, the next poll sends a second query with the address; the demo
    // account reads notSubscribed and polling stops.
    client->adoptSession (sim.service->openSession (demoEmail), demoEmail);
    ASSERT_TRUE (testutils::pumpUntil ([&] { return bar.getButton().getState() == Status::notSubscribed; }));
    pumpFor (300); // the polling has stopped
    const auto sent = mailingRequests();
    ASSERT_EQ (sent.size(), 2u);
    EXPECT_EQ (sent[1].form, (devservice::FieldList { { "email", demoEmail }, { "action", "status" } }));
    EXPECT_TRUE (bar.shouldBeShown());
}

TEST_F (MailingListTest, SubscribeNowThanksThenHidesWhateverTheServerSays)
{
    struct Case
    {
        std::string email;
        bool serverFails;
        Status::UpdateResult finalState;
    };

    for (auto c :
         { Case { demoEmail, false, Status::subscribed }, Case { "new@tarvex.test", true, Status::undetermined } })
    {
        // A fresh logger per row, so the event line is looked for only in this row's output.
        CapturingLogger logger;
        sim.service->clearFailures();
        sim.service->clearRequestLog();
        auto client = makeClient (c.email);
        juce::Component owner;
        MailingListSubscriptionComponent bar (*client, 5000, 300);
        // Placing the bar inside a parent with bounds makes the button's visibility meaningful for
        // the checks below.
        owner.addAndMakeVisible (bar);
        bar.setBounds (0, 0, 800, 70);
        auto& button = bar.getButton();
        ASSERT_TRUE (testutils::pumpUntil ([&] { return button.getState() == Status::notSubscribed; }));
        EXPECT_EQ (bar.getBodyText(), "Get your monthly-ish email with interviews, offers, news and free samples");

        if (c.serverFails)
        {
            devservice::FailureSwitches failing;
            failing.pathFilter = "mailing-list.php";
            // A forced 500 makes the subscribe request fail in the second row.
            failing.forcedStatus = 500;
            sim.service->setFailures (failing);
        }

        // The click thanks the user at once: the button hides and the event is logged. The failing
        // row shows this happens whatever the server answers.
        button.triggerClick();
        ASSERT_TRUE (testutils::pumpUntil ([&] { return bar.isThanking(); }));
        EXPECT_FALSE (button.isVisible());
        EXPECT_TRUE (bar.shouldBeShown());
        EXPECT_EQ (bar.getBodyText(), "Thank you! You are now subscribed.");
        EXPECT_TRUE (logger.get().contains ("event: subscribed_to_list - ")) << logger.get().joinIntoString ("|");

        // After the thanks, the second request is the subscribe. Success leaves the state
        // subscribed and failure undetermined; either way the bar hides with its invitation text
        // back.
        ASSERT_TRUE (testutils::pumpUntil ([&] { return !bar.isThanking() && mailingRequests().size() == 2; }));
        ASSERT_TRUE (testutils::pumpUntil ([&] { return button.getState() == c.finalState; }));
        EXPECT_EQ (actionOf (mailingRequests()[1]), "subscribe");
        EXPECT_EQ (sim.service->isSubscribed (c.email), !c.serverFails);
        EXPECT_FALSE (bar.shouldBeShown());
        EXPECT_FALSE (button.isVisible());
        EXPECT_EQ (bar.getBodyText(), "Get your monthly-ish email with interviews, offers, news and free samples");
    }
}

TEST_F (MailingListTest, ClickWhileUndeterminedDoesNothing)
{
    devservice::FailureSwitches garbage;
    garbage.pathFilter = "mailing-list.php";
    // Garbage replies keep the status undetermined.
    garbage.page = devservice::FailureSwitches::Page::garbage;
    sim.service->setFailures (garbage);

    auto client = makeClient (demoEmail);
    MailingListSubscriptionComponent bar (*client);
    StatusRecorder recorder;
    bar.getButton().getWorker().addListener (&recorder);
    ASSERT_TRUE (testutils::pumpUntil ([&] { return !recorder.results.empty(); }));
    ASSERT_EQ (bar.getButton().getState(), Status::undetermined);

    // A click in the undetermined state sends nothing, keeps the button visible and never starts
    // the thanks.
    bar.getButton().triggerClick();
    pumpFor (200);
    EXPECT_EQ (bar.getButton().getState(), Status::undetermined);
    EXPECT_TRUE (bar.getButton().isVisible());
    EXPECT_FALSE (bar.isThanking());
    EXPECT_EQ (mailingRequests().size(), 1u);
    bar.getButton().getWorker().removeListener (&recorder);
}

TEST_F (MailingListTest, DestroyedDuringAStalledRequestReportsNothing)
{
    devservice::FailureSwitches stalled;
    stalled.pathFilter = "mailing-list.php";
    stalled.delayMs = 120000;
    sim.service->setFailures (stalled);

    auto client = makeClient (demoEmail);
    int layouts = 0;
    {
        // The bar's status request stalls for two minutes. Destroying the bar must drop it, so no
        // layout callback fires afterwards.
        MailingListSubscriptionComponent bar (*client);
        bar.onLayoutNeeded = [&] { ++layouts; };
        ASSERT_TRUE (testutils::pumpUntil ([&] { return mailingRequests().size() == 1; }));
    }
    pumpFor (200);
    EXPECT_EQ (layouts, 0);
}

TEST_F (MailingListTest, LayoutAndPainting)
{
    auto client = makeClient ({});
    MailingListSubscriptionComponent bar (*client, 600000);
    auto& button = bar.getButton();

    struct Case
    {
        int w, h;
        juce::Rectangle<int> expected;
    };

    // On wide bars the 170x30 button sits 15 px from the right edge: 800 gives 615 and 201 gives
    // 16. At 150 it is centred at -10, overhanging both edges. The top is (h - 30) / 2, so a
    // height of 20 gives -5.
    for (auto c : { Case { 800, 70, { 615, 20, 170, 30 } }, Case { 201, 70, { 16, 20, 170, 30 } },
                    Case { 150, 70, { -10, 20, 170, 30 } }, Case { 800, 20, { 615, -5, 170, 30 } } })
    {
        bar.setSize (c.w, c.h);
        EXPECT_EQ (button.getBounds(), c.expected) << c.w << "x" << c.h;
    }

    EXPECT_EQ (button.getName(), "subscription button");

    bar.setSize (800, 70);
    const auto image = bar.createComponentSnapshot (bar.getLocalBounds());
    // One pixel shows the background colour at a corner, the other the button's fill inside its
    // bounds.
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xFF141414));
    EXPECT_EQ (image.getPixelAt (620, 35), juce::Colour (0xFF009EFA)); // the button

    int blue = 0, white = 0;
    // Counts strong-blue pixels in the upper band and near-white ones in the lower band of the
    // text area; over 100 of each shows both lines were drawn in their rows.
    for (int y = 4; y < 35; ++y)
        for (int x = 20; x < 400; ++x)
            blue += image.getPixelAt (x, y).getBlue() > 200 && image.getPixelAt (x, y).getRed() < 60 ? 1 : 0;
    for (int y = 35; y < 66; ++y)
        for (int x = 20; x < 400; ++x)
            white += image.getPixelAt (x, y).getBrightness() > 0.9f ? 1 : 0;

    EXPECT_GT (blue, 100);  // the title
    EXPECT_GT (white, 100); // the invitation

    // Too narrow for any text: nothing but the background and the button.
    bar.setSize (30, 70);
    const auto narrow = bar.createComponentSnapshot (bar.getLocalBounds());
    // At 30 px wide no text is drawn, so this point shows plain background.
    EXPECT_EQ (narrow.getPixelAt (15, 10), juce::Colour (0xFF141414));
}
