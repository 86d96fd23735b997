/*
 * Tests LicenseAgreementDialog through DialogRig, which acts as the dialog's owner and builds an
 * EULAManager whose callbacks store the accepted version and log accept and reject events. Each
 * test fetches agreement info from a scripted or unreachable server and pumps the message loop
 * until the state changes. It then checks the shown document, the status label, button state and
 * layout, link routing, the delay that gates Accept, and what closing, accepting or rejecting
 * reports back.
 */
#include "ManualScheduler.h"
#include "TestServer.h"
#include "TestUtils.h"
#include "ui/LicenseAgreementDialog.h"

namespace
{
struct DialogRig : LicenseAgreementDialog::Owner
{
    // The lambdas capture this, so accepted and events must outlive the manager; both are declared
    // before it and so are destroyed after it.
    explicit DialogRig (const juce::String& infoUrl, const juce::String& fallback = {})
        : manager ({ "Test Agreement", juce::URL (infoUrl), "eula", fallback, [this] { return accepted; },
                     [this] (int v) { accepted = v; }, [this] (int v) { events.add ("accepted " + juce::String (v)); },
                     [this] (int v) { events.add ("rejected " + juce::String (v)); } })
    {
    }

    // Replaces any open dialog; the fixed 1000x900 bounds produce the button positions the tests
    // assert.
    void open (bool requireAcceptance)
    {
        dialog = std::make_unique<LicenseAgreementDialog> (*this, manager, requireAcceptance, clock);
        dialog->setBounds (0, 0, 1000, 900);
    }

    void closeAgreementDialog() override { dialog.reset(); }

    // Records each address handed off to the browser and reports success.
    bool openAgreementLink (const juce::String& address) override
    {
        openedLinks.add (address);
        return true;
    }

    juce::StringArray openedLinks;
    int accepted = 0;
    juce::StringArray events;
    testutils::ManualScheduler clock;
    EULAManager manager;
    // Declared last so it is destroyed first, before the manager and clock it was given references
    // to.
    std::unique_ptr<LicenseAgreementDialog> dialog;
};

// Version 3 and this page address are what the first test expects to see shown and then accepted.
const char* goodInfo = "<eula><version>3</version><url>http://127.0.0.1:9/terms.html</url></eula>";
} // namespace

TEST (LicenseAgreementDialog, AKnownAgreementLoadsAtOnceAndAcceptsAfterTheDelay)
{
    testutils::ScriptedServer server;
    server.set ("/eula/info.xml", { 200, goodInfo });
    DialogRig rig (server.origin() + "/eula/info.xml");
    rig.manager.fetchEulaInfo();
    // Waits for the parsed version so the dialog opens with the page already known rather than the
    // fetching placeholder.
    testutils::pumpUntil ([&] { return rig.manager.getLatestInfo().version == 3; });

    bool installed = false;
    rig.manager.onShowRequired = [&] { rig.open (true); };
    // onShowRequired opens the dialog in require-acceptance mode; the install action is held until
    // Accept.
    rig.manager.showLicensePriorTo ([&] { installed = true; });
    ASSERT_NE (rig.dialog, nullptr);

    EXPECT_EQ (rig.dialog->getShownDocument(), "http://127.0.0.1:9/terms.html");
    EXPECT_EQ (rig.dialog->getStatusLabel().getText(), "Loading license content from: http://127.0.0.1:9/terms.html");
    EXPECT_FALSE (rig.dialog->getAcceptButton().isEnabled());
    EXPECT_FALSE (rig.dialog->getCloseButton().isVisible());

    // Layout of a full window.
    EXPECT_EQ (rig.dialog->getAcceptButton().getBounds(), juce::Rectangle<int> (840, 795, 85, 30));
    // Reject sits 10 px left of Accept: 745 + 85 + 10 = 840.
    EXPECT_EQ (rig.dialog->getRejectButton().getBounds(), juce::Rectangle<int> (745, 795, 85, 30));

    // The agreement's page (with an anchor too) and the dialog's own pages load in the dialog;
    // a link followed from the agreement opens in the browser instead, so no other page ever
    // shows beside Accept.
    auto& view = rig.dialog->getWebView();
    EXPECT_TRUE (view.pageAboutToLoad ("http://127.0.0.1:9/terms.html"));
    EXPECT_TRUE (view.pageAboutToLoad ("http://127.0.0.1:9/terms.html#section-4"));
    EXPECT_TRUE (view.pageAboutToLoad ("data:text/html;base64,PGh0bWw+"));
    EXPECT_FALSE (view.pageAboutToLoad ("https://example.com/privacy"));
    // An address that merely starts with the agreement's address is still treated as a foreign
    // page.
    EXPECT_FALSE (view.pageAboutToLoad ("http://127.0.0.1:9/terms.html.evil/"));
    EXPECT_EQ (rig.openedLinks,
               (juce::StringArray { "https://example.com/privacy", "http://127.0.0.1:9/terms.html.evil/" }));

    // Stepping to one millisecond short of the delay, then one more, checks that Accept turns on
    // exactly at pageLoadingDelayMs.
    rig.clock.advance (LicenseAgreementDialog::pageLoadingDelayMs - 1);
    EXPECT_FALSE (rig.dialog->getAcceptButton().isEnabled());
    EXPECT_TRUE (rig.dialog->getStatusLabel().isVisible());
    rig.clock.advance (1);
    EXPECT_TRUE (rig.dialog->getAcceptButton().isEnabled());
    EXPECT_FALSE (rig.dialog->getStatusLabel().isVisible());

    rig.dialog->getAcceptButton().triggerClick();
    // Acceptance closes the dialog and runs the held action asynchronously, so both are awaited
    // together.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return rig.dialog == nullptr && installed; }));
    EXPECT_EQ (rig.accepted, 3);
    EXPECT_EQ (rig.events, juce::StringArray ("accepted 3"));
}

