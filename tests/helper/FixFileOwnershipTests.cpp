/*
 * Tests the helper's fixFileOwnership request: each case sends a path and user, then checks the
 * exact reply and which watched files changed owner. A fixture builds a support folder for a
 * subject user under the test root. Around it sit look-alike folders, symlinks, a hard link and a
 * hard-linked FIFO. Markers in each case are expanded against the root and subject before sending.
 * Further tests send requests as the subject when running as root, or run the helper as that user
 * so chown itself fails.
 */
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HelperFixture.h"

using namespace tarvextest;

namespace
{
/** The user whose support folder the cases use: nobody when the test is root (so that a
        change of owner shows), else the test's own user.
    */
struct Subject
{
    std::string name, home;
    uid_t uid;
    gid_t gid;
};

Subject subject()
{
    // When the test runs as root it picks nobody, so a change of owner is visible; otherwise it
    // picks the caller's own record.
    auto* record = ::geteuid() == 0 ? ::getpwnam ("nobody") : ::getpwuid (::geteuid());
    // The passwd fields are copied out at once because getpwnam and getpwuid return a static
    // record that a later lookup may overwrite.
    return { record->pw_name, record->pw_dir, record->pw_uid, record->pw_gid };
}

uid_t ownerOf (const std::string& path)
{
    struct stat info
    {
    };
    // lstat reads a symlink's own owner, not its target's. A failed lookup gives (uid_t) -1, which
    // matches no expected uid, so a vanished watched file fails its check.
    return ::lstat (path.c_str(), &info) == 0 ? info.st_uid : (uid_t) -1;
}

// A path or user left as nullopt is omitted from the request, while an empty string is sent as an
// empty field; EmptyPath and NoPath cover both forms.
struct FixCase
{
    const char* name;
    std::optional<std::string> path; ///< "{HOME}" is the subject's home inside the root, "{ROOT}" the root
    std::optional<std::string> user; ///< "{USER}" is the subject
    std::string reply;
    const char* changes; ///< the file whose owner must become the subject's (or nullptr)

    // Makes gtest print only the case name instead of the struct's bytes.
    friend void PrintTo (const FixCase& c, std::ostream* os) { *os << c.name; }
};

const std::string fixed = "0; File ownership fixed successfully";
const std::string denied = "8; Permission denied";

// The replies show the order of checks. The path is checked first (1), then the user (2), even
// before the allowed-list test, as the /etc/passwd case shows. Next come that test (3), existence
// (4) and user lookup (5). Paths passing those still get 8 when they lie outside the subject's own
// support folder or are relative. They also get 8 when they contain "..", even if it stays inside,
// or reach a file through a link. A doubled slash and "." are accepted and the normalized file
// changes.
const FixCase fixCases[] = {
    { "EmptyPath", std::string(), std::string ("{USER}"), "1; Invalid file path", nullptr },
    { "NoPath", std::nullopt, std::string ("{USER}"), "1; Invalid file path", nullptr },
    { "EmptyUserComesBeforeTheAllowedListTest", std::string ("/etc/passwd"), std::string(), "2; Invalid username",
      nullptr },
    { "NoUser", std::string ("{HOME}/.config/Tarvex/file"), std::nullopt, "2; Invalid username", nullptr },
    { "PathWithoutTarvex", std::string ("{ROOT}/outside.txt"), std::string ("{USER}"), "3; Path not in allowed list",
      nullptr },
    { "LowerCaseTarvex", std::string ("{HOME}/.config/tarvex/file"), std::string ("{USER}"),
      "3; Path not in allowed list", nullptr },
    { "NothingAtThePath", std::string ("{HOME}/.config/Tarvex/absent"), std::string ("{USER}"),
      "4; File or folder does not exist", nullptr },
    { "UnknownUser", std::string ("{HOME}/.config/Tarvex/file"), std::string ("no-such-user-tarvex"),
      "5; User not found", nullptr },
    { "FileInSupportFolder", std::string ("{HOME}/.config/Tarvex/file"), std::string ("{USER}"), fixed,
      "{HOME}/.config/Tarvex/file" },
    { "SupportFolderItself", std::string ("{HOME}/.config/Tarvex"), std::string ("{USER}"), fixed,
      "{HOME}/.config/Tarvex" },
    { "NestedAccountFile", std::string ("{HOME}/.config/Tarvex/KELD//./session"), std::string ("{USER}"), fixed,
      "{HOME}/.config/Tarvex/KELD/session" },
    { "TarvexOutsideSupportFolder", std::string ("{ROOT}/opt/Tarvex/file"), std::string ("{USER}"), denied, nullptr },
    { "SupportFolderOfAnotherHome", std::string ("{ROOT}/home/other/.config/Tarvex/file"), std::string ("{USER}"),
      denied, nullptr },
    { "DotDotOutOfSupportFolder", std::string ("{HOME}/.config/Tarvex/../../../outside.txt"), std::string ("{USER}"),
      denied, nullptr },
    { "DotDotStayingInside", std::string ("{HOME}/.config/Tarvex/KELD/../file"), std::string ("{USER}"), denied,
      nullptr },
    { "SymlinkToFileOutside", std::string ("{HOME}/.config/Tarvex/link"), std::string ("{USER}"), denied, nullptr },
    { "SymlinkedFolderInPath", std::string ("{HOME}/.config/Tarvex/linkdir/outside.txt"), std::string ("{USER}"),
      denied, nullptr },
    { "HardLinkToFileOutside", std::string ("{HOME}/.config/Tarvex/hard"), std::string ("{USER}"), denied, nullptr },
    { "RelativePath", std::string ("Tarvex/file"), std::string ("{USER}"), denied, nullptr },
    { "HardLinkedFifo", std::string ("{HOME}/.config/Tarvex/fifo"), std::string ("{USER}"), denied, nullptr },
};

// Only the first occurrence of each marker is replaced, in the order HOME, ROOT, USER. With root
// "/t" and home "/h", "{HOME}/.config/Tarvex/file" becomes "/t/h/.config/Tarvex/file".
std::string expand (std::string text, const std::string& root, const Subject& who)
{
    for (const auto& [marker, value] : { std::pair<std::string, std::string> { "{HOME}", root + who.home },
                                         { "{ROOT}", root },
                                         { "{USER}", who.name } })
        if (auto at = text.find (marker); at != std::string::npos)
            text.replace (at, marker.size(), value);

    return text;
}
} // namespace

