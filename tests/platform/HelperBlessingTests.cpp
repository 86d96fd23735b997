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
mode_t modeOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

uid_t ownerOf (const juce::File& file)
{
    struct stat info;
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0 ? info.st_uid : (uid_t) -1;
}

bool isRoot()
{
    return ::geteuid() == 0;
}

juce::File makeFolder (const juce::File& folder, mode_t mode)
{
    (void) folder.createDirectory();
    (void) ::chmod (folder.getFullPathName().toRawUTF8(), mode);
    return folder;
}

juce::File makeFile (const juce::File& file, const juce::String& text, mode_t mode)
{
    (void) file.replaceWithText (text, false, false, "\n");
    (void) ::chmod (file.getFullPathName().toRawUTF8(), mode);
    return file;
}

/** A temporary system root (TARVEX_SYSTEM_ROOT) for the blessing; stops a helper it started. */
struct SystemRoot
{
    SystemRoot()
    {
        makeFolder (root, 0755);
        ::setenv ("TARVEX_SYSTEM_ROOT", root.getFullPathName().toRawUTF8(), 1);
    }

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

    const juce::File root = testutils::makeUniqueTemporaryFolder ("tarvex-bless-root");
};

/** The helper and tools of the build, with a trust file, as the blessing's sources. */
platform::HelperBlessing::Options buildSources (const juce::File& folder)
{
    platform::HelperBlessing::Options options;
    options.sources = platform::HelperBlessing::Sources::besideApplication();
    options.sources.trust = makeFile (folder.getChildFile ("installer-trust.pem"), "trust", 0644);
    options.startTimeoutMs = 20000;
    return options;
}
} // namespace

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

    if (isRoot())
    {
        const auto* nobody = ::getpwnam ("nobody");
        const auto theirs = makeFolder (home.folder.getChildFile ("theirs"), 0755);
        ASSERT_EQ (::chown (theirs.getFullPathName().toRawUTF8(), nobody->pw_uid, nobody->pw_gid), 0);
        EXPECT_FALSE (platform::PrivateFiles::createPrivateFolder (theirs));
    }

    // The cache folder, which holds the staged installers, too.
    const auto cache = makeFolder (home.folder.getChildFile (".cache/Tarvex Software Manager"), 0755);
    EXPECT_EQ (platform::Paths::cacheFolder(), cache);
    EXPECT_EQ (modeOf (cache), 0700u);
}

TEST (HelperBlessing, SourcesThatOthersCanChangeAreRefused)
{
    juce::TemporaryFile temporary;
    const auto base = makeFolder (temporary.getFile(), 0755);

    struct Case
    {
        const char* name;
        mode_t fileMode, folderMode;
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
        EXPECT_EQ (platform::HelperBlessing::checkSource (file).wasOk(), c.accepted) << c.name;
    }

    // A refused source stops the blessing before anything is installed.
    SystemRoot system;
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
    EXPECT_EQ (platform::HelperBlessing::Sources::installedFor (noTrust).trust, juce::File());
    EXPECT_EQ (platform::HelperBlessing::Sources::installedFor (sources).trust, platform::Paths::installerTrustFile());
}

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
    const auto score = line.fromFirstOccurrenceOf (": ", false, false).getDoubleValue();

    std::cout << "systemd-analyze security: overall exposure" << line << "\n";
    ASSERT_TRUE (line.isNotEmpty()) << report;
    EXPECT_LE (score, 2.5) << report;
}

TEST (HelperBlessing, WhereSystemdManagesTheRootTheJobsAreWrittenAndTheSocketEnabled)
{
    if (!juce::File ("/usr/bin/systemctl").existsAsFile())
        GTEST_SKIP() << "systemctl is not installed";

    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    SystemRoot system;
    ASSERT_TRUE (system.root.getChildFile ("run/systemd/system").createDirectory());
    const auto options = buildSources (folder);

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

        for (auto& installFolder : platform::Paths::pluginFolders())
            EXPECT_TRUE (installFolder.isDirectory()) << installFolder.getFullPathName();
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

TEST (HelperBlessing, ThePrivilegedProgramBesideTheApplicationIsWhatPkexecRuns)
{
    // polkit names the password's purpose only for a program an action file names: pkexec must be
    // asked to run that program, not a shell, and the program must do the whole blessing.
    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    SystemRoot system;
    auto options = buildSources (folder);
    options.privilegedProgram =
        makeFile (folder.getChildFile ("tarvex-bless-helper"), platform::HelperBlessing::privilegedProgramText(), 0755);
    const auto asked = folder.getChildFile ("asked");
    options.pkexec =
        makeFile (folder.getChildFile ("pkexec"),
                  "#!/bin/sh\nprintf '%s\\n' \"$1\" >'" + asked.getFullPathName() + "'\nexec \"$@\"\n", 0755);

    // A program that others can change is refused before anything runs.
    (void) ::chmod (options.privilegedProgram.getFullPathName().toRawUTF8(), 0777);
    auto outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                                    platform::HelperBlessing::Authorisation::pkexec, options);
    EXPECT_TRUE (outcome.installResult.failed());
    EXPECT_FALSE (asked.exists());
    (void) ::chmod (options.privilegedProgram.getFullPathName().toRawUTF8(), 0755);

    outcome = platform::HelperBlessing::bless ("com.tarvex.tarvexhelper",
                                               platform::HelperBlessing::Authorisation::pkexec, options);
    EXPECT_EQ (asked.loadFileAsString().trim(), options.privilegedProgram.getFullPathName());

    if (!isRoot())
        GTEST_SKIP() << "running the privileged steps needs root";

    ASSERT_TRUE (outcome.installResult.wasOk()) << outcome.installResult.getErrorMessage();
    EXPECT_EQ (ownerOf (platform::Paths::installedHelper()), 0u);
    EXPECT_EQ (platform::Paths::installerTrustFile().loadFileAsString(), "trust");
    EXPECT_TRUE (platform::HelperBlessing::serviceAnswers (platform::Paths::helperSocket()));
}

