/*
 * Tests for the Linux platform layer: splitting locale names, the login name, the system and
 * per-user folder layout, handing a command line to a running instance over a socket, the per-user
 * instance lock, desktop entry and URL scheme registration, the device identifier, and reading a
 * child process's output. Several tests change process environment variables (the system root
 * override, XDG_CONFIG_HOME, PATH, LC_ALL) and set them back before they end, so later tests in
 * the same process see the usual values again. Temporary folders that end up holding files are
 * removed with deleteRecursively at the end of the test.
 */
#include "TestUtils.h"
#include "platform/DesktopIntegration.h"
#include "platform/DeviceIdentity.h"
#include "platform/Paths.h"
#include "platform/ProgramRun.h"
#include "platform/SingleInstance.h"
#include "platform/UserInfo.h"

#include <pwd.h>
#include <sys/stat.h>

// Each locale string must lose its encoding after '.' and its modifier after '@'; "C", "POSIX",
// "C.UTF-8" and the empty string give no language and no country, and a bare "fr" gives a language
// with an empty country.
TEST (UserInfo, SplitsLocaleNames)
{
    struct Case
    {
        const char* locale;
        const char* language;
        const char* country;
    };

    for (auto c : { Case { "en_GB.UTF-8", "en", "GB" }, Case { "de_AT.ISO-8859-1@euro", "de", "AT" },
                    Case { "fr", "fr", "" }, Case { "C", "", "" }, Case { "POSIX", "", "" }, Case { "", "", "" },
                    Case { "C.UTF-8", "", "" }, Case { "sr_RS@latin", "sr", "RS" } })
    {
        // For example, "de_AT.ISO-8859-1@euro" must give "de" and "AT", and "sr_RS@latin" must
        // give "sr" and "RS".
        const auto [language, country] = platform::UserInfo::splitLocaleName (c.locale);
        // Streaming the locale into the expectation names the failing case in the test output.
        EXPECT_EQ (language, c.language) << c.locale;
        EXPECT_EQ (country, c.country) << c.locale;
    }
}

TEST (UserInfo, LoginNameIsTheRealUsers)
{
    // The expected name comes from the password database entry for the real user id, so the result
    // must match that entry rather than an environment variable.
    EXPECT_EQ (platform::UserInfo::loginName(), juce::String (::getpwuid (::getuid())->pw_name));
}

