/*
 * Tests KeldClient, which signs in with email and password against the simulator or a scripted
 * server and stores the session cookie and email in a private account folder. Each refresh is
 * guarded by an in-process shared lock and a lock file that other programs can see. The fixture
 * builds each client from a configuration with a given base URL, collects folder warnings through
 * the constructor callback, and records each refreshCompleted code with its thread. Refresh tests
 * pump until a report lands, then check the code, message, files, modes and request log. Later
 * tests cover lock-file ages, takeover, abandonment, and the static folder-diagnosis helpers with
 * injected probes.
 */
#include "AccountTestSupport.h"
#include "account/keld_client.h"

using namespace accounttest;

namespace
{
/** Records every refreshCompleted call, and whether it came on the message thread. */
struct RefreshRecorder : KeldClient::Listener
{
    void refreshCompleted (KeldClient::ErrorCode code) override
    {
        codes.push_back (code);
        allOnMessageThread = allOnMessageThread && onMessageThread();
    }

    std::vector<KeldClient::ErrorCode> codes;
    bool allOnMessageThread = true;
};

struct Warning
{
    juce::String title, text;
};

struct KeldClientTest : testing::Test
{
    // Each call rebuilds configuration from a --url argument and registers the one fixture
    // recorder, so reports from several clients land in a single list. The warning callback only
    // appends title and text.
    std::unique_ptr<KeldClient> makeClient (const juce::String& baseUrl)
    {
        configuration = configurationWith ({ "--url=" + baseUrl });
        auto client = std::make_unique<KeldClient> (*configuration,
                                                    [this] (const juce::String& title, const juce::String& text) {
                                                        warnings.push_back ({ title, text });
                                                    });
        client->addListener (&recorder);
        return client;
    }

    /** Starts a refresh and waits for its report. */
    bool refresh (KeldClient& client)
    {
        // Counting from the size before the call lets repeated refreshes on one client wait for
        // just their own report.
        const auto before = recorder.codes.size();
        client.startRefresh();
        return testutils::pumpUntil ([&] { return recorder.codes.size() > before; }, 10000);
    }

    // The paths come from the static folder location, so they resolve under the temporary home
    // even before any client exists.
    juce::File folder() const { return KeldClient::getKeldFolder(); }
    juce::File sessionFile() const { return folder().getChildFile ("session"); }
    juce::File emailFile() const { return folder().getChildFile ("email"); }
    juce::File lockFile() const { return folder().getChildFile ("lock"); }

    // home is declared first, so the temporary home is in place before any path is used and is
    // torn down last.
    testutils::TemporaryHome home;
    std::unique_ptr<downloader::Configuration> configuration;
    RefreshRecorder recorder;
    std::vector<Warning> warnings;
};
} // namespace

TEST_F (KeldClientTest, AccountFolderSitsInTheSupportFolderAndIsCreatedPrivate)
{
    EXPECT_EQ (folder(), home.folder.getChildFile (".config/Tarvex/KELD"));
    // Constructing a client creates the folder with mode 0700. With nothing stored, the client
    // starts with empty cookie and email and no error.
    auto client = makeClient ("http://127.0.0.1:1/keld/");

    EXPECT_TRUE (warnings.empty());
    EXPECT_TRUE (folder().isDirectory());
    EXPECT_EQ (modeOf (folder()), 0700);
    EXPECT_EQ (client->getCookie(), "");
    EXPECT_EQ (client->getEmail(), "");
    EXPECT_EQ (client->getErrorCode(), KeldClient::noError);
}