/** A support folder for the subject in the root, with links and look-alikes around it. */
class FixOwnershipFixture : public HelperTest
{
protected:
    // Every file here is created by the test process, so its owner is geteuid(); the parameterized
    // test treats that as the unchanged baseline.
    void prepare() override
    {
        const auto home = root + who.home;
        writeFile (home + "/.config/Tarvex/file", "settings");
        writeFile (home + "/.config/Tarvex/KELD/session", "cookie", 0600);
        writeFile (home + "/.config/tarvex/file", "wrong case");
        writeFile (root + "/opt/Tarvex/file", "not a support folder");
        writeFile (root + "/home/other/.config/Tarvex/file", "someone else's");
        writeFile (root + "/outside.txt", "outside");
        writeFile (outside + "/outside.txt", "outside");
        // link points at the root's outside.txt and linkdir at the separate outside folder, so one
        // case reaches a file and one passes through a linked folder.
        ASSERT_EQ (::symlink ((root + "/outside.txt").c_str(), (home + "/.config/Tarvex/link").c_str()), 0);
        ASSERT_EQ (::symlink (outside.c_str(), (home + "/.config/Tarvex/linkdir").c_str()), 0);
        // hard shares an inode with root/outside.txt, so a chown through it would show on that
        // watched file.
        ASSERT_EQ (::link ((root + "/outside.txt").c_str(), (home + "/.config/Tarvex/hard").c_str()), 0);
        ASSERT_EQ (::mkfifo ((outside + "/fifo").c_str(), 0644), 0);
        // The FIFO is made outside the support folder and only hard-linked into it, giving a
        // special file whose other name lies outside.
        ASSERT_EQ (::link ((outside + "/fifo").c_str(), (home + "/.config/Tarvex/fifo").c_str()), 0);
    }

    const Subject who = subject();
};

class FixFileOwnershipTest : public FixOwnershipFixture, public ::testing::WithParamInterface<FixCase>
{
};