TEST (Paths, SystemPlacesFollowTheSystemRootAndUserPlacesTheHome)
{
    // All the per-user expectations below are built from home.folder, so the paths the code
    // returns must follow that folder for the length of the test.
    testutils::TemporaryHome home;
    ::setenv ("TARVEX_SYSTEM_ROOT", "/tmp/tvx-root", 1);

    using P = platform::Paths;
    EXPECT_EQ (P::appDataFolder().getFullPathName(), "/tmp/tvx-root/usr/local/share");
    // Array equality compares element by element, so the order is part of what is tested: four
    // plugin folders under usr/local/lib, then clap under usr/lib.
    EXPECT_EQ (P::pluginFolders(), (juce::Array<juce::File> { juce::File ("/tmp/tvx-root/usr/local/lib/components"),
                                                              juce::File ("/tmp/tvx-root/usr/local/lib/vst3"),
                                                              juce::File ("/tmp/tvx-root/usr/local/lib/vst"),
                                                              juce::File ("/tmp/tvx-root/usr/local/lib/lv2"),
                                                              juce::File ("/tmp/tvx-root/usr/lib/clap") }));

    // Payloads write everywhere but into the Audio Units' folder; CLAP only where its hosts look.
    EXPECT_EQ (P::installFolders(), (juce::Array<juce::File> { juce::File ("/tmp/tvx-root/usr/local/lib/vst3"),
                                                               juce::File ("/tmp/tvx-root/usr/local/lib/vst"),
                                                               juce::File ("/tmp/tvx-root/usr/local/lib/lv2"),
                                                               juce::File ("/tmp/tvx-root/usr/lib/clap"),
                                                               juce::File ("/tmp/tvx-root/usr/local/share") }));
    // The helper's socket, executable, trust file and service unit move with the system root
    // override just as the plugin folders do.
    EXPECT_EQ (P::helperSocket().getFullPathName(), "/tmp/tvx-root/run/com.tarvex.tarvexhelper.sock");
    EXPECT_EQ (P::installedHelper().getFullPathName(),
               "/tmp/tvx-root/usr/local/libexec/tarvex/com.tarvex.tarvexhelper");
    EXPECT_EQ (P::installerTrustFile().getFullPathName(), "/tmp/tvx-root/etc/tarvex/installer-trust.pem");
    EXPECT_EQ (P::helperJobFile().getFullPathName(),
               "/tmp/tvx-root/etc/systemd/system/com.tarvex.tarvexhelper.service");

    const auto homePath = home.folder.getFullPathName();
    // The per-user install folders follow the same order as installFolders, as hidden folders in
    // the home, with .local/share in the place of the shared data folder.
    EXPECT_EQ (P::userInstallFolders(),
               (juce::Array<juce::File> { home.folder.getChildFile (".vst3"), home.folder.getChildFile (".vst"),
                                          home.folder.getChildFile (".lv2"), home.folder.getChildFile (".clap"),
                                          home.folder.getChildFile (".local/share") }));
    EXPECT_EQ (P::userAppDataFolder(), home.folder.getChildFile (".local/share"));
    // Settings and the account folder live under .config, while the log and the staging folder
    // live under .cache.
    EXPECT_EQ (P::settingsFile().getFullPathName(), homePath + "/.config/Tarvex/SoftwareManager.settings");
    EXPECT_EQ (P::accountFolder().getFullPathName(), homePath + "/.config/Tarvex/KELD");
    EXPECT_EQ (P::logFile().getFullPathName(),
               homePath + "/.cache/Tarvex Software Manager/Tarvex Software Manager.log");
    EXPECT_EQ (P::stagingFolder().getFullPathName(), homePath + "/.cache/Tarvex Software Manager/Installers");

    // The cache folder is private to the user.
    struct stat info;
    // Asking for the cache folder must leave it existing, or stat fails here; masking with 0777
    // drops the file-type bits so that only the permission bits are compared.
    ASSERT_EQ (::stat (P::cacheFolder().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    ::unsetenv ("TARVEX_SYSTEM_ROOT");
    // With the override unset, the system paths are rooted at "/".
    EXPECT_EQ (P::appDataFolder().getFullPathName(), "/usr/local/share");

    ::setenv ("XDG_CONFIG_HOME", "/tmp/tvx-config", 1);
    // An absolute XDG_CONFIG_HOME is used as the configuration base; the relative value set next
    // is ignored, as the XDG base directory rules require, and the home's .config is used instead.
    EXPECT_EQ (P::supportFolder().getFullPathName(), "/tmp/tvx-config/Tarvex");
    ::setenv ("XDG_CONFIG_HOME", "relative/ignored", 1);
    EXPECT_EQ (P::supportFolder().getFullPathName(), homePath + "/.config/Tarvex");
    ::unsetenv ("XDG_CONFIG_HOME");
}

TEST (SingleInstance, ASecondLaunchHandsItsCommandLineToTheRunningInstance)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto socket = folder.getFile().getChildFile ("instance.sock");

    // No instance is listening yet, so the hand-off reports failure; that result is the caller's
    // cue to become the running instance itself.
    EXPECT_FALSE (platform::SingleInstance::passToRunningInstance (socket, "nobody listens"));

    juce::StringArray received;
    // Starts true and is ANDed on every delivery, so a single delivery off the message thread
    // leaves it false for good.
    bool onMessageThread = true;
    {
        // The instance lives only inside this block; its destruction at the closing brace is what
        // the checks after the block rely on.
        platform::SingleInstance running (
            socket,
            [&] (const juce::String& line)
            {
                received.add (line);
                // Lines must reach the callback on the JUCE message thread, not on whatever thread
                // reads the socket.
                onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
            });
        ASSERT_TRUE (running.isListening());

        EXPECT_TRUE (platform::SingleInstance::passToRunningInstance (socket, "tarvexsoftwaremanager://complete"));
        // Quotes, a space and a non-ASCII letter must all arrive unchanged, so the line goes over
        // the socket as UTF-8 and comes back the same.
        EXPECT_TRUE (platform::SingleInstance::passToRunningInstance (socket, juce::String::fromUTF8 ("--x \"ä b\"")));
        // Delivery is asynchronous, so the test pumps events until both lines have come in instead
        // of checking right away.
        EXPECT_TRUE (testutils::pumpUntil ([&] { return received.size() == 2; }));
    }

    // Lines are delivered in the order they were sent.
    EXPECT_EQ (received[0], "tarvexsoftwaremanager://complete");
    EXPECT_EQ (received[1], juce::String::fromUTF8 ("--x \"ä b\""));
    EXPECT_TRUE (onMessageThread);

    // Gone with its owner: the next launch starts an instance of its own.
    EXPECT_FALSE (socket.exists());
    // With the socket file gone, the hand-off fails as it did before any instance started.
    EXPECT_FALSE (platform::SingleInstance::passToRunningInstance (socket, "again"));
}

// A regular file already sitting at the socket path must not keep a new instance from listening;
// it is replaced by the socket.
TEST (SingleInstance, AStaleSocketFileIsReplaced)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto socket = folder.getFile().getChildFile ("instance.sock");
    ASSERT_TRUE (socket.replaceWithText ("left behind by a crash"));

    juce::String received;
    platform::SingleInstance running (socket, [&] (const juce::String& line) { received = line; });
    ASSERT_TRUE (running.isListening());
    EXPECT_TRUE (platform::SingleInstance::passToRunningInstance (socket, "hello"));
    EXPECT_TRUE (testutils::pumpUntil ([&] { return received == "hello"; }));
    (void) folder.getFile().deleteRecursively();
}