TEST_F (KeldClientTest, DemoAccountSignsInAndStoresThePrivateSession)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    client->setCredentials (demoEmail, demoPassword);

    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes, std::vector<KeldClient::ErrorCode> { KeldClient::noError });
    EXPECT_TRUE (recorder.allOnMessageThread);
    EXPECT_EQ (client->getErrorMessage(), "");

    const auto cookie = client->getCookie();
    EXPECT_TRUE (cookie.isNotEmpty());
    // The cookie is written verbatim, and the file is readable and writable by its owner only.
    EXPECT_EQ (sessionFile().loadFileAsString(), cookie);
    EXPECT_EQ (modeOf (sessionFile()), 0600);
    EXPECT_EQ (emailFile().loadFileAsString(), demoEmail);
    // The lock file does not outlive a finished refresh.
    EXPECT_FALSE (lockFile().exists());

    // Exactly one form POST, its fields in order, nothing in the address; the password is not
    // written anywhere in the account folder.
    const auto sent = sim.requestsTo ("get-session-cookie.php");
    ASSERT_EQ (sent.size(), 1u);
    EXPECT_EQ (sent[0].method, "POST");
    EXPECT_TRUE (sent[0].query.empty());
    const devservice::FieldList expected { { "email", demoEmail },
                                           { "password", demoPassword },
                                           { "mac", juce::SystemStats::getUniqueDeviceID().toStdString() } };
    EXPECT_EQ (sent[0].form, expected);

    // Searches every file in the folder recursively, so a password stored in any of them fails the
    // test.
    for (auto& file : folder().findChildFiles (juce::File::findFiles, true))
        EXPECT_FALSE (file.loadFileAsString().contains (demoPassword)) << file.getFullPathName();

    // The next start is signed in.
    auto next = makeClient (sim.baseUrl());
    EXPECT_EQ (next->getCookie(), cookie);
    EXPECT_EQ (next->getEmail(), demoEmail);
}

TEST_F (KeldClientTest, WrongPasswordIsInvalidCredentialsAndWritesNoSession)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    client->setCredentials (demoEmail, "wrong");

    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes.back(), KeldClient::invalidCredentials);
    // The simulator's refusal leaves the message "credentials" and writes no session file.
    EXPECT_EQ (client->getErrorMessage(), "credentials");
    EXPECT_EQ (client->getCookie(), "");
    EXPECT_FALSE (sessionFile().exists());
    EXPECT_FALSE (lockFile().exists());
}

TEST_F (KeldClientTest, ReplyTable)
{
    struct Case
    {
        const char* body;
        KeldClient::ErrorCode code;
        const char* message;
        const char* cookie; // nullptr: no session file written
    };

    // A non-XML or empty body is a network problem. An error element gives invalidCredentials only
    // for the exact code credentials, otherwise otherError, and its text loses inner markup such
    // as the bold tags. success, with or without a cookie, is noError and writes the cookie, which
    // is empty when absent. Success with a capital, or any other element, is bad XML.
    const Case cases[] = {
        { "this is not xml", KeldClient::otherError, "Network problem", nullptr },
        { "", KeldClient::otherError, "Network problem", nullptr },
        { "<error code=\"credentials\">Wrong <b>e-mail</b> or password</error>", KeldClient::invalidCredentials,
          "Wrong e-mail or password", nullptr },
        { "<error code=\"Credentials\">Nope</error>", KeldClient::otherError, "Nope", nullptr },
        { "<error>Account locked</error>", KeldClient::otherError, "Account locked", nullptr },
        { "<success cookie=\"abc123\"/>", KeldClient::noError, "", "abc123" },
        { "<success/>", KeldClient::noError, "", "" },
        { "<Success cookie=\"x\"/>", KeldClient::otherError, "Unknown error - bad XML?", nullptr },
        { "<token token=\"t\" url=\"u\"/>", KeldClient::otherError, "Unknown error - bad XML?", nullptr },
    };

    ScriptedServer server;
    auto client = makeClient (server.baseUrl());

    for (auto& c : cases)
    {
        (void) sessionFile().deleteFile();
        server.reply ("/keld/get-session-cookie.php", c.body);
        client->setCredentials ("someone@tarvex.test", "pw");

        ASSERT_TRUE (refresh (*client)) << c.body;
        EXPECT_EQ (recorder.codes.back(), c.code) << c.body;
        EXPECT_EQ (client->getErrorMessage(), c.message) << c.body;

        if (c.cookie == nullptr)
        {
            EXPECT_FALSE (sessionFile().exists()) << c.body;
        }
        else
        {
            EXPECT_EQ (client->getCookie(), c.cookie) << c.body;
            EXPECT_TRUE (sessionFile().existsAsFile()) << c.body;
            EXPECT_EQ (sessionFile().loadFileAsString(), c.cookie) << c.body;
        }

        // Every outcome, failures included, must leave no lock file behind.
        EXPECT_FALSE (lockFile().exists()) << c.body;
    }
}