TEST_P (FixFileOwnershipTest, RepliesAsTheRulesSayAndChangesOnlyWhatIsAllowed)
{
    const auto& c = GetParam();
    nlohmann::json request { { "id", 1 }, { "method", "fixFileOwnership" } };

    if (c.path.has_value())
        request["path"] = expand (*c.path, root, who);

    if (c.user.has_value())
        request["user"] = expand (*c.user, root, who);

    // These paths must keep the test's own uid unless one equals the case's changes path;
    // root/outside.txt also exposes a chown through the hard link.
    const std::vector<std::string> watched { root + "/outside.txt",
                                             outside + "/outside.txt",
                                             root + who.home + "/.config/Tarvex/file",
                                             root + "/opt/Tarvex/file",
                                             root + "/home/other/.config/Tarvex/file",
                                             root + who.home + "/.config/Tarvex/KELD/session",
                                             root + who.home + "/.config/Tarvex" };
    // With no expected change this stays empty, which equals no watched path, so all seven must
    // keep their owner.
    const auto changed = c.changes != nullptr ? expand (c.changes, root, who) : std::string();

    EXPECT_EQ (connect()->request (request), (nlohmann::json { { "id", 1 }, { "reply", c.reply } }));

    // For FileInSupportFolder only root+home+"/.config/Tarvex/file" expects who.uid; the other six
    // expect geteuid().
    for (const auto& path : watched)
        EXPECT_EQ (ownerOf (path), path == changed ? who.uid : ::geteuid()) << path;
}