// Registering twice must leave exactly one handler line for the scheme, replace the previous
// handler and keep every other association.
TEST (DesktopIntegration, RegistersTheUrlSchemeOnceAndKeepsOtherAssociations)
{
    juce::TemporaryFile folder;
    const auto entries = folder.getFile().getChildFile ("applications");
    const auto mimeApps = folder.getFile().getChildFile ("mimeapps.list");
    ASSERT_TRUE (mimeApps.create().wasOk());
    (void) mimeApps.replaceWithText ("[Default Applications]\ntext/html=firefox.desktop\n"
                                     "x-scheme-handler/tarvexsoftwaremanager=old.desktop\n");

    // The path holds spaces, so the Exec line must quote it.
    const juce::File executable ("/opt/Tarvex Software Manager/tarvex-software-manager");
    ASSERT_TRUE (platform::DesktopIntegration::registerUrlScheme (executable, entries, mimeApps));
    // The second call must succeed and leave the same files, as the whole-file comparison below
    // checks.
    ASSERT_TRUE (platform::DesktopIntegration::registerUrlScheme (executable, entries, mimeApps));

    const auto entry = entries.getChildFile ("tarvex-software-manager.desktop").loadFileAsString();
    EXPECT_TRUE (entry.contains ("Exec=\"/opt/Tarvex Software Manager/tarvex-software-manager\" %u\n"));
    EXPECT_TRUE (entry.contains ("MimeType=x-scheme-handler/tarvexsoftwaremanager;\n"));

    // The scheme's line comes right after the group header, the line naming old.desktop is gone,
    // and the other association is kept after it.
    EXPECT_EQ (mimeApps.loadFileAsString(), "[Default Applications]\n"
                                            "x-scheme-handler/tarvexsoftwaremanager=tarvex-software-manager.desktop\n"
                                            "text/html=firefox.desktop\n");
    (void) folder.getFile().deleteRecursively();
}