TEST_F (KeldClientTest, NoServerIsANetworkProblem)
{
    // Nothing listens at closedPort(), so the refresh fails as a network problem and still
    // releases the lock.
    auto client = makeClient ("http://127.0.0.1:" + juce::String (closedPort()) + "/keld/");
    client->setCredentials (demoEmail, demoPassword);

    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes.back(), KeldClient::otherError);
    EXPECT_EQ (client->getErrorMessage(), "Network problem");
    EXPECT_FALSE (lockFile().exists());
}

TEST_F (KeldClientTest, StoredFilesAreReadUntrimmed)
{
    ASSERT_TRUE (folder().createDirectory());
    // A trailing newline and surrounding spaces are stored here, and the client keeps them: stored
    // bytes are used exactly as written.
    ASSERT_TRUE (sessionFile().replaceWithData ("abc\n", 4));
    ASSERT_TRUE (emailFile().replaceWithData (" a@b.c ", 7));

    auto client = makeClient ("http://127.0.0.1:1/keld/");
    EXPECT_EQ (client->getCookie(), "abc\n");
    EXPECT_EQ (client->getEmail(), " a@b.c ");
}

TEST_F (KeldClientTest, NothingToRefreshStartsNothing)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    // An empty password and no stored cookie leave nothing to refresh, so startRefresh does not
    // run, report or contact the server.
    client->setCredentials (demoEmail, "");
    client->startRefresh();

    EXPECT_FALSE (client->isRefreshing());
    pumpFor (300);
    EXPECT_TRUE (recorder.codes.empty());
    EXPECT_TRUE (sim.service->getRequestLog().empty());
}

TEST_F (KeldClientTest, CookieWithoutPasswordReportsNoErrorWithoutARequest)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    // adoptSession writes cookie and email at once, with the same modes a sign-in uses. The next
    // refresh has a cookie but no password, so it reports noError without a request.
    client->adoptSession ("browser-cookie", demoEmail);

    EXPECT_EQ (client->getCookie(), "browser-cookie");
    EXPECT_EQ (sessionFile().loadFileAsString(), "browser-cookie");
    EXPECT_EQ (modeOf (sessionFile()), 0600);
    EXPECT_EQ (emailFile().loadFileAsString(), demoEmail);

    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes.back(), KeldClient::noError);
    EXPECT_TRUE (sim.service->getRequestLog().empty());
}

TEST_F (KeldClientTest, AdoptSessionReportsFilesItCannotWrite)
{
    auto client = makeClient ("http://127.0.0.1:1/keld/");

    // A directory at the session path makes the cookie write fail.
    ASSERT_TRUE (sessionFile().createDirectory());
    client->adoptSession ("c", "e@x");
    EXPECT_EQ (client->getErrorCode(), KeldClient::otherError);
    EXPECT_EQ (client->getErrorMessage(), "Could not write session cookie to " + sessionFile().getFullPathName());

    // The later failure's text wins.
    ASSERT_TRUE (emailFile().deleteFile());
    // The email path becomes a non-empty folder, so its write fails as well. The session path is
    // still blocked, so both writes fail and the message names the email file.
    ASSERT_TRUE (emailFile().getChildFile ("occupied").create()); // a folder that cannot be replaced
    client->adoptSession ("c", "e@x");
    EXPECT_EQ (client->getErrorMessage(), "Could not write to " + emailFile().getFullPathName());

    // The refresh that follows resets the error state when it takes the lock.
    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes.back(), KeldClient::noError);
}

TEST_F (KeldClientTest, LogoutKeepsTheEmail)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    client->setCredentials (demoEmail, demoPassword);
    ASSERT_TRUE (refresh (*client));
    ASSERT_TRUE (sessionFile().existsAsFile());

    // logout deletes the cookie and its file but keeps the email in memory and on disk.
    client->logout();
    EXPECT_EQ (client->getCookie(), "");
    EXPECT_FALSE (sessionFile().exists());
    EXPECT_EQ (client->getEmail(), demoEmail);
    EXPECT_EQ (emailFile().loadFileAsString(), demoEmail);

    // Without cookie and password there is nothing to refresh any more.
    client->startRefresh();
    EXPECT_FALSE (client->isRefreshing());
}

