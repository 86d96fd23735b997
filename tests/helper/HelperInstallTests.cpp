/*
 * Tests of the install request, run against the real helper and the real package tools in a
 * temporary root. Each RefusedInstall case builds its own package in the packages folder and
 * returns the path to send; one test then checks the reply, that the plugin file is not under the
 * root, and that no helper copy is left. EscapingPayload cases swap the OUTSIDE placeholder for
 * the real outside folder before signing, and expect the installer to refuse them with nothing
 * written anywhere. HelperToolHookTest keeps each real tool under a "real-" name and puts a shell
 * script in its place. The script can stop on the "started" and "gate" FIFOs, rewrite the client's
 * file, or record its arguments and environment.
 */
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "HelperFixture.h"

using namespace tarvextest;

namespace
{
// A single file in a plugin bundle; installedPlist is where that file lands under the root when an
// install goes through.
const std::vector<TarEntry> plugin {
    { "usr/local/lib/vst3/Foo.vst3/Contents/Info.plist", TarEntry::Type::file, "<plist>Foo</plist>", 0644 },
};

const std::string installedPlist = "/usr/local/lib/vst3/Foo.vst3/Contents/Info.plist";

// Signs the plugin tarball with the given leaf and puts only that intermediate in the chain, so
// each case below varies just the signer.
std::string signedBy (const Identity& leaf, const Identity& intermediate)
{
    return TestPackage::makeSigned (TestPackage::makeTar (plugin), leaf, { intermediate });
}

// PrintTo and the instantiation's name generator both use name, so every name must be a valid
// gtest identifier and unique in the table.
struct RefusedInstall
{
    const char* name;
    /** Makes the package in the folder and returns the path to send (nothing: no "path" field). */
    std::optional<std::string> (*make) (const std::string& folder, const SigningSet& signing);

    friend void PrintTo (const RefusedInstall& c, std::ostream* os) { *os << c.name; }
};

// Returns the path it wrote so that each lambda in the table fits in one return statement.
std::string put (const std::string& path, const std::string& content)
{
    writeFile (path, content);
    return path;
}

// Every entry expects the same "1; Invalid certificate" reply, so the client cannot tell one
// reason for refusal from another.
const RefusedInstall refusedInstalls[] = {
    { "Unsigned",
      [] (const std::string& d, const SigningSet&) -> std::optional<std::string>
      { return put (d + "/u.pkg", TestPackage::makeTar (plugin)); } },
    { "UnsignedNamedLikeADeveloperId",
      [] (const std::string& d, const SigningSet&) -> std::optional<std::string> {
          // The file name looks like a signer's name but the tar is unsigned; the test expects the
          // name to count for nothing.
          return put (d + "/Developer ID Installer: Tarvex Software Ltd (AB12CD34EF).pkg",
                      TestPackage::makeTar (plugin));
      } },
    { "SelfSigned",
      [] (const std::string& d, const SigningSet&) -> std::optional<std::string>
      {
          // The leaf carries the accepted company name but signs itself, and the chain is empty,
          // so nothing links it to the trusted root.
          const auto self = TestPki::makeSelfSignedLeaf (installerName ("Tarvex Software Ltd"));
          return put (d + "/s.pkg", TestPackage::makeSigned (TestPackage::makeTar (plugin), self, {}));
      } },
    { "WrongCompany",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      {
          // The chain is valid up to the suite's root; only the company in the leaf differs.
          return put (d + "/w.pkg",
                      signedBy (s.leafFor (installerName ("Some Other Company Inc", "ZZ99ZZ99ZZ")), s.intermediate));
      } },
    { "LookAlikeCompany",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      { return put (d + "/l.pkg", signedBy (s.leafFor (installerName ("Tarvex Software Ltd Co")), s.intermediate)); } },
    { "LookAlikeCompanyPrefixed",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string> {
          // With the suffixed, prefixed and lower-case variants around it, this expects the
          // company name to match exactly, not as a substring or regardless of case.
          return put (d + "/p.pkg", signedBy (s.leafFor (installerName ("Not Tarvex Software Ltd")), s.intermediate));
      } },
    { "LowerCaseCompany",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      { return put (d + "/c.pkg", signedBy (s.leafFor (installerName ("tarvex software ltd")), s.intermediate)); } },
    { "Expired",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      {
          return put (d + "/e.pkg",
                      signedBy (s.leafFor (installerName ("Tarvex Software Ltd"), { -30, -1 }), s.intermediate));
      } },
    { "Tampered",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      {
          auto p = signedBy (s.leaf, s.intermediate);
          // Flips one bit of an otherwise valid signed package, so the signature no longer matches
          // its content.
          p[520] ^= 0x20;
          return put (d + "/t.pkg", p);
      } },
    { "Truncated",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      {
          const auto p = signedBy (s.leaf, s.intermediate);
          // Only the first half of a valid signed package is kept.
          return put (d + "/t.pkg", p.substr (0, p.size() / 2));
      } },
    { "MissingFile",
      [] (const std::string& d, const SigningSet&) -> std::optional<std::string> { return d + "/absent.pkg"; } },
    { "Folder", [] (const std::string& d, const SigningSet&) -> std::optional<std::string> { return d; } },
    { "SymlinkToGoodPackage",
      [] (const std::string& d, const SigningSet& s) -> std::optional<std::string>
      {
          // The link's target would install on its own; refusal here means the helper does not
          // follow a link given as the path.
          put (d + "/good.pkg", signedBy (s.leaf, s.intermediate));
          (void) ::symlink ((d + "/good.pkg").c_str(), (d + "/link.pkg").c_str());
          return d + "/link.pkg";
      } },
    { "Fifo",
      [] (const std::string& d, const SigningSet&) -> std::optional<std::string>
      {
          (void) ::mkfifo ((d + "/fifo.pkg").c_str(), 0666);
          // Nothing ever writes to this FIFO, so a plain read of it would block; the test expects
          // a prompt refusal.
          return d + "/fifo.pkg";
      } },
    { "EmptyPath", [] (const std::string&, const SigningSet&) -> std::optional<std::string> { return std::string(); } },
    { "NoPath", [] (const std::string&, const SigningSet&) -> std::optional<std::string> { return std::nullopt; } },
};
} // namespace

