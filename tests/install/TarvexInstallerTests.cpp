/*
 * Tests an installer that places a privileged helper program under a temporary system root,
 * connects to it, reconnects after a loss and forwards requests whose results go back to the
 * listener that asked. The fixture holds a capturing logger, analytics recorder, the test system
 * root, a recording listener and the installer. create() builds the installer from the root's
 * environment, and waitForConnection() pumps the message loop until the connection is reported.
 * Tests then check log lines, analytics events, listener callbacks and files on disk. Between
 * installers, the listener is removed before the installer is reset and then cleared, so counts
 * start again at zero.
 */
#include "install/HelperController.h"
#include "install/HelperInstaller.h"
#include "install/HelperSystemRoot.h"
#include "platform/UserInfo.h"

using namespace installtest;
using platform::Paths;

namespace
{
// Hex MD5 of the whole file content, used to compare the installed program with the bundled one
// byte for byte.
juce::String digestOf (const juce::File& file)
{
    return juce::MD5 (file).toHexString();
}

/** Replaces `file` through a new file renamed into place, with one byte changed (a running
    helper keeps its old program).
*/
void changeOneByte (const juce::File& file)
{
    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data));
    // Flips the lowest bit of the middle byte, so the size stays the same but the digest differs.
    static_cast<char*> (data.getData())[data.getSize() / 2] ^= 0x01;
    // The change is written to a sibling file and moved over the original, so the path gets a new
    // file rather than being rewritten in place.
    const auto changed = file.getSiblingFile ("changed");
    ASSERT_TRUE (changed.replaceWithData (data.getData(), data.getSize()));
    // Execute permission is set before the move so the replaced program can still be run.
    ASSERT_TRUE (changed.setExecutePermission (true));
    ASSERT_TRUE (changed.moveFileTo (file));
}

// The installer is declared last, so it is destroyed before the listener, system root and logger
// it may still be using.
struct TarvexInstallerTest : testing::Test
{
    void TearDown() override
    {
        if (installer != nullptr)
            installer->removeListener (&listener);

        installer.reset();
        // A test may set the environment for shared instances; clearing it stops later tests from
        // inheriting it.
        TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
    }

    /** Makes the installer (as a listener is added only after construction, connection events of
        the construction itself are seen through the pumped message loop that follows it).
    */
    void create (std::optional<TarvexInstaller::Environment> env = {})
    {
        // Without an argument the installer uses the paths of the temporary system root.
        installer = std::make_unique<TarvexInstaller> (env.value_or (system.environment()));
        installer->addListener (&listener);
    }

    bool waitForConnection (int timeoutMs = 5000)
    {
        // Both conditions are needed: connected alone could be true before the connectionMade
        // callback has been delivered through the message loop. Returns false on timeout.
        return testutils::pumpUntil ([this] { return installer->isConnected() && listener.made > 0; }, timeoutMs);
    }

    /** A blessed and running helper, left behind by an installer that is gone again. */
    void installHelperFirst()
    {
        // A failed fatal assertion here returns only from this helper, so callers in the
        // start-state cases go on to their own checks.
        create();
        ASSERT_TRUE (waitForConnection()) << logger.all();
        installer->removeListener (&listener);
        installer.reset();
        // Resetting the listener means made, lost and results count only what the next installer
        // does.
        listener = {};
        // A positive value means a helper is still running after its installer is gone.
        ASSERT_GT (HelperSystemRoot::helperProcess(), 0);
    }

    CapturingLogger logger;
    CapturingAnalytics analytics;
    HelperSystemRoot system;
    RecordingListener listener;
    std::unique_ptr<TarvexInstaller> installer;
};
} // namespace