TEST_F (KeldClientTest, LockFileAges)
{
    struct Case
    {
        int ageSeconds;
        bool busy;
    };

    Simulator sim;
    const auto otherId = juce::Uuid().toDashedString();

    // Rows sit around the 300-second boundary. A lock from another id younger than 300 seconds
    // makes the refresh skip, reporting noError with no request. At 300 seconds or more the lock
    // is stale, so it is taken over and removed when the refresh ends.
    for (auto c : { Case { 299, true }, Case { 300, false }, Case { 3600, false } })
    {
        // A new client per row. recorder.codes grows across rows, so only back() is checked.
        auto client = makeClient (sim.baseUrl());
        sim.service->clearRequestLog();
        ASSERT_TRUE (lockFile().replaceWithText (otherId));
        ASSERT_TRUE (lockFile().setLastModificationTime (juce::Time::getCurrentTime() -
                                                         juce::RelativeTime::seconds (c.ageSeconds)));
        client->setCredentials (demoEmail, demoPassword);

        ASSERT_TRUE (refresh (*client)) << c.ageSeconds;
        EXPECT_EQ (recorder.codes.back(), KeldClient::noError);

        if (c.busy)
        {
            EXPECT_TRUE (sim.service->getRequestLog().empty()) << c.ageSeconds;
            // The other program's lock file is left as it was.
            EXPECT_EQ (lockFile().loadFileAsString(), otherId);
            EXPECT_EQ (client->getCookie(), "");
        }
        else
        {
            EXPECT_EQ (sim.requestsTo ("get-session-cookie.php").size(), 1u) << c.ageSeconds;
            EXPECT_FALSE (lockFile().exists()) << c.ageSeconds;
            EXPECT_TRUE (client->getCookie().isNotEmpty());
        }

        (void) lockFile().deleteFile();
        (void) sessionFile().deleteFile();
    }
}

TEST_F (KeldClientTest, BusyLockKeepsThePreviousErrorState)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    client->setCredentials (demoEmail, "wrong");
    ASSERT_TRUE (refresh (*client));
    ASSERT_EQ (recorder.codes.back(), KeldClient::invalidCredentials);

    sim.service->clearRequestLog();
    // A fresh lock file from another id makes the refresh skip without a request. Its report
    // repeats the previous code and message instead of resetting them.
    ASSERT_TRUE (lockFile().replaceWithText (juce::Uuid().toDashedString()));
    client->setCredentials (demoEmail, demoPassword);
    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes.back(), KeldClient::invalidCredentials);
    EXPECT_EQ (client->getErrorMessage(), "credentials");
    EXPECT_TRUE (sim.service->getRequestLog().empty());

    // The same when another client of this process holds the shared lock.
    (void) lockFile().deleteFile();
    {
        // Holding the static shared lock on the test thread acts like another client in this
        // process mid-refresh. The refresh still reports, with the old error, and never creates
        // the lock file.
        const juce::ScopedLock held (KeldClient::sharedLock);
        ASSERT_TRUE (refresh (*client));
    }
    EXPECT_EQ (recorder.codes.back(), KeldClient::invalidCredentials);
    EXPECT_TRUE (sim.service->getRequestLog().empty());
    EXPECT_FALSE (lockFile().exists());
}

TEST_F (KeldClientTest, LockFolderDoesNotBlockAndIsNotDeleted)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    // A directory at the lock path neither blocks the refresh nor gets removed by it.
    ASSERT_TRUE (lockFile().createDirectory());
    client->setCredentials (demoEmail, demoPassword);

    ASSERT_TRUE (refresh (*client));
    EXPECT_EQ (recorder.codes.back(), KeldClient::noError);
    EXPECT_EQ (sim.requestsTo ("get-session-cookie.php").size(), 1u);
    EXPECT_TRUE (lockFile().isDirectory());
}