TEST (DesktopIntegration, QuotesTheExecPathOnlyWhereItMustAndTheEntryValidates)
{
    // xdg-open without a desktop environment runs the first word of Exec as it stands, so a
    // quoted plain path failed there with "Permission denied".
    struct Case
    {
        const char* path;
        const char* exec;
    };

    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    // The validator is an external tool; its absence fails the test rather than skipping it.
    const auto validator = juce::File ("/usr/bin/desktop-file-validate");
    ASSERT_TRUE (validator.existsAsFile()) << "scripts/setup installs desktop-file-utils";

    // Worked cases: a plain path stays unquoted; spaces or an apostrophe need double quotes; '%'
    // is doubled to "%%"; inside quotes '$', '"' and '\' get a backslash, and that backslash is
    // itself doubled by the entry's string escaping, so "a$b" becomes the text a\\$b and one
    // backslash becomes four.
    for (auto c : { Case { "/usr/lib/tarvex-software-manager/tarvex-software-manager",
                           "/usr/lib/tarvex-software-manager/tarvex-software-manager %u" },
                    Case { "/opt/Tarvex Software Manager/tvx", "\"/opt/Tarvex Software Manager/tvx\" %u" },
                    Case { "/opt/100%/tvx", "/opt/100%%/tvx %u" }, Case { "/opt/a$b/tvx", "\"/opt/a\\\\$b/tvx\" %u" },
                    Case { "/opt/say \"hi\"/tvx", "\"/opt/say \\\\\"hi\\\\\"/tvx\" %u" },
                    Case { "/opt/back\\slash/tvx", "\"/opt/back\\\\\\\\slash/tvx\" %u" },
                    Case { "/opt/it's/tvx", "\"/opt/it's/tvx\" %u" } })
    {
        const auto text = platform::DesktopIntegration::desktopEntryText (juce::File (c.path));
        EXPECT_TRUE (text.contains (juce::String ("\nExec=") + c.exec + "\n")) << c.path << "\n" << text;

        const auto entry = folder.getFile().getChildFile ("tarvex-software-manager.desktop");
        // Written without a byte-order mark and with "\n" line ends, exactly as the application
        // writes entries.
        ASSERT_TRUE (entry.replaceWithText (text, false, false, "\n"));
        juce::ChildProcess validate;
        ASSERT_TRUE (validate.start (juce::StringArray { validator.getFullPathName(), entry.getFullPathName() }));
        const auto output = validate.readAllProcessOutput();
        // Waiting with -1 means no timeout, so the exit code read next is final.
        validate.waitForProcessToFinish (-1);
        EXPECT_EQ (validate.getExitCode(), 0u) << c.path << ": " << output;
        // The validator can print warnings and still exit with 0, so empty output is required as
        // well.
        EXPECT_TRUE (output.trim().isEmpty()) << c.path << ": " << output;
    }

    (void) folder.getFile().deleteRecursively();
}

