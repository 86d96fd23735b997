/*
 * Tests folder privacy and the blessing of the privileged helper: checking its source files,
 * digesting them, writing systemd job files, and running the privileged steps through pkexec or
 * the packaged program. SystemRoot points TARVEX_SYSTEM_ROOT at a temporary folder for a test's
 * duration and, on destruction, stops any helper found running and deletes the folder. Tests that
 * need root, systemd tools, pkexec or a build product skip themselves when these are absent. Small
 * helpers create files and folders with exact modes, and read modes and owners back with lstat, so
 * links are examined rather than followed.
 */
#include "TestUtils.h"
#include "platform/HelperBlessing.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
// Returns the permission bits, including setuid, setgid and sticky (mask 07777), or 0 when lstat
// fails. lstat describes a symbolic link itself, not its target.
mode_t modeOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Returns the owner's uid, or (uid_t) -1 when the file cannot be examined.
uid_t ownerOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

// chmod runs after creation so the mode is exact whatever the umask. A folder that already exists
// also gets the mode.
juce::File makeFolder (const juce::File& folder, mode_t mode)
{
    (void) folder.createDirectory();
    (void) ::chmod (folder.getFullPathName().toRawUTF8(), mode);
    return folder;
}

// Replaces the file's contents with text, then sets the mode explicitly, again independent of the
// umask.
juce::File makeFile (const juce::File& file, const juce::String& text, mode_t mode)
{
    (void) file.replaceWithText (text, false, false, "\n");
    (void) ::chmod (file.getFullPathName().toRawUTF8(), mode);
    return file;
}

/** A temporary system root (TARVEX_SYSTEM_ROOT) for the blessing; stops a helper it started. */
struct SystemRoot
{
    // The variable is set with overwrite, so any earlier value is replaced for everything in this
    // process that reads it afterwards.
    SystemRoot()
    {
        makeFolder (root, 0755);
        ::setenv ("TARVEX_SYSTEM_ROOT", root.getFullPathName().toRawUTF8(), 1);
    }

    // A helper started from this root may still be running. It is sent SIGTERM and given up to 5
    // seconds to exit before the folder it uses is deleted.
    ~SystemRoot()
    {
        if (const auto pid = platform::HelperBlessing::runningHelperProcess (platform::Paths::helperSocket(),
                                                                             platform::Paths::installedHelper());
            pid > 0)
        {
            ::kill (pid, SIGTERM);
            testutils::pumpUntil ([pid] { return !platform::HelperBlessing::isProcessRunning (pid); }, 5000);
        }

        ::unsetenv ("TARVEX_SYSTEM_ROOT");
        (void) root.deleteRecursively();
    }

    // As a member initialiser, this runs before the constructor body, so the folder already exists
    // when the constructor sets its mode and exports its path.
    const juce::File root = testutils::makeUniqueTemporaryFolder ("tarvex-bless-root");
};

/** The helper and tools of the build, with a trust file, as the blessing's sources. */
platform::HelperBlessing::Options buildSources (const juce::File& folder)
{
    // Starts from the build's helper and tools found beside the application and replaces only the
    // trust file with one holding "trust". The 20-second timeout allows for a slow helper start.
    platform::HelperBlessing::Options options;
    options.sources = platform::HelperBlessing::Sources::besideApplication();
    options.sources.trust = makeFile (folder.getChildFile ("installer-trust.pem"), "trust", 0644);
    options.startTimeoutMs = 20000;
    return options;
}
} // namespace