TEST_F (KeldClientTest, LockTakenOverDuringTheRefreshIsLeftInPlace)
{
    Simulator sim;
    auto client = makeClient (sim.baseUrl());
    devservice::FailureSwitches slow;
    slow.pathFilter = "get-session-cookie.php";
    slow.delayMs = 60000;
    sim.service->setFailures (slow);

    client->setCredentials (demoEmail, demoPassword);
    client->startRefresh();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return lockFile().existsAsFile(); }));
    // While refreshing, the lock file holds the client's id as a dashed UUID, which is 36
    // characters.
    EXPECT_EQ (lockFile().loadFileAsString().length(), 36);

    // Another program takes the lock over; the refresh must leave its file alone.
    const auto otherId = juce::Uuid().toDashedString();
    ASSERT_TRUE (lockFile().replaceWithText (otherId));
    sim.service->stop(); // cuts the delayed reply short

    ASSERT_TRUE (testutils::pumpUntil ([&] { return !recorder.codes.empty(); }, 10000));
    EXPECT_EQ (recorder.codes.back(), KeldClient::otherError);
    // The refresh fails, yet the file now holding the other id survives: the client does not
    // remove a lock file whose content is no longer its own.
    EXPECT_EQ (lockFile().loadFileAsString(), otherId);
}

TEST_F (KeldClientTest, DestroyingMidRefreshReleasesBothLocksAndReportsNothing)
{
    Simulator sim;
    devservice::FailureSwitches stalled;
    stalled.pathFilter = "get-session-cookie.php";
    stalled.delayMs = 120000;
    sim.service->setFailures (stalled);

    auto client = makeClient (sim.baseUrl());
    client->setCredentials (demoEmail, demoPassword);
    client->startRefresh();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return sim.requestsTo ("get-session-cookie.php").size() == 1; }));
    ASSERT_TRUE (lockFile().existsAsFile());

    // Destroying the client while its request is stalled must remove the lock file and free
    // sharedLock before reset returns, with no report afterwards.
    client.reset();

    EXPECT_FALSE (lockFile().exists());
    // The try-lock succeeds only if no thread still holds the shared lock.
    const juce::ScopedTryLock free (KeldClient::sharedLock);
    EXPECT_TRUE (free.isLocked());
    pumpFor (200);
    EXPECT_TRUE (recorder.codes.empty());
}

TEST_F (KeldClientTest, RefreshAbandonedByANewOneReleasesTheLocksAndOnlyTheNewOneReports)
{
    Simulator sim;
    devservice::FailureSwitches stalled;
    stalled.pathFilter = "get-session-cookie.php";
    stalled.delayMs = 120000;
    sim.service->setFailures (stalled);

    auto client = makeClient (sim.baseUrl());
    // With a 100 ms grace period, a second startRefresh made while the first is stalled goes ahead
    // instead of waiting on it.
    client->setRefreshGracePeriod (100);
    client->setCredentials (demoEmail, demoPassword);
    client->startRefresh();
    ASSERT_TRUE (testutils::pumpUntil ([&] { return sim.requestsTo ("get-session-cookie.php").size() == 1; }));

    // Once the failure switch is cleared, the second refresh signs in. Its report is the only one,
    // so the stalled first refresh never reports.
    sim.service->clearFailures();
    ASSERT_TRUE (refresh (*client));
    pumpFor (200);

    EXPECT_EQ (recorder.codes, std::vector<KeldClient::ErrorCode> { KeldClient::noError });
    EXPECT_TRUE (client->getCookie().isNotEmpty());
    // One request per refresh reached the server, and afterwards both the lock file and sharedLock
    // are free.
    EXPECT_EQ (sim.requestsTo ("get-session-cookie.php").size(), 2u);
    EXPECT_FALSE (lockFile().exists());
    const juce::ScopedTryLock free (KeldClient::sharedLock);
    EXPECT_TRUE (free.isLocked());
}

TEST_F (KeldClientTest, ListenerAddedTwiceIsCalledOnce)
{
    auto client = makeClient ("http://127.0.0.1:1/keld/");
    // makeClient already added the recorder; adding it again must not double the calls.
    client->addListener (&recorder);
    client->adoptSession ("c", "e");

    ASSERT_TRUE (refresh (*client));
    // Extra pumping gives any duplicate call time to arrive before the count is checked.
    pumpFor (100);
    EXPECT_EQ (recorder.codes.size(), 1u);
}