//==============================================================================
TEST (HelperConnectionTexts, ErrorTextsAndReplyCodes)
{
    EXPECT_EQ (getHelperConnectionErrorText (serviceInvalidated), "XPC service invalidated (crashed or unloaded)");
    EXPECT_EQ (getHelperConnectionErrorText (connectionInterrupted), "XPC connection interrupted");
    EXPECT_EQ (getHelperConnectionErrorText (connectionCreationFailed), "XPC connection creation failed");
    // A value outside the known errors falls back to "unknown error".
    EXPECT_EQ (getHelperConnectionErrorText ((HelperConnectionError) 7), "unknown error");

    // replyCode reads the leading integer of a reply. "12abc; x" gives 12, so parsing stops at the
    // first non-digit, while a reply with no leading digits or an empty one gives noCode.
    const struct
    {
        const char* reply;
        int code;
    } replies[] = { { "0; success", 0 },
                    { "1; Invalid certificate", 1 },
                    { "7; chown failed: Operation not permitted", 7 },
                    { "127; cannot run /x", 127 },
                    { "no digits; at all", HelperController::noCode },
                    { "success", HelperController::noCode },
                    { "", HelperController::noCode },
                    { "12abc; x", 12 } };

    for (auto& r : replies)
        EXPECT_EQ (HelperController::replyCode (r.reply), r.code) << r.reply;
}

// pkexec exit 126 maps to the cancelled status and 127 to the denied one; exit 1 maps to the
// -60008 "unknown" status.
TEST (HelperInstallerTexts, AuthorisationStatusesFromPkexec)
{
    const struct
    {
        int pkexecExit;
        int status;
        const char* text;
    } cases[] = { { 126, -60006, "user cancelled authorization dialog" },
                  { 127, -60005, "authorization denied (wrong password or policy)" },
                  { 1, -60008, "unknown" } };

    for (auto& c : cases)
    {
        EXPECT_EQ (HelperInstaller::authorisationStatusForPkexecExit (c.pkexecExit), c.status);
        EXPECT_EQ (HelperInstaller::getAuthorisationStatusText (c.status), c.text);
    }

    // These statuses have texts even though no pkexec exit maps to them.
    EXPECT_EQ (HelperInstaller::getAuthorisationStatusText (-60007), "authorization UI not allowed");
    EXPECT_EQ (HelperInstaller::getAuthorisationStatusText (-60032), "tool environment error");
    EXPECT_EQ (HelperInstaller::getAuthorisationStatusText (-60033), "bad address");
}