INSTANTIATE_TEST_SUITE_P (Requests, FixFileOwnershipTest, ::testing::ValuesIn (fixCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST_F (FixOwnershipFixture, ClientMayNotNameAnotherUser)
{
    // A client of another user asks for root's support file.
    const auto target = root + "/root/.config/Tarvex/file";
    writeFile (target, "root's settings");
    const nlohmann::json request {
        { "id", 1 }, { "method", "fixFileOwnership" }, { "path", target }, { "user", "root" }
    };
    const auto socket = helper->socketPath();
    const auto ask = [&socket, &request]
    {
        auto reply = HelperClient (socket).request (request);
        // nlohmann's value() throws on a non-object, so other replies become an empty string that
        // fails the comparison instead.
        return reply.is_object() ? reply.value ("reply", std::string()) : std::string();
    };

    // As root the request comes from the subject's uid and gid; otherwise the test's own non-root
    // user asks for root's file.
    const auto reply = isRoot() ? runAsUser (who.uid, who.gid, ask) : ask();

    EXPECT_EQ (reply, denied);
    EXPECT_EQ (ownerOf (target), ::geteuid());

    if (isRoot())
    {
        // Its own support file is fine.
        const auto own = root + who.home + "/.config/Tarvex/file";
        const nlohmann::json ownRequest {
            { "id", 2 }, { "method", "fixFileOwnership" }, { "path", own }, { "user", who.name }
        };
        // The same subject naming itself for its own support file must succeed and take ownership.
        EXPECT_EQ (runAsUser (who.uid, who.gid,
                              [&socket, &ownRequest]
                              { return HelperClient (socket).request (ownRequest).value ("reply", std::string()); }),
                   fixed);
        EXPECT_EQ (ownerOf (own), who.uid);
    }
}

/** The helper without the right to change owners, so that chown fails. */
class UnprivilegedHelperTest : public HelperTest
{
protected:
    // Only as root: root's support file is created, and the run and state folders are handed to
    // nobody, the user the helper will run as.
    void prepare() override
    {
        if (!isRoot())
            return;

        writeFile (root + "/root/.config/Tarvex/file", "settings");
        const auto nobody = subject();

        for (const auto& folder : { root + "/run", root + "/var/lib/com.tarvex.tarvexhelper" })
        {
            // Writing then removing a placeholder leaves the folder itself to be chowned below.
            writeFile (folder + "/.made", "");
            ::unlink ((folder + "/.made").c_str());
            ASSERT_EQ (::chown (folder.c_str(), nobody.uid, nobody.gid), 0);
        }
    }

    // Without root the default options stand; the only test here skips in that case.
    HelperProcess::Options helperOptions() override
    {
        HelperProcess::Options options;

        if (isRoot())
            options.runAsUser = subject().uid;

        return options;
    }
};

TEST_F (UnprivilegedHelperTest, FailedChownRepliesTheSystemsError)
{
    if (!isRoot())
        GTEST_SKIP() << "needs root to run the helper as another user";

    // Code 7 carries the system's error text, here that of EPERM from the unprivileged chown.
    EXPECT_EQ (ask ({ { "id", 1 },
                      { "method", "fixFileOwnership" },
                      { "path", root + "/root/.config/Tarvex/file" },
                      { "user", "root" } }),
               "7; chown failed: Operation not permitted");
}

//==============================================================================
/** Requests from the subject's own client (nobody), as a local user would send them. */
class FixOwnershipFromAUserTest : public FixOwnershipFixture
{
protected:
    // Skipping here returns before the base SetUp, so no folder is prepared when not root.
    void SetUp() override
    {
        if (!isRoot())
            GTEST_SKIP() << "needs root to act as another user";

        FixOwnershipFixture::SetUp();
    }

    // Connects as the subject's uid and gid. A failed connection yields "no connection", which
    // matches no expected reply.
    std::string askAsSubject (const std::string& path, const std::string& user) const
    {
        const auto client = connectAs (helper->socketPath(), who.uid, who.gid);

        if (client == nullptr)
            return "no connection";

        const auto reply =
            client->request ({ { "id", 1 }, { "method", "fixFileOwnership" }, { "path", path }, { "user", user } });
        return reply.is_object() ? reply.value ("reply", std::string()) : std::string();
    }

    std::string supportFile (const std::string& name) const { return root + who.home + "/.config/Tarvex/" + name; }
};

TEST_F (FixOwnershipFromAUserTest, FileOfAThirdUserMovedIntoTheSupportFolderStaysTheirs)
{
    // Another user's file (from a shared folder) moved in by the subject: not the subject's to take.
    // The repair is for what root left behind, and for what is already the subject's.
    const uid_t third = 4242;
    writeFile (supportFile ("theirs.txt"), "someone else's");
    ASSERT_EQ (::chown (supportFile ("theirs.txt").c_str(), third, third), 0);
    writeFile (supportFile ("mine.txt"), "already mine");
    ASSERT_EQ (::chown (supportFile ("mine.txt").c_str(), who.uid, who.gid), 0);
    writeFile (supportFile ("root.txt"), "left by an installer");
    ::mkdir (supportFile ("theirs-folder").c_str(), 0755);
    ASSERT_EQ (::chown (supportFile ("theirs-folder").c_str(), third, third), 0);

    // The subject may not take a file or folder another uid owns, even inside its own support
    // folder.
    EXPECT_EQ (askAsSubject (supportFile ("theirs.txt"), who.name), denied);
    EXPECT_EQ (ownerOf (supportFile ("theirs.txt")), third);
    EXPECT_EQ (askAsSubject (supportFile ("theirs-folder"), who.name), denied);
    EXPECT_EQ (ownerOf (supportFile ("theirs-folder")), third);

    // A file already the subject's and one left by root are both accepted; only the second shows a
    // change of owner.
    EXPECT_EQ (askAsSubject (supportFile ("mine.txt"), who.name), fixed);
    EXPECT_EQ (askAsSubject (supportFile ("root.txt"), who.name), fixed);
    EXPECT_EQ (ownerOf (supportFile ("root.txt")), who.uid);
}

TEST_F (FixOwnershipFromAUserTest, ARefusedCallerLearnsNothingAboutFilesOrUsers)
{
    // root's own support folder, unreadable to the subject, with one file in it.
    writeFile (root + "/root/.config/Tarvex/secret", "root's", 0600);
    // Mode 0700 makes root's support folder unreadable to the subject.
    ASSERT_EQ (::chmod ((root + "/root/.config/Tarvex").c_str(), 0700), 0);

    const struct
    {
        const char* path;
        const char* user;
    } probes[] = {
        { "/root/.config/Tarvex/secret", "root" },         // exists
        { "/root/.config/Tarvex/absent", "root" },         // does not
        { "/root/.config/Tarvex/secret", "no-such-user" }, // unknown user
        { "/root/.config/Tarvex/absent", "no-such-user" },
        { "/root/.config/Tarvex/secret", "daemon" }, // a user that exists
    };

    // Existing or absent file, known or unknown user, all get the same denied reply, so the reply
    // reveals nothing about either.
    for (const auto& probe : probes)
        EXPECT_EQ (askAsSubject (root + probe.path, probe.user), denied) << probe.path << " " << probe.user;

    // root's file keeps uid 0 after all five probes.
    EXPECT_EQ (ownerOf (root + "/root/.config/Tarvex/secret"), 0u);
}