//==============================================================================
TEST_F (KeldClientTest, FolderUnderAFileIsReportedAtConstruction)
{
    // A plain file where an ancestor of the account folder should be makes folder creation fail at
    // construction.
    const auto tarvex = KeldClient::getUserSettingsCommonRoot().getChildFile ("Tarvex");
    ASSERT_TRUE (tarvex.getParentDirectory().createDirectory());
    ASSERT_TRUE (tarvex.replaceWithText ("in the way"));

    auto client = makeClient ("http://127.0.0.1:1/keld/");

    // The constructor reports exactly one warning, naming both the folder and the blocking file,
    // then carries on.
    ASSERT_EQ (warnings.size(), 1u);
    EXPECT_EQ (warnings[0].title, "KELD Client Error");
    EXPECT_EQ (warnings[0].text, "An error occurred while trying to create an essential folder (" +
                                     folder().getFullPathName() + ").\n\n" + tarvex.getFullPathName() +
                                     " is a file, not a folder.");

    // Construction goes on; later requests fail in their own ways.
    client->adoptSession ("c", "e");
    // Without the folder the session write fails, so adoptSession sets otherError.
    EXPECT_EQ (client->getErrorCode(), KeldClient::otherError);
}

TEST_F (KeldClientTest, ExistingFolderWithUnwritableParentIsReported)
{
    ASSERT_TRUE (folder().createDirectory());
    KeldClient::FolderProbes probes;
    // Probes are injectable. canWrite rejects only the folder's parent, so an existing folder is
    // still refused when its parent cannot be written.
    probes.canWrite = [&] (const juce::File& f) { return f != folder().getParentDirectory(); };

    EXPECT_EQ (KeldClient::prepareKeldFolder (folder(), probes),
               "The KELD folder (" + folder().getParentDirectory().getFullPathName() +
                   ") is not writable.  Please check your file system permissions.");
    // With default probes the same folder passes and the result is empty.
    EXPECT_EQ (KeldClient::prepareKeldFolder (folder()), "");
}

TEST_F (KeldClientTest, DiagnosisWalk)
{
    const auto existing = home.folder.getChildFile ("existing");
    ASSERT_TRUE (existing.createDirectory());
    const auto missing = existing.getChildFile ("a/b/KELD");
    const auto aFile = home.folder.getChildFile ("plain");
    ASSERT_TRUE (aFile.replaceWithText ("x"));

    struct Case
    {
        juce::File folder;
        bool writable;
        juce::int64 bytesFree;
        juce::String expected;
    };

    const juce::String unknown =
        "Unknown error: we checked for diskspace, permissions and unexpected files and didn't find any.";

    // The walk goes up from the requested folder to the nearest existing entry. If that entry is a
    // file, it is named as the cause. If it is a folder, the permission probe is checked before
    // free space below 10,000,000 bytes, and if both pass the unknown message is returned. A
    // missing folder three levels down is blamed on existing, and 9,999,999 free bytes is one
    // short of passing.
    const Case cases[] = {
        { missing, true, 10000000, unknown },
        { missing, true, 9999999, existing.getFullPathName() + " is not writable. Disk space error < 10MB free." },
        { missing, false, 0, existing.getFullPathName() + " is not writable. File systems permissions error." },
        { existing, true, 10000000, unknown },
        { aFile, true, 10000000, aFile.getFullPathName() + " is a file, not a folder." },
        { aFile.getChildFile ("x/KELD"), true, 10000000, aFile.getFullPathName() + " is a file, not a folder." },
    };

    for (auto& c : cases)
    {
        KeldClient::FolderProbes probes;
        // Each probe captures the row by reference, so it gives the same answer for every path the
        // walk asks about.
        probes.canWrite = [&c] (const juce::File&) { return c.writable; };
        probes.bytesFree = [&c] (const juce::File&) { return c.bytesFree; };
        EXPECT_EQ (KeldClient::diagnoseFolderCreationFailure (c.folder, probes), c.expected)
            << c.folder.getFullPathName();
    }

    // The root is checked like any other folder.
    KeldClient::FolderProbes noFolderAnywhere;
    noFolderAnywhere.canWrite = [] (const juce::File&) { return true; };
    noFolderAnywhere.bytesFree = [] (const juce::File&) { return (juce::int64) 1; };
    // Passing the root itself shows the walk applies the free-space check there and names the root
    // in the message.
    EXPECT_EQ (KeldClient::diagnoseFolderCreationFailure (juce::File ("/"), noFolderAnywhere),
               "/ is not writable. Disk space error < 10MB free.");
}