// An existing 0755 folder is tightened to 0700, and missing nested folders are created as 0700. A
// symbolic link is refused and its target keeps mode 0755. A folder owned by another user is
// refused.
TEST (PrivateFiles, AnExistingFolderIsMadePrivateButNeitherALinkNorAnotherUsersFolder)
{
    testutils::TemporaryHome home;
    const auto open = makeFolder (home.folder.getChildFile ("open"), 0755);

    EXPECT_TRUE (platform::PrivateFiles::createPrivateFolder (open));
    EXPECT_EQ (modeOf (open), 0700u);
    EXPECT_TRUE (platform::PrivateFiles::createPrivateFolder (home.folder.getChildFile ("new/nested")));
    EXPECT_EQ (modeOf (home.folder.getChildFile ("new/nested")), 0700u);

    const auto elsewhere = makeFolder (home.folder.getChildFile ("elsewhere"), 0755);
    const auto link = home.folder.getChildFile ("link");
    ASSERT_EQ (::symlink (elsewhere.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (platform::PrivateFiles::createPrivateFolder (link));
    EXPECT_EQ (modeOf (elsewhere), 0755u);

    // Handing a folder to another user with chown needs root, so that case runs only as root.
    if (isRoot())
    {
        const auto* nobody = ::getpwnam ("nobody");
        const auto theirs = makeFolder (home.folder.getChildFile ("theirs"), 0755);
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_FALSE (platform::PrivateFiles::createPrivateFolder (theirs));
    }

    // The cache folder, which holds the staged installers, too.
    const auto cache = makeFolder (home.folder.getChildFile (".cache/Tarvex Software Manager"), 0755);
    // Asking for the cache folder makes the existing 0755 folder private as a side effect, which
    // the next line checks.
    EXPECT_EQ (platform::Paths::cacheFolder(), cache);
    EXPECT_EQ (modeOf (cache), 0700u);
}

// Each case places a file named like the helper in a folder of its own, changes the file's mode,
// the folder's mode, a link or an owner, and compares checkSource with the expected verdict. Only
// files that neither others nor group members can change, in folders they cannot change, are
// accepted. A refused source must also stop a whole blessing before anything is installed.
TEST (HelperBlessing, SourcesThatOthersCanChangeAreRefused)
{
    juce::TemporaryFile temporary;
    const auto base = makeFolder (temporary.getFile(), 0755);

    struct Case
    {
        const char* name;
        mode_t fileMode, folderMode;
        // link makes the checked path a symbolic link to the file. otherOwner and otherFolderOwner
        // give the file or its folder to nobody. accepted is the expected checkSource verdict.
        bool link, otherOwner, otherFolderOwner, accepted;
    };

    // The temporary folder itself lies in /tmp, a sticky folder of root's: that is fine.
    const Case cases[] = {
        { "PrivateFile", 0755, 0755, false, false, false, true },
        { "ReadOnlyFile", 0444, 0700, false, false, false, true },
        { "GroupWritableFile", 0775, 0755, false, false, false, false },
        { "WorldWritableFile", 0757, 0755, false, false, false, false },
        { "GroupWritableFolder", 0755, 0775, false, false, false, false },
        { "SymbolicLink", 0755, 0755, true, false, false, false },
        { "FileOfAnotherUser", 0755, 0755, false, true, false, false },
        { "FolderOfAnotherUser", 0755, 0755, false, false, true, false },
        { "StickyFolderOfAnotherUser", 0755, 01777, false, false, true, false },
    };

    for (const auto& c : cases)
    {
        // The cases that hand ownership to nobody need root and are skipped otherwise.
        if ((c.otherOwner || c.otherFolderOwner) && !isRoot())
            continue;

        const auto folder = base.getChildFile (c.name);
        (void) folder.createDirectory();
        auto file = makeFile (folder.getChildFile ("com.tarvex.tarvexhelper"), "helper", c.fileMode);

        if (c.link)
        {
            const auto link = folder.getChildFile ("link");
            ASSERT_EQ (::symlink (file.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
            file = link;
        }

        if (c.otherOwner)
        {
            const auto* nobody = ::getpwnam ("nobody");
            ASSERT_EQ (::chown (file.getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
        }

        if (c.otherFolderOwner)
        {
            const auto* nobody = ::getpwnam ("nobody");
            ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
        }

        (void) ::chmod (folder.getFullPathName().toRawUTF8(), c.folderMode);
        // The case name labels any mismatch.
        EXPECT_EQ (platform::HelperBlessing::checkSource (file).wasOk(), c.accepted) << c.name;
    }

    // A refused source stops the blessing before anything is installed.
    SystemRoot system;
    // The pkgutil source is replaced with the group-writable file from the table, so bless must
    // fail while checking sources, before any helper or job file appears under the system root.
    auto options = buildSources (base);
    options.sources.pkgutil = base.getChildFile ("GroupWritableFile/com.tarvex.tarvexhelper");
    const auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                          platform::HelperBlessing::Authorisation::none, options);

    EXPECT_TRUE (outcome.installResult.failed());
    EXPECT_TRUE (outcome.installResult.getErrorMessage().contains ("refused to install"))
        << outcome.installResult.getErrorMessage();
    EXPECT_FALSE (platform::Paths::installedHelper().exists());
    EXPECT_FALSE (platform::Paths::helperJobFile().exists());
}

// The digest covers the contents of the helper, both tools and the trust file. It has a fixed
// length of 32 and is the same across repeated calls. Appending to any of the trust file,
// installer or pkgutil must change it.
TEST (HelperBlessing, OneDigestCoversTheHelperBothToolsAndTheTrustFile)
{
    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    platform::HelperBlessing::Sources sources { makeFile (folder.getChildFile ("helper"), "helper", 0755),
                                                makeFile (folder.getChildFile ("pkgutil"), "pkgutil", 0755),
                                                makeFile (folder.getChildFile ("installer"), "installer", 0755),
                                                makeFile (folder.getChildFile ("trust.pem"), "trust", 0644) };
    const auto first = sources.digest();
    EXPECT_EQ (first.length(), 32);
    EXPECT_EQ (sources.digest(), first);

    for (auto* part : { &sources.trust, &sources.installer, &sources.pkgutil })
    {
        const auto before = sources.digest();
        (void) part->appendText ("changed");
        EXPECT_NE (sources.digest(), before) << part->getFileName();
    }

    // Bytes moved from the end of one file to the start of the next are a change too.
    platform::HelperBlessing::Sources moved { sources };
    const auto helper = makeFile (folder.getChildFile ("helper2"), "helpe", 0755);
    const auto pkgutil = makeFile (folder.getChildFile ("pkgutil2"), "r" + sources.pkgutil.loadFileAsString(), 0755);
    moved.helper = helper;
    moved.pkgutil = pkgutil;
    EXPECT_NE (moved.digest(), sources.digest());

    // Without a trust file to install, the installed one is left out of the comparison.
    SystemRoot system;
    platform::HelperBlessing::Sources noTrust { sources.helper, sources.pkgutil, sources.installer, {} };
    // A source set without a trust file maps to an empty trust path, so the installed trust file
    // takes no part in the comparison.
    EXPECT_EQ (platform::HelperBlessing::Sources::installedFor (noTrust).trust, juce::File());
    EXPECT_EQ (platform::HelperBlessing::Sources::installedFor (sources).trust, platform::Paths::installerTrustFile());
}

// Writes the service and socket job texts for a fixed helper path and runs systemd-analyze
// security offline on the service. The score is parsed from the report line following "Overall
// exposure level for" and must be at most 2.5. The test is skipped where the tool is missing.
TEST (HelperBlessing, TheServiceJobIsSandboxedToAnExposureOfAtMostTwoAndAHalf)
{
    const juce::File analyze ("/usr/bin/systemd-analyze");

    if (!analyze.existsAsFile())
        GTEST_SKIP() << "systemd-analyze is not installed";

    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    const auto job = folder.getChildFile ("com.tarvex.tarvexhelper.service");
    ASSERT_TRUE (job.replaceWithText (
        platform::HelperBlessing::jobFileText (juce::File ("/usr/local/libexec/tarvex/com.tarvex.tarvexhelper"))));
    ASSERT_TRUE (folder.getChildFile ("com.tarvex.tarvexhelper.socket")
                     .replaceWithText (platform::HelperBlessing::socketJobFileText (
                         juce::File ("/run/com.tarvex.tarvexhelper.sock"))));

    juce::ChildProcess process;
    ASSERT_TRUE (process.start (
        juce::StringArray { analyze.getFullPathName(), "security", "--offline=true", job.getFullPathName() }));
    const auto report = process.readAllProcessOutput();
    const auto line = report.fromFirstOccurrenceOf ("Overall exposure level for", false, false)
                          .upToFirstOccurrenceOf ("\n", false, false);
    // The text after ": " begins with the number, which getDoubleValue reads: "2.1 OK" gives 2.1.
    const auto score = line.fromFirstOccurrenceOf (": ", false, false).getDoubleValue();

    std::cout << "systemd-analyze security: overall exposure" << line << "\n";
    // A missing line would parse as 0 and pass the limit, so the line's presence is asserted
    // first.
    ASSERT_TRUE (line.isNotEmpty()) << report;
    EXPECT_LE (score, 2.5) << report;
}

// The run/systemd/system folder under the system root makes bless take the systemd path. Each
// round expects the service and socket units under etc/systemd/system, the socket enabled through
// a sockets.target.wants link, and the installed helper at mode 0755 with the source's contents.
TEST (HelperBlessing, WhereSystemdManagesTheRootTheJobsAreWrittenAndTheSocketEnabled)
{
    if (!juce::File ("/usr/bin/systemctl").existsAsFile())
        GTEST_SKIP() << "systemctl is not installed";

    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    SystemRoot system;
    ASSERT_TRUE (system.root.getChildFile ("run/systemd/system").createDirectory());
    const auto options = buildSources (folder);

    // The second round blesses over an existing install and must succeed the same way, with an
    // empty removal note.
    for (int round = 0; round < 2; ++round)
    {
        const auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                              platform::HelperBlessing::Authorisation::none, options);
        ASSERT_TRUE (outcome.installResult.wasOk()) << outcome.installResult.getErrorMessage();
        EXPECT_EQ (outcome.removalNote, "") << round;

        const auto units = system.root.getChildFile ("etc/systemd/system");
        EXPECT_TRUE (units.getChildFile ("com.tarvex.tarvexhelper.service")
                         .loadFileAsString()
                         .contains ("ProtectSystem=strict"));
        EXPECT_TRUE (units.getChildFile ("com.tarvex.tarvexhelper.socket")
                         .loadFileAsString()
                         .contains ("ListenStream=" + platform::Paths::helperSocket().getFullPathName()));
        EXPECT_TRUE (units.getChildFile ("sockets.target.wants/com.tarvex.tarvexhelper.socket").isSymbolicLink())
            << round;

        EXPECT_EQ (modeOf (platform::Paths::installedHelper()), 0755u);
        EXPECT_EQ (platform::Paths::installedHelper().loadFileAsString(), options.sources.helper.loadFileAsString());

        // The sandboxed helper may write only into folders that exist when it starts; the Audio
        // Units' folder is never written.
        for (auto& installFolder : platform::Paths::installFolders())
            EXPECT_TRUE (installFolder.isDirectory()) << installFolder.getFullPathName();

        EXPECT_FALSE (platform::Paths::pluginFolders()[0].exists()) << "no Audio Units here";
    }
}

TEST (HelperBlessing, ThePrivilegedStepsRunThroughPkexecAndItsRefusalsAreTold)
{
    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    SystemRoot system;
    auto options = buildSources (folder);

    // polkit's own program needs polkitd and an agent to ask for the password; a stand-in with its
    // exit codes takes its place. Refused and cancelled: nothing is installed.
    for (const auto status :
         { platform::HelperBlessing::authorisationCancelled, platform::HelperBlessing::authorisationRefused })
    {
        options.pkexec = makeFile (folder.getChildFile ("pkexec-" + juce::String (status)),
                                   "#!/bin/sh\nexit " + juce::String (status) + "\n", 0755);
        const auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                              platform::HelperBlessing::Authorisation::pkexec, options);
        EXPECT_EQ (outcome.authorisationStatus, status) << outcome.installResult.getErrorMessage();
        EXPECT_FALSE (platform::Paths::installedHelper().exists());
    }

    if (!isRoot())
        GTEST_SKIP() << "running the privileged steps needs root";

    // Authorised: the stand-in runs the privileged script as root, as pkexec would.
    options.pkexec = makeFile (folder.getChildFile ("pkexec"), "#!/bin/sh\nexec \"$@\"\n", 0755);
    const auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                          platform::HelperBlessing::Authorisation::pkexec, options);

    ASSERT_TRUE (outcome.installResult.wasOk()) << outcome.installResult.getErrorMessage();
    EXPECT_EQ (outcome.authorisationStatus, 0);

    for (auto name : { "com.tarvex.tarvexhelper", "tarvex-pkgutil", "tarvex-installer" })
    {
        const auto installed = platform::Paths::installedHelperFolder().getChildFile (name);
        EXPECT_EQ (modeOf (installed), 0755u) << name;
        EXPECT_EQ (ownerOf (installed), 0u) << name;
    }

    EXPECT_EQ (platform::Paths::installerTrustFile().loadFileAsString(), "trust");
    EXPECT_TRUE (platform::Paths::helperSocketJobFile().existsAsFile());
    EXPECT_TRUE (platform::Paths::appDataFolder().isDirectory());
    EXPECT_TRUE (platform::HelperBlessing::serviceAnswers (platform::Paths::helperSocket()));
}

TEST (HelperBlessing, ThePackagesProgramIsWhatPkexecRunsAndItIsGivenNothing)
{
    // polkit names the password's purpose only for a program an action file names: pkexec must be
    // asked to run that program, not a shell, and with no argument that could steer it.
    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    SystemRoot system;
    auto options = buildSources (folder);
    options.startTimeoutMs = 1;
    options.privilegedProgram = makeFile (folder.getChildFile ("tarvex-bless-helper"), "#!/bin/sh\nexit 0\n", 0755);
    const auto asked = folder.getChildFile ("asked");
    options.pkexec =
        makeFile (folder.getChildFile ("pkexec"),
                  "#!/bin/sh\nprintf '%s\\n' \"$@\" >'" + asked.getFullPathName() + "'\nexec \"$@\"\n", 0755);

    // A program that others can change is refused before anything runs.
    (void) ::chmod (options.privilegedProgram.getFullPathName().toRawUTF8(), 0777);
    auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                    platform::HelperBlessing::Authorisation::pkexec, options);
    EXPECT_TRUE (outcome.installResult.failed());
    EXPECT_FALSE (asked.exists());
    (void) ::chmod (options.privilegedProgram.getFullPathName().toRawUTF8(), 0755);

    outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                               platform::HelperBlessing::Authorisation::pkexec, options);
    // A single line holding the program's path means no further arguments were passed.
    EXPECT_EQ (asked.loadFileAsString(), options.privilegedProgram.getFullPathName() + "\n");

    // Only an application that runs from the package's folder has the package's program.
    EXPECT_EQ (platform::HelperBlessing::packagedProgram(), juce::File());
}