//==============================================================================
// What the start finds on disk decides whether the helper is blessed; every case ends connected
// to the real helper, which then runs the bundled program.
TEST_F (TarvexInstallerTest, StartStatesBlessOnlyWhenNeeded)
{
    // statusLine must equal a whole log line, while expectedLine need only appear somewhere in the
    // joined log. That lets it be a prefix such as "Helper upgrade needed: installed=" followed by
    // the hashes.
    struct Case
    {
        const char* name;
        std::function<void (TarvexInstallerTest&)> prepare;
        const char* statusLine;
        const char* expectedLine;
        bool blesses;
    };

    // In "job file missing" the hashes match (needsUpgrade=no), yet the missing plist still leads
    // to a blessing.
    const Case cases[] = {
        { "fresh", [] (TarvexInstallerTest&) {}, "Helper status: tool=missing, plist=missing, needsUpgrade=yes",
          "No installed helper found - fresh install needed", true },
        { "identical", [] (TarvexInstallerTest& t) { t.installHelperFirst(); },
          "Helper status: tool=exists, plist=exists, needsUpgrade=no", "Helper tool already installed and up to date",
          false },
        { "one byte different",
          [] (TarvexInstallerTest& t)
          {
              t.installHelperFirst();
              changeOneByte (Paths::installedHelper());
          },
          "Helper status: tool=exists, plist=exists, needsUpgrade=yes", "Helper upgrade needed: installed=", true },
        { "job file missing",
          [] (TarvexInstallerTest& t)
          {
              t.installHelperFirst();
              ASSERT_TRUE (Paths::helperJobFile().deleteFile());
          },
          "Helper status: tool=exists, plist=missing, needsUpgrade=no", "Helper hashes match: ", true },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts with no helper running and an empty root, so nothing carries over from
        // the case before.
        HelperSystemRoot::stopHelper (SIGTERM);
        (void) system.root.deleteRecursively();
        (void) system.root.createDirectory();

        c.prepare (*this);
        // Is 0 or less in the fresh case, where no helper was left running.
        const auto before = HelperSystemRoot::helperProcess();
        // Only log lines written after this point belong to the case; the earlier ones are removed
        // below.
        const auto logStart = logger.get().size();

        create();
        ASSERT_TRUE (waitForConnection()) << logger.all();

        juce::StringArray lines (logger.get());
        lines.removeRange (0, logStart);
        EXPECT_TRUE (lines.contains (c.statusLine)) << lines.joinIntoString ("\n");
        EXPECT_TRUE (lines.joinIntoString ("\n").contains (c.expectedLine)) << lines.joinIntoString ("\n");
        // The install lines appear exactly when the case expects a blessing.
        EXPECT_EQ (lines.contains ("Installing helper tool..."), c.blesses);
        EXPECT_EQ (lines.contains ("Helper tool installed successfully"), c.blesses);
        EXPECT_TRUE (lines.contains ("Pinging service"));
        EXPECT_TRUE (lines.contains ("Connection made"));

        // The installed program is the bundled one, root's (when we are root) and 0755.
        EXPECT_EQ (digestOf (Paths::installedHelper()), digestOf (Paths::bundledHelper()));
        struct stat info;
        ASSERT_EQ (::stat (Paths::installedHelper().getFullPathName().toRawUTF8(), &info), 0);
        // Masking with 07777 keeps the setuid, setgid and sticky bits, so exactly 0755 also rules
        // those out.
        EXPECT_EQ (info.st_mode & 07777, 0755u);
        // The owner is root when the test runs as root, otherwise the effective user running it.
        EXPECT_EQ (info.st_uid, ::geteuid() == 0 ? 0u : ::geteuid());
        EXPECT_TRUE (Paths::installedHelperFolder().getChildFile ("tarvex-pkgutil").existsAsFile());
        EXPECT_TRUE (Paths::installedHelperFolder().getChildFile ("tarvex-installer").existsAsFile());
        EXPECT_TRUE (Paths::installerTrustFile().existsAsFile());
        // The job file must start the installed program with --root pointing at the test system
        // root.
        EXPECT_TRUE (Paths::helperJobFile().loadFileAsString().contains (
            "ExecStart=" + Paths::installedHelper().getFullPathName() + " --root " + system.root.getFullPathName()));

        // A blessing replaces a running helper; without one the running helper serves on.
        if (before > 0)
        {
            // When a helper was already running, an unchanged process value means it was not
            // replaced, which must hold exactly when no blessing happened.
            EXPECT_EQ (HelperSystemRoot::helperProcess() == before, !c.blesses);
        }

        // onMessageThread is checked by the recording listener for the callbacks it received.
        EXPECT_EQ (listener.made, 1);
        EXPECT_TRUE (listener.lost.empty());
        EXPECT_TRUE (listener.onMessageThread);
        EXPECT_TRUE (system.warnings.isEmpty());
        EXPECT_TRUE (analytics.named ("error").isEmpty()) << analytics.get().joinIntoString ("\n");

        // Detaching and clearing here lets the next case count connections from zero.
        installer->removeListener (&listener);
        installer.reset();
        listener = {};
    }
}

TEST_F (TarvexInstallerTest, HelperKilledWhileConnectedIsToldAndReconnected)
{
    create();
    ASSERT_TRUE (waitForConnection()) << logger.all();
    const auto firstHelper = HelperSystemRoot::helperProcess();
    ASSERT_GT (firstHelper, 0);

    ::kill (firstHelper, SIGKILL);

    // SIGKILL leaves no chance for a clean shutdown, so the loss is reported as
    // connectionInterrupted.
    ASSERT_TRUE (testutils::pumpUntil ([this] { return !listener.lost.empty(); }, 5000));
    EXPECT_EQ (listener.lost.front(), connectionInterrupted);
    EXPECT_FALSE (installer->isConnected());
    EXPECT_TRUE (logger.has ("HelperController: interruptionHandler"));
    EXPECT_TRUE (logger.has ("Connection lost: XPC connection interrupted"));

    // The first failed retry uses the one forced reinstall, which starts the helper again.
    const auto lostAt = juce::Time::getMillisecondCounter();
    // made reaches 2 through the initial connection plus the reconnection.
    ASSERT_TRUE (testutils::pumpUntil ([this] { return listener.made == 2; }, 5000)) << logger.all();
    const auto reconnectMs = juce::Time::getMillisecondCounter() - lostAt;
    EXPECT_LT (reconnectMs, 3000u) << "reconnection took " << reconnectMs << " ms";
    EXPECT_EQ (listener.made, 2);
    EXPECT_NE (HelperSystemRoot::helperProcess(), firstHelper);
    // Exactly one forced reinstall is logged for this installer.
    EXPECT_EQ (logger.count ("Forcing helper reinstall via SMJobBless..."), 1);
    EXPECT_TRUE (listener.onMessageThread);

    // The new connection carries requests.
    const auto support = Paths::supportFolder();
    ASSERT_TRUE (support.createDirectory());
    // A non-zero return means the request was sent; its result arrives later through the listener.
    EXPECT_TRUE (installer->fixFileOwnership (support, platform::UserInfo::loginName(), listener) != 0);
    ASSERT_TRUE (testutils::pumpUntil ([this] { return !listener.results.empty(); }));
    EXPECT_TRUE (listener.results.front().wasOk()) << listener.results.front().getErrorMessage();
}