TEST (HelperBlessing, ThePrivilegedProgramStopsTheOldJobsThenReloadsSystemdAndStartsTheSocket)
{
    // Where systemd runs (a package's postinst on such a machine, or pkexec), the program stops the
    // old socket and service before it replaces the files, then reloads systemd and starts the
    // socket. systemd does not run here: a stand-in systemctl records what it is asked, in order.
    if (!isRoot())
        GTEST_SKIP() << "the privileged program installs files as root";

    juce::TemporaryFile temporary;
    const auto folder = makeFolder (temporary.getFile(), 0755);
    const auto program =
        makeFile (folder.getChildFile ("tarvex-bless-helper"), platform::HelperBlessing::privilegedProgramText(), 0755);
    const auto calls = folder.getChildFile ("calls");
    const auto systemctl = makeFile (folder.getChildFile ("systemctl"),
                                     "#!/bin/sh\necho \"$*\" >>'" + calls.getFullPathName() + "'\n", 0755);
    const auto sources = buildSources (folder).sources;
    const auto job = makeFile (folder.getChildFile ("job.service"), "[Service]\n", 0644);
    const auto socketJob = makeFile (folder.getChildFile ("job.socket"), "[Socket]\n", 0644);
    const auto system = folder.getChildFile ("system");
    const auto units = system.getChildFile ("etc/systemd/system");

    const auto run = [&]
    {
        juce::ChildProcess process;
        const juce::StringArray arguments { program.getFullPathName(),
                                            "com.tarvex.tarvexhelper",
                                            system.getChildFile ("usr/local/libexec/tarvex").getFullPathName(),
                                            sources.helper.getFullPathName(),
                                            sources.pkgutil.getFullPathName(),
                                            sources.installer.getFullPathName(),
                                            sources.trust.getFullPathName(),
                                            system.getChildFile ("etc/tarvex/installer-trust.pem").getFullPathName(),
                                            job.getFullPathName(),
                                            units.getChildFile ("com.tarvex.tarvexhelper.service").getFullPathName(),
                                            socketJob.getFullPathName(),
                                            units.getChildFile ("com.tarvex.tarvexhelper.socket").getFullPathName(),
                                            "1",
                                            "-",
                                            systemctl.getFullPathName(),
                                            "-",
                                            system.getChildFile ("usr/local/lib/vst3").getFullPathName() };
        EXPECT_TRUE (process.start (arguments));
        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (-1);
        return std::pair<int, juce::String> ((int) process.getExitCode(), output);
    };

    // A first install: nothing to stop.
    auto [status, output] = run();
    ASSERT_EQ (status, 0) << output;
    EXPECT_EQ (calls.loadFileAsString(), "daemon-reload\nenable --now com.tarvex.tarvexhelper.socket\n");
    EXPECT_EQ (ownerOf (system.getChildFile ("usr/local/libexec/tarvex/com.tarvex.tarvexhelper")), 0u);
    EXPECT_EQ (units.getChildFile ("com.tarvex.tarvexhelper.socket").loadFileAsString(), "[Socket]\n");
    EXPECT_TRUE (system.getChildFile ("usr/local/lib/vst3").isDirectory());

    // An upgrade: the old jobs are stopped first.
    ASSERT_TRUE (calls.deleteFile());
    std::tie (status, output) = run();
    ASSERT_EQ (status, 0) << output;
    EXPECT_EQ (calls.loadFileAsString(), "disable --now com.tarvex.tarvexhelper.socket\n"
                                         "stop com.tarvex.tarvexhelper.service\n"
                                         "daemon-reload\n"
                                         "enable --now com.tarvex.tarvexhelper.socket\n");
}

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