// Runs the built tarvex-bless-helper as root through a shell script inside a private mount
// namespace, with the temporary folder and the build's bin folder as $1 and $2. The script prints
// one line per observation, and the output is compared in full. Before "with systemd:" it must
// show that arguments are refused and nothing is installed, that a plain run installs the
// package's helper, trust file and unit and serves as uid 0, and that an upgrade replaces the root
// helper while a copy run by nobody continues.
TEST (HelperBlessing, ThePackagesProgramInstallsOnlyThePackagesHelperAndReplacesOnlyTheRootHelper)
{
    // The real program, as root, in a private mount namespace whose /usr/lib, /usr/local, /etc
    // and /var/lib are overlays of the real ones and whose /run is empty: what it installs, starts
    // and stops there is seen by the test and by nothing else on the machine.
    if (!isRoot())
        GTEST_SKIP() << "the privileged program installs files as root";

    const juce::File program (TARVEX_BINARY_DIR "/bin/tarvex-bless-helper");

    if (!program.existsAsFile())
        GTEST_SKIP() << "the package's program is made by the plain build only";
    const auto bin = program.getParentDirectory().getFullPathName();
    const auto temp = testutils::makeUniqueTemporaryFolder ("tarvex-bless-ns");
    (void) ::chmod (temp.getFullPathName().toRawUTF8(), 0755);
    const auto t = temp.getFullPathName();

    // peer connects to the helper socket and reads SO_PEERCRED as three ints: pid, uid, gid. The
    // slice starts at index 1 (True) for "uid" and at 0 otherwise, so it prints the uid or the
    // pid. runs treats a process as alive when its /proc entry exists and its state is neither
    // zombie nor dead. A failed mount prints a "skip:" line and exits 0.
    const juce::String script = R"script(
set -u
T="$1" BIN="$2"
mount -t tmpfs -o mode=0755 tmpfs /run || { echo skip: no mounts here; exit 0; }
for d in usr/lib usr/local etc var/lib; do
    mkdir -p "$T/o/$d/u" "$T/o/$d/w"
    mount -t overlay overlay -o "lowerdir=/$d,upperdir=$T/o/$d/u,workdir=$T/o/$d/w" "/$d" || { echo skip: no overlays here; exit 0; }
done
peer() { python3 -c 'import socket, struct, sys
s = socket.socket(socket.AF_UNIX); s.connect("/run/com.tarvex.tarvexhelper.sock")
print(*struct.unpack("3i", s.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, 12))[sys.argv[1] == "uid":][:1])' "$1" 2>/dev/null; }

pkg=/usr/lib/tarvex-software-manager
mkdir -p "$pkg"
install -m 0755 "$BIN/com.tarvex.tarvexhelper" "$BIN/tarvex-pkgutil" "$BIN/tarvex-installer" "$BIN/tarvex-bless-helper" "$pkg/"
echo packaged-trust > "$pkg/installer-trust.pem"

# The caller's own helper, trust, units and systemctl, named as the program once took them.
mkdir -p "$T/caller"
printf '#!/bin/sh\ntouch %s/caller-ran\n' "$T" > "$T/caller/evil"; chmod 755 "$T/caller/evil"
printf '[Service]\nExecStart=%s/caller/evil\n' "$T" > "$T/caller/evil.service"
echo caller-trust > "$T/caller/trust.pem"
"$pkg/tarvex-bless-helper" com.tarvex.tarvexhelper /usr/local/libexec/tarvex "$T/caller/evil" "$T/caller/evil" \
    "$T/caller/evil" "$T/caller/trust.pem" /etc/tarvex/installer-trust.pem "$T/caller/evil.service" \
    /etc/systemd/system/com.tarvex.tarvexhelper.service "$T/caller/evil.service" \
    /etc/systemd/system/com.tarvex.tarvexhelper.socket 0 - "$T/caller/evil" - /usr/local/share >/dev/null 2>&1
echo "with arguments: $?"
[ -e /usr/local/libexec/tarvex ] && echo "installed with arguments"

# Without systemd: the package's files, and its helper started as root.
"$pkg/tarvex-bless-helper"; echo "first: $?"
cmp -s "$pkg/com.tarvex.tarvexhelper" /usr/local/libexec/tarvex/com.tarvex.tarvexhelper && echo "helper: the package's"
echo "trust: $(cat /etc/tarvex/installer-trust.pem)"
grep -q "^ExecStart=/usr/local/libexec/tarvex/com.tarvex.tarvexhelper$" /etc/systemd/system/com.tarvex.tarvexhelper.service && echo "unit: its own"
old=$(peer pid); echo "serves as uid $(peer uid)"

# A user's copy of the installed program, running on a socket of its own, must not be taken for it.
mkdir -p "$T/user/run"; chown -R nobody "$T/user"
setpriv --reuid=nobody --regid=nogroup --clear-groups /usr/local/libexec/tarvex/com.tarvex.tarvexhelper --root "$T/user" >/dev/null 2>&1 &
user=$!
n=0; while [ ! -S "$T/user/run/com.tarvex.tarvexhelper.sock" ] && [ $n -lt 200 ]; do sleep 0.05; n=$((n + 1)); done

"$pkg/tarvex-bless-helper"; echo "upgrade: $?"
runs() { [ -e "/proc/$1" ] && ! grep -q '^[0-9]* (.*) [ZX]' "/proc/$1/stat" 2>/dev/null; }
runs "$old" && echo "old root helper still runs"
runs "$user" && echo "user's copy runs on"
new=$(peer pid); [ -n "$new" ] && [ "$new" != "$old" ] && echo "a new root helper serves"
kill "$new" "$user" 2>/dev/null

# Where systemd runs: the old jobs stopped, then a reload and the socket, by /usr/bin/systemctl
# (a stand-in that starts the helper as the socket's first client would).
mkdir -p /run/systemd/system
printf '#!/bin/sh\necho "$*" >> %s/calls\n' "$T" > "$T/systemctl"
echo '[ "$1 $2" != "enable --now" ] || setsid /usr/local/libexec/tarvex/com.tarvex.tarvexhelper </dev/null >/dev/null 2>&1 &' >> "$T/systemctl"
chmod 755 "$T/systemctl"
mount --bind "$T/systemctl" /usr/bin/systemctl
"$pkg/tarvex-bless-helper" >/dev/null; echo "with systemd: $?"
cat "$T/calls"
kill "$(peer pid)" 2>/dev/null
[ -e "$T/caller-ran" ] && echo "the caller's program ran"
exit 0
)script";

    juce::ChildProcess process;
    // The sh -c form takes "bless-test" as $0 and the folder paths as $1 and $2. Private
    // propagation keeps the tmpfs, overlay and bind mounts from reaching the host.
    ASSERT_TRUE (process.start (juce::StringArray { "unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                                                    script, "bless-test", t, bin },
                                juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr));
    // The output is read until the child closes it, then the child gets up to 60 seconds to
    // finish, and the temporary folder is removed before any verdict.
    const auto output = process.readAllProcessOutput();
    process.waitForProcessToFinish (60000);
    (void) temp.deleteRecursively();

    // The test skips when mounting failed inside the script or unshare itself failed to set up the
    // namespace.
    if (output.startsWith ("skip:") || output.contains ("unshare: "))
        GTEST_SKIP() << output;

    const auto upToSystemd = output.upToFirstOccurrenceOf ("with systemd:", false, false);
    // Exact equality also guarantees that lines such as "installed with arguments" or "old root
    // helper still runs" never appeared.
    EXPECT_EQ (upToSystemd, juce::String ("with arguments: 2\n"
                                          "first: 0\n"
                                          "helper: the package's\n"
                                          "trust: packaged-trust\n"
                                          "unit: its own\n"
                                          "serves as uid 0\n"
                                          "upgrade: 0\n"
                                          "user's copy runs on\n"
                                          "a new root helper serves\n"));
    EXPECT_EQ (output.fromFirstOccurrenceOf ("with systemd:", true, false),
               juce::String ("with systemd: 0\n"
                             "disable --now com.tarvex.tarvexhelper.socket\n"
                             "stop com.tarvex.tarvexhelper.service\n"
                             "daemon-reload\n"
                             "enable --now com.tarvex.tarvexhelper.socket\n"));
}

// Uses the machine's real pkexec, so the outcome depends on the host. Either branch must agree
// with what was installed under the system root.
TEST (HelperBlessing, TheRealPkexecDecidesAndItsAnswerIsTold)
{
    const juce::File pkexec ("/usr/bin/pkexec");

    if (!pkexec.existsAsFile())
        GTEST_SKIP() << "pkexec is not installed";

    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    SystemRoot system;
    auto options = buildSources (folder);
    options.pkexec = pkexec;

    const auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                          platform::HelperBlessing::Authorisation::pkexec, options);

    // Without polkit's daemon, or without an agent to ask for the password, pkexec refuses (127)
    // or is cancelled (126) and nothing is installed; where it authorises, the helper is installed.
    if (outcome.authorisationStatus != 0)
    {
        EXPECT_TRUE (outcome.authorisationStatus == platform::HelperBlessing::authorisationCancelled ||
                     outcome.authorisationStatus == platform::HelperBlessing::authorisationRefused);
        EXPECT_FALSE (platform::Paths::installedHelper().exists());
    }
    else
    {
        EXPECT_TRUE (outcome.installResult.wasOk()) << outcome.installResult.getErrorMessage();
        EXPECT_TRUE (platform::Paths::installedHelper().existsAsFile());
    }
}