TEST_F (TarvexInstallerTest, ForcedReinstallRunsOnceWhenTheFirstConnectionFails)
{
    // Installed and identical, but nothing runs: no blessing at the start, the connection is
    // refused, and the one forced reinstall starts the helper.
    installHelperFirst();
    // The files stay installed and identical, so the start sees no reason to bless, but nothing
    // serves the connection.
    HelperSystemRoot::stopHelper (SIGTERM);
    const auto logStart = logger.get().size();

    create();
    ASSERT_TRUE (waitForConnection()) << logger.all();
    EXPECT_TRUE (logger.has ("HelperController: invalidationHandler"));
    EXPECT_EQ (logger.count ("Initial connection failed - forcing helper reinstall"), 1);
    EXPECT_EQ (logger.count ("Helper reinstalled successfully"), 1);
    EXPECT_TRUE (listener.lost.empty()); // nothing was established before
    // logStart is not used by any check.
    juce::ignoreUnused (logStart);

    // A connection that keeps failing after the reinstall is not reinstalled again.
    installer->removeListener (&listener);
    installer.reset();
    listener = {};
    auto env = system.environment();
    // Nothing listens on this socket, so the connection keeps failing even after the reinstall.
    env.socket = system.root.getChildFile ("run/nobody-listens.sock");
    create (env);

    // The condition is never true, so this only runs the message loop for 1500 ms.
    testutils::pumpUntil ([] { return false; }, 1500);
    // The logger is shared, so 2 is one forced reinstall for each of the two installers.
    EXPECT_EQ (logger.count ("Initial connection failed - forcing helper reinstall"), 2); // one per lifetime
    EXPECT_EQ (listener.made, 0);
    EXPECT_FALSE (installer->isConnected());
    // Without a connection the request is refused with a zero return.
    EXPECT_FALSE (installer->installPackage (system.packages.getChildFile ("x.pkg"), listener) != 0);
}

TEST_F (TarvexInstallerTest, NoHelperToInstallWarnsAndSendsNothing)
{
    auto env = system.environment();
    // The bundled helper and the blessing source both point at a path that does not exist.
    env.bundledHelper = system.root.getChildFile ("nowhere/com.tarvex.tarvexhelper");
    env.blessing.sources.helper = env.bundledHelper;
    create (env);

    EXPECT_TRUE (logger.has ("Helper not found in bundle: " + env.bundledHelper.getFullPathName()));
    EXPECT_TRUE (logger.has ("Helper status: tool=missing, plist=missing, needsUpgrade=no"));
    EXPECT_TRUE (logger.has ("note: SMJobBless helper result: "));
    // Exactly one warning is shown, carrying the blessing error.
    ASSERT_EQ (system.warnings.size(), 1);
    EXPECT_TRUE (system.warnings[0].startsWith ("Error installing helper: Error: Error Domain=")) << system.warnings[0];
    EXPECT_TRUE (logger.has ("Helper installation failed - not attempting connection"));

    const auto errors = analytics.named ("error: HelperInstallFailed");
    // Two error events: the blessing error, then the installed tool missing afterwards.
    ASSERT_EQ (errors.size(), 2) << analytics.get().joinIntoString ("\n");
    EXPECT_TRUE (errors[0].startsWith ("error: HelperInstallFailed - Error: "));
    EXPECT_EQ (errors[1], "error: HelperInstallFailed - Helper tool not found after installation: " +
                              Paths::installedHelper().getFullPathName());

    EXPECT_FALSE (installer->installPackage (system.packages.getChildFile ("x.pkg"), listener) != 0);
    EXPECT_FALSE (installer->fixFileOwnership (Paths::supportFolder(), "root", listener) != 0);
    // Waits 300 ms to show that refused requests never produce a result later.
    testutils::pumpUntil ([] { return false; }, 300);
    EXPECT_TRUE (listener.results.empty());
    EXPECT_FALSE (logger.has ("Pinging service"));
}