// When a system folder holds an entry whose Exec leads to this same executable, either directly or
// through a symbolic-link launcher, the user's own entry must be removed and the program counts as
// installed system-wide; with no system entry, or with one for another program, the user's entry
// is written and kept, and in every case mimeapps names the shared entry file name.
TEST (DesktopIntegration, AnInstalledPackagesEntryServesAndNoEntryOfTheUsersOwnOutlivesIt)
{
    juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto executable = folder.getChildFile ("lib/tarvex-software-manager");
    ASSERT_TRUE (executable.create().wasOk());
    const auto launcher = folder.getChildFile ("bin/tarvex-software-manager");
    ASSERT_TRUE (launcher.getParentDirectory().createDirectory());
    // Makes launcher a symbolic link to the executable, replacing anything already at that path.
    ASSERT_TRUE (executable.createSymbolicLink (launcher, true));
    const auto other = folder.getChildFile ("other/tarvex-software-manager");
    ASSERT_TRUE (other.create().wasOk());

    struct Case
    {
        const char* name;
        juce::File systemExec; // none: no system entry
        bool userEntryWritten;
    };

    for (const auto& c : { Case { "no package", juce::File(), true },
                           Case { "the package's entry through its launcher", launcher, false },
                           Case { "the package's entry naming the executable", executable, false },
                           Case { "another program's package", other, true } })
    {
        // Each case gets its own system and user folders, named from the case with spaces turned
        // into hyphens, so the cases never see each other's files.
        const auto system = folder.getChildFile ("system-" + juce::String (c.name).replace (" ", "-"));
        const auto entries = folder.getChildFile ("user-" + juce::String (c.name).replace (" ", "-"));
        const auto mimeApps = entries.getSiblingFile (entries.getFileName() + ".list");
        ASSERT_TRUE (system.createDirectory());

        // A default-constructed File marks the case that has no system entry.
        if (c.systemExec != juce::File())
        {
            ASSERT_TRUE (system.getChildFile ("tarvex-software-manager.desktop")
                             .replaceWithText (platform::DesktopIntegration::desktopEntryText (c.systemExec), false,
                                               false, "\n"));
        }

        // An entry the application wrote on an earlier start, before the package came.
        const auto userEntry = entries.getChildFile ("tarvex-software-manager.desktop");
        ASSERT_TRUE (entries.createDirectory());
        ASSERT_TRUE (userEntry.replaceWithText (platform::DesktopIntegration::desktopEntryText (executable), false,
                                                false, "\n"));

        // The last argument lists the system folders searched for an entry that already serves
        // this executable.
        ASSERT_TRUE (platform::DesktopIntegration::registerUrlScheme (executable, entries, mimeApps, { system }))
            << c.name;
        EXPECT_EQ (userEntry.existsAsFile(), c.userEntryWritten) << c.name;
        EXPECT_EQ (platform::DesktopIntegration::isInstalledSystemWide (executable, { system }), !c.userEntryWritten)
            << c.name;
        EXPECT_TRUE (mimeApps.loadFileAsString().contains (
            "x-scheme-handler/tarvexsoftwaremanager=tarvex-software-manager.desktop"))
            << c.name;
    }

    (void) folder.deleteRecursively();
}

// The first call takes the lock; a second call, even from the same process, reports it held; a
// path in a missing folder reports unavailable, so callers can tell contention from failure.
TEST (SingleInstance, TheInstanceLockIsHeldOncePerUser)
{
    juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory());
    const auto lock = folder.getFile().getChildFile ("instance.lock");
    using State = platform::SingleInstance::LockState;

    EXPECT_EQ (platform::SingleInstance::acquireInstanceLock (lock), State::acquired);
    EXPECT_EQ (platform::SingleInstance::acquireInstanceLock (lock), State::heldByAnother);
    EXPECT_EQ (platform::SingleInstance::acquireInstanceLock (folder.getFile().getChildFile ("no/such/folder/lock")),
               State::unavailable);
}

TEST (DeviceIdentity, IsJucesIdentifierFoundWithoutForkingThisProcess)
{
    // The identifier worked out here must equal JUCE's own for the same machine.
    EXPECT_EQ (platform::DeviceIdentity::uniqueDeviceId(), juce::SystemStats::getUniqueDeviceID());

    // The board's serial is enough on its own; the firmware's facts stand in for it.
    const juce::String cpu ("Architecture:  x86_64\nVendor ID:     GenuineIntel\nModel name:    Some CPU\n"
                            "CPU family:    6\nModel:         85\n");
    // Arguments are the board serial, the firmware facts and lscpu-style text; with a serial
    // present the firmware facts are ignored, as the next line shows by passing an empty list.
    const auto withSerial = platform::DeviceIdentity::fromFacts ("ABC123\n", { "x", "y" }, cpu);
    EXPECT_EQ (withSerial, platform::DeviceIdentity::fromFacts ("ABC123\n", {}, cpu));
    // Worked value: the serial "ABC123\n", then CPU family "6", model "85", model name "Some CPU"
    // and vendor "GenuineIntel" are joined into one string, whose 64-bit hash is written as an
    // unsigned decimal.
    EXPECT_EQ (withSerial, juce::String ((juce::uint64) juce::String ("ABC123\n685Some CPUGenuineIntel").hashCode64()));
    // With neither a serial nor CPU text, the four firmware facts are joined in order ("drvn") and
    // hashed the same way.
    EXPECT_EQ (platform::DeviceIdentity::fromFacts ({}, { "d", "r", "v", "n" }, {}),
               juce::String ((juce::uint64) juce::String ("drvn").hashCode64()));
}