class RefusedInstallTest : public HelperTest, public ::testing::WithParamInterface<RefusedInstall>
{
};

TEST_P (RefusedInstallTest, AnswersInvalidCertificateAndInstallsNothing)
{
    // The path is built in the packages folder, which SetUp seeded with .keep and left readable to
    // other users.
    const auto path = GetParam().make (packages, *signing);
    nlohmann::json request { { "id", 7 }, { "method", "install" } };

    if (path.has_value())
        request["path"] = *path;

    // Compares the whole reply object, so the request's id 7 must be echoed and no other field may
    // appear.
    EXPECT_EQ (connect()->request (request), (nlohmann::json { { "id", 7 }, { "reply", "1; Invalid certificate" } }));
    EXPECT_FALSE (readFile (root + installedPlist) == "<plist>Foo</plist>");
    // An empty description means the helper's copy is deleted on refusal as well as on success.
    EXPECT_EQ (describeTree (packageFolder()), "") << "the helper's copy is removed";
}

INSTANTIATE_TEST_SUITE_P (Packages, RefusedInstallTest, ::testing::ValuesIn (refusedInstalls),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
using HelperInstallTest = HelperTest;

TEST_F (HelperInstallTest, PackagesOfBothAcceptedCompaniesAreInstalledUnderTheTarget)
{
    EXPECT_EQ (install (goodPackage ("Foo.pkg", plugin)), "0; success");
    EXPECT_EQ (readFile (root + installedPlist), "<plist>Foo</plist>");

    // A second accepted company, its full signer string given directly rather than through
    // installerName.
    const auto partner = signing->leafFor ("Developer ID Installer: Orrin Sound Works LLC");
    const auto path = writePackage (
        "Bar.pkg", TestPackage::makeSigned (TestPackage::makeTar ({ { "usr/local/lib/vst3/Bar.vst3/Info.plist",
                                                                      TarEntry::Type::file, "bar", 0644 } }),
                                            partner, { signing->intermediate }));
    EXPECT_EQ (install (path), "0; success");
    EXPECT_EQ (readFile (root + "/usr/local/lib/vst3/Bar.vst3/Info.plist"), "bar");

    // Both successful installs leave no copy behind.
    EXPECT_EQ (describeTree (packageFolder()), "");

    struct stat info
    {
    };
    // The copy folder must be 0700 and owned by the helper's user, so that other users cannot
    // reach copies while they are checked.
    ASSERT_EQ (::stat (packageFolder().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0700u);
    EXPECT_EQ (info.st_uid, ::geteuid());
}

struct EscapingPayload
{
    const char* name;
    std::vector<TarEntry> entries;

    friend void PrintTo (const EscapingPayload& c, std::ostream* os) { *os << c.name; }
};

class EscapingPayloadTest : public HelperTest, public ::testing::WithParamInterface<EscapingPayload>
{
};

TEST_P (EscapingPayloadTest, IsRefusedByTheInstallerWithNothingWrittenOutsideOrInside)
{
    auto entries = GetParam().entries;

    // The outside folder is known only at run time, so OUTSIDE is replaced in both the path and
    // the content, which is a link's target; 7 is the length of "OUTSIDE".
    for (auto& e : entries)
        for (auto* field : { &e.path, &e.content })
            if (auto at = field->find ("OUTSIDE"); at != std::string::npos)
                field->replace (at, 7, outside);

    // Snapshot of the root, so that a partly extracted payload left behind would show up as a
    // difference.
    const auto targetBefore = describeTree (root);
    const auto reply = install (goodPackage ("escape.pkg", entries));

    // rfind at position 0 checks for a prefix; the installer's message names the helper's
    // "package-" copy, not the client's file.
    EXPECT_EQ (reply.rfind ("1; installer: Package name is package-", 0), 0u) << reply;
    EXPECT_NE (reply.find ("nothing was installed"), std::string::npos) << reply;
    // The outside folder must still hold only the empty .keep file, mode 644.
    EXPECT_EQ (describeTree (outside), ".keep file 644 0\n");
    EXPECT_EQ (describeTree (root), targetBefore);
}

INSTANTIATE_TEST_SUITE_P (
    Payloads, EscapingPayloadTest,
    ::testing::Values (
        EscapingPayload { "DotDot", { plugin[0], { "usr/../../outside/x.txt", TarEntry::Type::file, "x", 0644 } } },
        EscapingPayload { "AbsolutePath", { plugin[0], { "OUTSIDE/x.txt", TarEntry::Type::file, "x", 0644 } } },
        EscapingPayload { "TopLevelLinkToSystemFile",
                          { plugin[0], { "passwd", TarEntry::Type::symlink, "/etc/passwd", 0777 } } },
        EscapingPayload { "AbsoluteLinkInAPluginFolder",
                          { plugin[0], { "usr/local/lib/vst3/LINK", TarEntry::Type::symlink, "/tmp", 0777 } } },
        EscapingPayload { "SymlinkOutOfTarget",
                          { plugin[0],
                            { "usr/out", TarEntry::Type::symlink, "OUTSIDE", 0777 },
                            { "usr/out/x.txt", TarEntry::Type::file, "x", 0644 } } }),
    [] (const auto& info) { return std::string (info.param.name); });

// In the tar the folder is 0777 and the plist 0666; the checks below expect 0755 and 0644, so
// write permission for group and others is dropped on install.
TEST_F (HelperInstallTest, NamesThatAreNotAsciiInstallAndNothingIsLeftWritableByOthers)
{
    // The installer runs with an empty environment, so with no locale of its own.
    const std::vector<TarEntry> entries {
        { "usr/local/lib/vst3/Café Reverb.vst3", TarEntry::Type::folder, {}, 0777 },
        { "usr/local/lib/vst3/Café Reverb.vst3/Contents/Info.plist", TarEntry::Type::file, "<plist>Café</plist>",
          0666 },
        { "usr/local/share/Tarvex/Über Drums/Grüße.wav", TarEntry::Type::file, "RIFF", 0644 },
    };

    EXPECT_EQ (install (goodPackage ("Café Reverb.pkg", entries)), "0; success");
    EXPECT_EQ (readFile (root + "/usr/local/lib/vst3/Café Reverb.vst3/Contents/Info.plist"), "<plist>Café</plist>");
    EXPECT_EQ (readFile (root + "/usr/local/share/Tarvex/Über Drums/Grüße.wav"), "RIFF");

    struct stat info
    {
    };
    ASSERT_EQ (::stat ((root + "/usr/local/lib/vst3/Café Reverb.vst3").c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0755u);
    ASSERT_EQ (::stat ((root + "/usr/local/lib/vst3/Café Reverb.vst3/Contents/Info.plist").c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 07777, 0644u);
}

//==============================================================================
/** Tools replaced by scripts that stop at chosen moments, around the real tools. */
class HelperToolHookTest : public HelperTest
{
protected:
    void hookTool (const std::string& name, const std::string& scriptBody)
    {
        // Copies whatever tool is installed now, so it must run before the script replaces it;
        // hooking the same tool twice would copy the first script.
        installTool ("real-" + name, readFile (toolFolder() + "/" + name));
        installTool (name, "#!/bin/sh\n" + scriptBody);
    }

    /** Opens a FIFO for reading without blocking; the hooked tool writes to it. */
    int openSignal (const std::string& path)
    {
        ::mkfifo (path.c_str(), 0600);
        // O_NONBLOCK lets the open return at once instead of waiting for the script to open the
        // write end.
        return ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }

    /** Waits until the hooked tool writes its line. */
    static bool waitForSignal (int fd)
    {
        // Gives up after 60 seconds without activity, or when poll fails.
        for (;;)
        {
            pollfd waiting { fd, POLLIN, 0 };

            if (::poll (&waiting, 1, 60000) <= 0)
                return false;

            char c;
            // read returns 0 while no writer is attached, and that does not count as the signal.
            if (::read (fd, &c, 1) == 1)
                return true;

            // No writer yet: poll reports a hang-up until one opens; wait a little.
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    }

    void release (const std::string& gate)
    {
        // A blocking open for writing waits until the script opens the gate for reading, so this
        // returns only once the installer is waiting.
        const int fd = ::open (gate.c_str(), O_WRONLY | O_CLOEXEC);
        (void) ::write (fd, "go\n", 3);
        ::close (fd);
    }

    /** An installer that says it started, then waits for the gate before installing. */
    void gateInstaller()
    {
        ::mkfifo ((temp / "gate").c_str(), 0600);
        // Writes "started", blocks on reading the gate, then execs the real installer with the
        // helper's own arguments.
        hookTool ("tarvex-installer", "echo started > '" + temp / "started" + "'\nread line < '" + temp / "gate" +
                                          "'\nexec '" + toolFolder() + "/real-tarvex-installer\' \"$@\"\n");
    }
};

TEST_F (HelperToolHookTest, PackageSwappedAfterTheRequestIsNotWhatGetsInstalled)
{
    // The client's file is replaced by a foreign (but validly signed) package right after the
    // signature check; only the helper's checked copy may be installed.
    const auto clientPath =
        goodPackage ("client.pkg", { { "usr/local/share/Tarvex/Good.txt", TarEntry::Type::file, "good", 0644 } });
    // A validly chained signer, but for a company the helper does not accept.
    const auto foreign = signing->leafFor (installerName ("Some Other Company Inc", "ZZ99ZZ99ZZ"));
    writeFile (temp / "evil.pkg",
               TestPackage::makeSigned (
                   TestPackage::makeTar ({ { "usr/local/share/Tarvex/Evil.txt", TarEntry::Type::file, "evil", 0644 } }),
                   foreign, { signing->intermediate }));
    // Runs the real check and keeps its status, records the second argument (the path checked),
    // overwrites the client's file with the foreign package, then exits with the real status so
    // the check's result is unchanged.
    hookTool ("tarvex-pkgutil", "'" + toolFolder() + "/real-tarvex-pkgutil' \"$@\"\nstatus=$?\necho \"$2\" > '" +
                                    temp / "checked" + "'\n/bin/cp '" + temp / "evil.pkg" + "' '" + clientPath +
                                    "'\nexit $status\n");

    EXPECT_EQ (install (clientPath), "0; success");
    EXPECT_EQ (readFile (root + "/usr/local/share/Tarvex/Good.txt"), "good");
    EXPECT_NE (::access ((root + "/usr/local/share/Tarvex/Evil.txt").c_str(), F_OK), 0);

    const auto checked = readFile (temp / "checked");
    // The checked path lies under the helper's package folder, so the signature was checked on the
    // copy, not on the client's file.
    EXPECT_EQ (checked.rfind (packageFolder() + "/package-", 0), 0u) << checked;
    // Confirms that the swap happened, so that the good result above means something.
    EXPECT_EQ (readFile (clientPath), readFile (temp / "evil.pkg")) << "the hook ran";
}

TEST_F (HelperToolHookTest, PingIsAnsweredWhileAnotherConnectionInstalls)
{
    gateInstaller();
    const int started = openSignal (temp / "started");
    const auto installing = connect();
    // Install and ping go in one write on a single connection, so the ping is queued behind the
    // install.
    ASSERT_TRUE (installing->send (
        nlohmann::json ({ { "id", 1 }, { "method", "install" }, { "path", goodPackage ("Foo.pkg", plugin) } }).dump() +
        "\n" + R"({"id":2,"method":"ping"})" + "\n"));
    // From here the installer is blocked on the gate.
    ASSERT_TRUE (waitForSignal (started));

    const auto other = connect();
    EXPECT_EQ (other->request ({ { "id", 9 }, { "method", "ping" } }), nlohmann::json ({ { "id", 9 } }));
    // A second connection is answered at once, while this connection's ping stays unanswered until
    // its install ends.
    EXPECT_TRUE (installing->nothingPending()) << "the installing connection's own ping waits its turn";

    release (temp / "gate");
    // Replies come back in request order: the install first, then the ping.
    EXPECT_EQ (installing->readLine(), R"({"id":1,"reply":"0; success"})");
    EXPECT_EQ (installing->readLine(), R"({"id":2})");
    ::close (started);
}

TEST_F (HelperToolHookTest, ClientThatDisconnectsMidRequestDoesNotHurtTheHelper)
{
    gateInstaller();
    const int started = openSignal (temp / "started");
    {
        // The connection closes at the end of this block, while the installer is still held at the
        // gate.
        const auto leaving = connect();
        ASSERT_TRUE (leaving->send (
            nlohmann::json ({ { "id", 1 }, { "method", "install" }, { "path", goodPackage ("Foo.pkg", plugin) } })
                .dump() +
            "\n"));
        ASSERT_TRUE (waitForSignal (started));
    }
    // The install, released after its client has gone, still runs to the end.
    release (temp / "gate");

    // The install finishes on its own; its copy is removed and the helper keeps serving.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

    // Polls for up to 60 seconds until the copy is removed.
    while (describeTree (packageFolder()) != "" && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));

    EXPECT_EQ (describeTree (packageFolder()), "");
    EXPECT_EQ (readFile (root + installedPlist), "<plist>Foo</plist>");
    EXPECT_EQ (connect()->request ({ { "id", 2 }, { "method", "ping" } }), nlohmann::json ({ { "id", 2 } }));
    EXPECT_TRUE (helper->isRunning());
    ::close (started);
}

TEST_F (HelperToolHookTest, InstallerFailureRepliesItsStatusAndWholeOutput)
{
    // One line on stdout, one on stderr, then exit status 3.
    hookTool ("tarvex-installer", "echo 'installer: first line'\necho 'installer: Error - disk full' >&2\nexit 3\n");

    // The reply is the exit status followed by both streams, in the order the lines were written.
    EXPECT_EQ (install (goodPackage ("Foo.pkg", plugin)), "3; installer: first line\ninstaller: Error - disk full\n");
}

TEST_F (HelperToolHookTest, ToolsRunWithAnEmptyEnvironmentAndTheCheckedCopy)
{
    // env is called by absolute path because the script runs without PATH.
    hookTool ("tarvex-installer",
              "/usr/bin/env > '" + temp / "env" + "'\necho \"$@\" > '" + temp / "args" + "'\nexit 0\n");
    EXPECT_EQ (install (goodPackage ("Foo.pkg", plugin)), "0; success");

    const auto args = readFile (temp / "args");
    // The arguments must begin with the temporary root as target and a copy in the helper's folder
    // as package.
    EXPECT_EQ (args.rfind ("-target " + root + " -pkg " + packageFolder() + "/package-", 0), 0u) << args;
    // No PATH line in env's output means the installer got an empty environment.
    EXPECT_EQ (readFile (temp / "env").find ("PATH="), std::string::npos);
}