//==============================================================================
TEST_F (TarvexInstallerTest, RequestsReachTheHelperAndOnlyTheRequesterHearsTheResult)
{
    create();
    ASSERT_TRUE (waitForConnection()) << logger.all();

    RecordingListener second;
    installer->addListener (&second);
    installer->addListener (&second); // a second registration keeps one entry

    const auto plist = "usr/local/lib/vst3/Ondine.vst3/Contents/Info.plist";
    // makePackage takes a map from path inside the root to file contents; the immediately invoked
    // lambda builds that map.
    const auto good = system.makePackage (
        "Ondine.pkg",
        [&]
        {
            juce::StringPairArray files;
            files.set (plist,
                       "<plist><dict><key>CFBundleShortVersionString</key><string>1.2.3</string></dict></plist>");
            return files;
        }());
    ASSERT_TRUE (good.existsAsFile());
    // Plain text under a signer-like name is not a valid package, and the helper answers "1;
    // Invalid certificate".
    const auto unsignedPackage =
        system.packages.getChildFile ("Developer ID Installer: Tarvex Software Ltd (AB12CD34EF).pkg");
    ASSERT_TRUE (unsignedPackage.replaceWithText ("not a package"));

    const auto support = Paths::supportFolder();
    ASSERT_TRUE (support.getChildFile ("KELD").createDirectory());
    const auto outside = system.root.getChildFile ("elsewhere/Tarvex");
    ASSERT_TRUE (outside.createDirectory());

    const struct
    {
        const char* name;
        std::function<bool()> send;
        const char* reply; // empty: success
    } requests[] = {
        { "good package", [&] { return installer->installPackage (good, listener) != 0; }, "" },
        { "unsigned package", [&] { return installer->installPackage (unsignedPackage, listener) != 0; },
          "1; Invalid certificate" },
        { "own support folder",
          [&] {
              return installer->fixFileOwnership (support.getChildFile ("KELD"), platform::UserInfo::loginName(),
                                                  listener) != 0;
          },
          "" },
        { "outside the support folder",
          [&] { return installer->fixFileOwnership (outside, platform::UserInfo::loginName(), listener) != 0; },
          "8; Permission denied" },
        { "no user", [&] { return installer->fixFileOwnership (support, "", listener) != 0; }, "2; Invalid username" },
    };

    for (auto& r : requests)
    {
        SCOPED_TRACE (r.name);
        listener.results.clear();
        second.results.clear();
        ASSERT_TRUE (r.send());
        // Installing a package may take long, hence the 60 second limit.
        ASSERT_TRUE (testutils::pumpUntil ([&] { return !listener.results.empty(); }, 60000));
        // A short extra wait catches a late duplicate result or one delivered to the second
        // listener.
        testutils::pumpUntil ([] { return false; }, 50);

        // A listener of connection events that did not ask hears nothing.
        ASSERT_EQ (listener.results.size(), 1u);
        EXPECT_TRUE (second.results.empty());
        EXPECT_EQ (listener.results[0].getErrorMessage(), r.reply);
        // The completion log line ends with the reply, which is empty on success.
        EXPECT_TRUE (logger.has ("Installation completed: " + juce::String (r.reply)));
    }

    // The good package's file now exists at its path under the test root.
    EXPECT_TRUE (system.root.getChildFile (plist).existsAsFile());
    EXPECT_TRUE (logger.has ("Installation result: 0; success"));
    EXPECT_TRUE (logger.has ("Fix file ownership result: 0; File ownership fixed successfully"));
    EXPECT_TRUE (listener.onMessageThread && second.onMessageThread);

    installer->removeListener (&second);
    installer->removeListener (&second); // absent: nothing happens
}