TEST (DeviceIdentity, DependsNeitherOnPathNorOnTheLanguage)
{
    const auto expected = juce::SystemStats::getUniqueDeviceID();

    // An lscpu of the user's first on PATH, and a language whose labels lscpu would translate.
    const auto folder = testutils::makeUniqueTemporaryFolder ("tvx-path");
    const auto fake = folder.getChildFile ("lscpu");
    ASSERT_TRUE (fake.replaceWithText ("#!/bin/sh\necho 'Vendor ID: Somebody Else'\necho 'Model name: Not This'\n"));
    ASSERT_TRUE (fake.setExecutePermission (true));

    const auto previous = [] (const char* name) { return juce::SystemStats::getEnvironmentVariable (name, {}); };
    // An empty previous value is treated as unset when restoring, so an LC_ALL that was set but
    // empty ends up unset.
    const auto path = previous ("PATH"), language = previous ("LC_ALL");
    ::setenv ("PATH", (folder.getFullPathName() + ":" + path).toRawUTF8(), 1);
    ::setenv ("LC_ALL", "de_DE.UTF-8", 1);

    // The environment is restored before the expectation runs, so a failing check cannot leave the
    // changed PATH for later tests.
    const auto found = platform::DeviceIdentity::workOut();

    ::setenv ("PATH", path.toRawUTF8(), 1);
    language.isEmpty() ? ::unsetenv ("LC_ALL") : ::setenv ("LC_ALL", language.toRawUTF8(), 1);
    (void) folder.deleteRecursively();

    EXPECT_EQ (found, expected);
}

// A program that writes much to both streams ends, and both are read whole: one full pipe never
// holds the other up. Without asking, standard error is dropped.
TEST (ProgramRun, ReadsTheOutputAndKeepsStandardErrorWhenAsked)
{
    // Writes 300000 'e' bytes to standard error, then 200000 'o' bytes to standard output, then
    // "done\n" to standard error, and exits with 3; each stream exceeds a pipe's buffer, so
    // reading one stream to its end before the other would stall both processes.
    const juce::StringArray command {
        "/bin/sh", "-c",
        "head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 200000 /dev/zero | tr '\\0' o; "
        "echo done >&2; exit 3"
    };
    using P = platform::ProgramRun;

    const auto kept = P::run (command, nullptr, P::StandardError::keep);
    ASSERT_TRUE (kept.started);
    EXPECT_EQ (kept.exitCode, 3);
    EXPECT_EQ (kept.output, juce::String::repeatedString ("o", 200000));
    EXPECT_EQ (kept.errors, juce::String::repeatedString ("e", 300000) + "done\n");

    // With the default arguments standard error is dropped, yet the output is still read whole and
    // the exit code still reported.
    const auto dropped = P::run (command);
    EXPECT_EQ (dropped.exitCode, 3);
    EXPECT_EQ (dropped.output.length(), 200000);
    EXPECT_TRUE (dropped.errors.isEmpty());

    // A program that cannot be executed reports started as false, which tells that case apart from
    // a program that ran and failed.
    EXPECT_FALSE (P::run ({ "/nonexistent/program" }, nullptr, P::StandardError::keep).started);
}