TEST (LicenseAgreementDialog, WaitingThenFailedShowsTheErrorPageAndRejectsVersionZero)
{
    // The fallback address only adds a "view the complete agreement" line to the error page when
    // it is non-empty.
    for (const juce::String fallback : { "", "http://site/license" })
    {
        DialogRig rig ("http://127.0.0.1:9/eula/info.xml", fallback);
        rig.open (true);

        EXPECT_TRUE (rig.dialog->getShownDocument().contains ("Fetching Test Agreement"));
        EXPECT_EQ (rig.dialog->getStatusLabel().getText(), "Fetching agreement from server...");
        EXPECT_FALSE (rig.dialog->getAcceptButton().isEnabled());

        rig.manager.fetchEulaInfo(); // nothing listens there
        EXPECT_TRUE (testutils::pumpUntil ([&] { return rig.dialog->getShownDocument().contains ("Error Loading"); }));

        const auto page = rig.dialog->getShownDocument();
        EXPECT_TRUE (page.contains ("Failed to load the Test Agreement: Failed to create connection to EULA server: "));
        EXPECT_EQ (page.contains ("You can view the complete agreement at:"), fallback.isNotEmpty());
        EXPECT_FALSE (rig.dialog->getAcceptButton().isEnabled());

        // Disabled, a press does nothing: the posted click is handled while it is still off.
        rig.dialog->getAcceptButton().triggerClick();
        // A predicate that is never true just pumps the loop for the bounded wait, letting posted
        // clicks run.
        testutils::pumpUntil ([] { return false; }, 100);
        ASSERT_NE (rig.dialog, nullptr);
        EXPECT_TRUE (rig.events.isEmpty());

        // Even when enabled, "Accept" accepts nothing while no version is shown.
        rig.dialog->getAcceptButton().setEnabled (true);
        rig.dialog->getAcceptButton().triggerClick();
        testutils::pumpUntil ([] { return false; }, 100);
        ASSERT_NE (rig.dialog, nullptr);
        EXPECT_TRUE (rig.events.isEmpty());
        EXPECT_EQ (rig.accepted, 0);

        rig.dialog->getRejectButton().triggerClick();
        EXPECT_TRUE (testutils::pumpUntil ([&] { return rig.dialog == nullptr; }));
        // Rejecting with nothing loaded reports version 0.
        EXPECT_EQ (rig.events, juce::StringArray ("rejected 0"));
    }
}

TEST (LicenseAgreementDialog, ReadingModeOnlyCloses)
{
    DialogRig rig ("http://127.0.0.1:9/eula/info.xml");
    bool ran = false;
    rig.manager.showLicensePriorTo ([&] { ran = true; }); // no dialog installed: the action waits
    rig.open (false);

    EXPECT_TRUE (rig.dialog->getCloseButton().isVisible());
    EXPECT_FALSE (rig.dialog->getAcceptButton().isVisible());
    // 1000 - 155 = 845, and 845 + 80 = 925, the same right edge as Accept in the full layout: 840
    // + 85.
    EXPECT_EQ (rig.dialog->getCloseButton().getBounds().getX(), 1000 - 155);
    EXPECT_EQ (rig.dialog->getCloseButton().getWidth(), 80);

    rig.dialog->getCloseButton().triggerClick();
    EXPECT_TRUE (testutils::pumpUntil ([&] { return rig.dialog == nullptr; }));
    // Closing in reading mode neither runs the held action nor reports an accept or a reject.
    EXPECT_FALSE (ran);
    EXPECT_TRUE (rig.events.isEmpty());
}