// A file of another user in the support folder stays theirs: the helper gives away only what
// root left behind or the user's own. Giving a file to another user for the test needs root.
TEST_F (TarvexInstallerTest, AnotherUsersFileIsNotGivenAway)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";

    create();
    ASSERT_TRUE (waitForConnection()) << logger.all();

    const auto file = Paths::supportFolder().getChildFile ("SoftwareManager.settings");
    ASSERT_TRUE (Paths::supportFolder().createDirectory());
    ASSERT_TRUE (file.replaceWithText ("x"));
    // Gives the file to a different user and group than the one running the test.
    ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), 65534, 65534), 0);

    ASSERT_TRUE (installer->fixFileOwnership (file, "root", listener) != 0);
    ASSERT_TRUE (testutils::pumpUntil ([this] { return !listener.results.empty(); }));
    EXPECT_EQ (listener.results[0].getErrorMessage(), "8; Permission denied");

    struct stat info;
    ASSERT_EQ (::stat (file.getFullPathName().toRawUTF8(), &info), 0);
    // The refused request left the owner unchanged.
    EXPECT_EQ (info.st_uid, 65534u);
}

// A request outstanding when its connection ends is answered with a failure, before the loss.
TEST_F (TarvexInstallerTest, RequestLostWithItsConnectionFailsInsteadOfHanging)
{
    create();
    ASSERT_TRUE (waitForConnection()) << logger.all();
    const auto helper = HelperSystemRoot::helperProcess();
    ASSERT_GT (helper, 0);

    // Pausing the helper keeps the request unanswered until the kill ends the connection.
    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    ASSERT_TRUE (installer->fixFileOwnership (Paths::supportFolder(), platform::UserInfo::loginName(), listener) != 0);
    ::kill (helper, SIGKILL);

    // Waits for both the failed result and the loss report.
    ASSERT_TRUE (testutils::pumpUntil ([this] { return !listener.results.empty() && !listener.lost.empty(); }));
    // The outstanding request is answered with the lost-connection text for connectionInterrupted.
    EXPECT_EQ (listener.results[0].getErrorMessage(), HelperController::lostReplyText (connectionInterrupted));
    EXPECT_EQ (listener.results.size(), 1u);
    EXPECT_TRUE (listener.onMessageThread);
    // The installer still reconnects after failing the request.
    EXPECT_TRUE (waitForConnection()) << logger.all();
}

// Destroying the installer midway: an outstanding request and its connection are dropped and
// nothing reaches the listener afterwards.
TEST_F (TarvexInstallerTest, DestroyedWhileARequestIsOutstandingCallsNobody)
{
    create();
    ASSERT_TRUE (waitForConnection()) << logger.all();
    const auto helper = HelperSystemRoot::helperProcess();

    ASSERT_TRUE (HelperSystemRoot::pauseProcess (helper));
    ASSERT_TRUE (installer->fixFileOwnership (Paths::supportFolder(), platform::UserInfo::loginName(), listener) != 0);
    // The listener was the requester; its result count is recorded before the installer is
    // destroyed.
    installer->removeListener (&listener);
    const int resultsBefore = (int) listener.results.size();

    // Counts every callback, so any call after destruction shows up.
    struct Watcher : TarvexInstaller::Listener
    {
        void installationFinished (juce::Result) override { ++calls; }
        void connectionMade() override { ++calls; }
        void connectionLost (HelperConnectionError) override { ++calls; }
        int calls = 0;
    } watcher;

    installer->addListener (&watcher);
    // Destroys the installer while the paused helper still holds the request.
    installer.reset(); // closes the connection with the request outstanding

    ::kill (helper, SIGCONT);
    testutils::pumpUntil ([] { return false; }, 500);
    EXPECT_EQ (watcher.calls, 0);
    EXPECT_EQ ((int) listener.results.size(), resultsBefore);
}

// A shared object: every holder of the pointer gets the one connection.
TEST_F (TarvexInstallerTest, SharedResourcePointerUsesTheEnvironmentForNewInstances)
{
    // The environment must be set before the first shared instance is created, because
    // SharedResourcePointer default-constructs it.
    TarvexInstaller::setEnvironmentForNewInstances (system.environment());
    juce::SharedResourcePointer<TarvexInstaller> first;
    juce::SharedResourcePointer<TarvexInstaller> second;
    // Both pointers refer to one shared installer, so there is a single connection.
    EXPECT_EQ (&first.get(), &second.get());
    EXPECT_TRUE (testutils::pumpUntil ([&] { return first->isConnected(); })) << logger.all();
}
