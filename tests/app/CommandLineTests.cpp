/*
 * Tests the application's command-line mode by running the built executable as a child process
 * without a display, against a simulator serving the demo catalogue and two signed packages built
 * during set-up, with installs landing in a temporary system root. The fixture builds the signing
 * set once for all test processes, puts its trust file beside the executable, packs and signs the
 * two payloads, then starts the service; each run appends `--url` and `--site` pointing at it. One
 * test only parses arguments in-process. The others check exit codes, standard output and standard
 * error; the sign-in made by one run is still in effect in later runs from the same home.
 */
#include "TestUtils.h"
#include "app/CommandLineHelp.h"
#include "app/CommandLineOptions.h"
#include "devservice/DevService.h"
#include "install/HelperSystemRoot.h"

namespace
{
// Also fixes where the trust file must go: `buildCertificates` copies it as this file's sibling.
const juce::File appExecutable (TARVEX_BINARY_DIR "/bin/tarvex-software-manager");

// `exitCode` stays -1 when the process could not be started or did not finish within two minutes,
// so a hang shows up as a wrong exit code rather than a passing check.
struct Outcome
{
    int exitCode = -1;
    juce::String out, err;
};

/** Runs the real executable without a display, with `input` as its standard input (closed when
    empty), and keeps what it wrote to each stream.
*/
Outcome runWithoutDisplay (const juce::File& folder, const juce::StringArray& arguments, const juce::String& input = {},
                           bool intoClosedPipe = false)
{
    // Both files sit in the given folder and are overwritten on each run. An empty `input` leaves
    // an empty file, so the program meets end of input at once; the sign-in case expects it to
    // report a closed standard input.
    const auto in = folder.getChildFile ("stdin.txt"), err = folder.getChildFile ("stderr.txt");
    (void) in.replaceWithText (input);

    // In this branch standard input comes from /dev/null and `input` is ignored, so `out` stays
    // empty and only `err` and the exit code are kept. The Python script receives the error file
    // as `sys.argv[1]`, and the executable plus its arguments as `sys.argv[2:]`. It exits with the
    // child's return code.
    if (intoClosedPipe)
    {
        // The standard output is a pipe whose reading end is closed before the program starts.
        juce::StringArray command { "python3", "-c",
                                    "import os, subprocess, sys\n"
                                    "r, w = os.pipe()\n"
                                    "os.close(r)\n"
                                    "sys.exit(subprocess.call(['env', '-u', 'DISPLAY'] + sys.argv[2:], "
                                    "stdin=subprocess.DEVNULL, stdout=w, stderr=open(sys.argv[1], 'w')))",
                                    err.getFullPathName(), appExecutable.getFullPathName() };
        // The test's arguments follow the executable, so they end up in the `sys.argv[2:]` tail
        // that is handed to `env`.
        command.addArray (arguments);
        Outcome outcome;
        juce::ChildProcess process;

        // No stream is requested from `ChildProcess`: the program's standard output is the dead
        // pipe, not one this process reads.
        if (process.start (command, 0) && process.waitForProcessToFinish (120000))
            outcome.exitCode = (int) process.getExitCode();

        outcome.err = err.loadFileAsString();
        return outcome;
    }
    // `"sh"` becomes `$0`, and the two files become `$1` and `$2`. After `shift 2`, `"$@"` holds
    // the executable and the test's arguments. `exec` replaces the shell, so the exit code is the
    // program's own. Standard error goes to a file, while standard output stays on the pipe read
    // below, which keeps the two streams apart.
    juce::StringArray command { "/bin/sh",
                                "-c",
                                "in=$1; err=$2; shift 2; exec env -u DISPLAY \"$@\" <\"$in\" 2>\"$err\"",
                                "sh",
                                in.getFullPathName(),
                                err.getFullPathName(),
                                appExecutable.getFullPathName() };
    command.addArray (arguments);

    Outcome outcome;
    juce::ChildProcess process;

    if (!process.start (command, juce::ChildProcess::wantStdOut))
        return outcome;

    // Output is read to its end before waiting, so a long listing cannot fill the pipe and stall
    // the child short of exiting.
    outcome.out = process.readAllProcessOutput();

    if (process.waitForProcessToFinish (120000))
        outcome.exitCode = (int) process.getExitCode();

    // Read only after the process has ended, so the file holds everything that was written to
    // standard error.
    outcome.err = err.loadFileAsString();
    return outcome;
}

/** The development signing set of the build folder (the demo's), and its trust file beside the
    application, where the application installs its helper from.
*/
juce::File buildCertificates()
{
    // A fixed folder in the build tree, shared by every test and every test process; it is made
    // only when it lacks `installer.pem`.
    const juce::File certs (TARVEX_BINARY_DIR "/dev-certs");

    if (!certs.getChildFile ("installer.pem").existsAsFile())
    {
        // Made aside and moved into place: test processes run side by side.
        const auto made = testutils::makeUniqueTemporaryFolder ("tarvex-dev-certs");
        // The script writes into a unique temporary folder, so two processes making the set at the
        // same moment do not write into each other's files.
        juce::ChildProcess make;
        make.start (juce::StringArray { TARVEX_SOURCE_DIR "/scripts/make-dev-certs", made.getFullPathName() });
        (void) make.readAllProcessOutput();

        // When the move does not succeed, this process's copy is deleted and whatever the certs
        // folder then holds is used.
        if (!made.moveFileTo (certs))
            (void) made.deleteRecursively();
    }

    const auto trust = certs.getChildFile ("installer-trust.pem");
    const auto besideApp = appExecutable.getSiblingFile ("installer-trust.pem");

    // The trust file is compared by content and replaced only when it differs. It is written to an
    // unused sibling name first and then moved over, so a process running beside this one never
    // reads a half-written file.
    if (besideApp.loadFileAsString() != trust.loadFileAsString())
    {
        const auto temporary = besideApp.getNonexistentSibling();
        (void) trust.copyFileTo (temporary);
        (void) temporary.moveFileTo (besideApp);
    }

    // Callers rely on it holding `installer.pem`, `installer.key`, `chain.pem` and
    // `installer-trust.pem`.
    return certs;
}

/** A bundle's Info.plist saying `version`. */
juce::String infoPlist (const juce::String& version)
{
    // Only the short version string is given. For example, `infoPlist ("1.5.0")` placed on disk
    // makes `--list --json` report Tessel Drums as installed 1.5.0.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleShortVersionString</key><string>" +
           version + "</string></dict></plist>\n";
}

/** The simulator with the demo catalogue, serving signed packages of two products built for the
    test; a temporary home and system root where the application installs its helper.
*/
struct CommandLine : testing::Test
{
    // The certificates come first because `makePackage` signs with them. The service starts only
    // after both packages sit in `system.packages`.
    void SetUp() override
    {
        const auto certs = buildCertificates();
        (void) system.packages.createDirectory();

        // Each tuple gives the package file name, the bundle folder and its version. The bundle is
        // placed under `usr/local/lib/vst3` in the payload, so an install ends where `installed`
        // looks.
        for (auto& [file, bundle, version] : { std::tuple { "OndineSynth-2.3.0.pkg", "Ondine.vst3", "2.3.0" },
                                               std::tuple { "TesselDrums-1.6.0.pkg", "Tessel Drums.vst3", "1.6.0" } })
            makePackage (certs, file, juce::String ("usr/local/lib/vst3/") + bundle, version);

        std::string error;
        // A fatal failure here ends the test before any run, and `error` says why the service did
        // not start.
        ASSERT_TRUE (service.start (error)) << error;
        service.setDisplayMessage ({});
    }

    void TearDown() override { service.stop(); }

    void makePackage (const juce::File& certs, const juce::String& file, const juce::String& bundle,
                      const juce::String& version)
    {
        // Each package gets its own payload folder, named after the package file, so the two roots
        // do not mix.
        const auto payload = system.home.folder.getChildFile ("payload-" + file);
        (void) payload.getChildFile (bundle + "/Contents/Info.plist").create();
        (void) payload.getChildFile (bundle + "/Contents/Info.plist").replaceWithText (infoPlist (version));

        // Above the size below which a download is inspected for an error page.
        juce::MemoryBlock padding (128 * 1024);
        juce::Random().fillBitsRandomly (padding.getData(), padding.getSize());
        (void) payload.getChildFile (bundle + "/Contents/Resources/payload.bin").create();
        (void) payload.getChildFile (bundle + "/Contents/Resources/payload.bin")
            .replaceWithData (padding.getData(), padding.getSize());
        // Builds and signs the package straight into the folder the service serves. The tool's
        // output is drained before waiting for it.
        juce::ChildProcess build;
        build.start (juce::StringArray { installtest::builtTool ("tarvex-pkgbuild").getFullPathName(), "--root",
                                         payload.getFullPathName(), "--cert",
                                         certs.getChildFile ("installer.pem").getFullPathName(), "--key",
                                         certs.getChildFile ("installer.key").getFullPathName(), "--chain",
                                         certs.getChildFile ("chain.pem").getFullPathName(), "--out",
                                         system.packages.getChildFile (file).getFullPathName() });
        (void) build.readAllProcessOutput();
        // As a googletest assertion inside a helper, this returns only from `makePackage`. `SetUp`
        // goes on, but the test is already marked failed.
        ASSERT_TRUE (build.waitForProcessToFinish (60000) && build.getExitCode() == 0);
    }

    // `arguments` is taken by value so the service's address and origin can be appended after the
    // test's own options.
    Outcome run (juce::StringArray arguments, const juce::String& input = {}, bool intoClosedPipe = false)
    {
        arguments.add ("--url=" + juce::String (service.getBaseUrl()));
        arguments.add ("--site=" + juce::String (service.getOrigin()));
        return runWithoutDisplay (system.home.folder, arguments, input, intoClosedPipe);
    }

    // The password travels on standard input with its newline. The sign-in made by this run is
    // still in effect for later `run` calls from the same home.
    void signIn()
    {
        const auto signedIn = run ({ "--sign-in", "demo@tarvex.test" }, "tarvex-demo\n");
        ASSERT_EQ (signedIn.exitCode, 0) << signedIn.err;
        EXPECT_EQ (signedIn.out, "Signed in as demo@tarvex.test.\n");
    }

    /** The products as --list --json gives them, by id. */
    std::map<juce::String, juce::var> listed()
    {
        // When the output is not a JSON array, the map stays empty, and lookups by id then give
        // void values that fail the checks.
        const auto outcome = run ({ "--list", "--json" });
        EXPECT_EQ (outcome.exitCode, 0) << outcome.err;
        std::map<juce::String, juce::var> byId;

        const auto parsed = juce::JSON::parse (outcome.out);

        if (auto* array = parsed.getArray())
            for (auto& product : *array)
                byId[product["id"].toString()] = product;

        return byId;
    }

    // The path inside the temporary system root that the packages' bundles install to.
    juce::File installed (const juce::String& bundle) const
    {
        return system.root.getChildFile ("usr/local/lib/vst3/" + bundle + "/Contents/Info.plist");
    }

    // Declared before `service`: members are built in order, and the service's settings read
    // `system.packages`.
    installtest::HelperSystemRoot system;
    devservice::DevService service {
        { TARVEX_SOURCE_DIR "/devservice/demo-data", system.packages.getFullPathName().toStdString(), {}, 0 }
    };
};
} // namespace

// Parses in-process, without starting anything. Every case counts as a command-line request, even
// one that fails to parse.
TEST (CommandLineOptions, UsageErrorsEndBeforeAnythingStartsAndEveryOptionIsInTheHelp)
{
    struct Case
    {
        juce::StringArray arguments;
        juce::String error; // empty: runs
    };

    const Case cases[] = {
        { { "--list" }, {} },
        { { "--list", "--json", "--url=http://127.0.0.1:9/" }, {} },
        { { "--install", "tvx-ondine", "tvx-tessel", "--accept-licence" }, {} },
        { { "--update-all", "--accept-licence" }, {} },
        { { "--sign-in", "someone@example.com" }, {} },
        { { "--list", "--frobnicate" }, "unknown option '--frobnicate'" },
        { { "--install" }, "--install needs at least one product id" },
        { { "--uninstall", "--list" }, "--uninstall needs at least one product id" },
        { { "--install", "../etc/passwd" }, "is not a product id" },
        { { "--list", "--sign-out" }, "only one of" },
        { { "--json" }, "go with an action" },
        { { "--install", "tvx-ondine", "--json" }, "--json goes with --list" },
        { { "--list", "--accept-licence" }, "--accept-licence goes with --install or --update-all" },
        { { "--sign-in" }, "--sign-in needs the account's e-mail address" },
    };

    // An expected error is matched as a substring, so only the key part of each message is fixed.
    for (auto& c : cases)
    {
        const auto options = CommandLineOptions::parse (c.arguments);
        EXPECT_TRUE (CommandLineOptions::isRequested (c.arguments)) << c.arguments.joinIntoString (" ");

        if (c.error.isEmpty())
            EXPECT_EQ (options.error, juce::String()) << c.arguments.joinIntoString (" ");
        else
            EXPECT_TRUE (options.error.contains (c.error)) << c.arguments.joinIntoString (" ") << ": " << options.error;
    }

    // A first argument in the application's URL scheme is not a command-line request, even with
    // `--url` after it.
    EXPECT_FALSE (CommandLineOptions::isRequested ({ "tarvexsoftwaremanager://complete", "--url=http://x/" }));

    const auto help = CommandLineHelp::helpText();

    // Options that take a value are looked for with their `=`.
    for (auto* option : { "--list", "--json", "--install", "--uninstall", "--update-all", "--accept-licence",
                          "--sign-in", "--sign-out", "--installed-changed",
                          "--url=", "--site=", "--save-support-bundle=", "--no-browser-login", "--help", "--version" })
        EXPECT_TRUE (help.contains (option)) << option;
}

TEST_F (CommandLine, BadInputAndMissingSessionEndWithTheirExitCodesAndAReason)
{
    struct Case
    {
        juce::StringArray arguments;
        juce::String input;
        int exitCode;
        juce::String error;
    };

    // Usage errors and a closed standard input end with 2; a missing session or a rejected
    // password ends with 3; signing out with no session still ends with 0.
    const Case cases[] = {
        { { "--list", "--frobnicate" }, {}, 2, "unknown option '--frobnicate'. See --help." },
        { { "--install" }, {}, 2, "--install needs at least one product id" },
        { { "--list" }, {}, 3, "Not signed in: sign in first with" },
        { { "--update-all" }, {}, 3, "Not signed in" },
        { { "--sign-in", "demo@tarvex.test" }, {}, 2, "standard input, which was closed" },
        { { "--sign-in", "demo@tarvex.test" }, "wrong\n", 3, "Not signed in: invalid e-mail address or password" },
        { { "--sign-out" }, {}, 0, {} },
    };

    for (auto& c : cases)
    {
        const auto outcome = run (c.arguments, c.input);
        EXPECT_EQ (outcome.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << outcome.err;
        EXPECT_TRUE (outcome.err.contains (c.error)) << c.arguments.joinIntoString (" ") << "\n" << outcome.err;
    }

    // A plain start still wants a display, and says so.
    const auto plain = runWithoutDisplay (system.home.folder, {});
    // With no arguments the program is not in command-line mode and tries to open its window,
    // which fails with exit code 1.
    EXPECT_EQ (plain.exitCode, 1);
    EXPECT_TRUE (plain.err.contains ("no display could be opened")) << plain.err;
}

TEST_F (CommandLine, ListsInstallsOnlyWithTheLicenceUpdatesAndSignsOut)
{
    signIn();

    // An older Tessel Drums is on the disk: the update to find.
    (void) installed ("Tessel Drums.vst3").create();
    (void) installed ("Tessel Drums.vst3").replaceWithText (infoPlist ("1.5.0"));

    // Without `--json` the output is a table whose first line begins with the `ID` heading.
    const auto table = run ({ "--list" });
    ASSERT_EQ (table.exitCode, 0) << table.err;
    EXPECT_TRUE (table.out.startsWith ("ID ")) << table.out;
    EXPECT_TRUE (table.out.contains ("tvx-ondine")) << table.out;
    EXPECT_TRUE (table.out.contains ("Ondine Synth")) << table.out;

    auto products = listed();
    ASSERT_EQ (products.count ("tvx-ondine"), 1u);
    EXPECT_EQ (products["tvx-ondine"]["name"].toString(), "Ondine Synth");
    EXPECT_EQ (products["tvx-ondine"]["section"].toString(), "Instruments");
    EXPECT_TRUE ((bool) products["tvx-ondine"]["owned"]);
    // A product that is not on the disk has no `installed` value, not an empty string.
    EXPECT_TRUE (products["tvx-ondine"]["installed"].isVoid());
    EXPECT_EQ (products["tvx-ondine"]["latest"].toString(), "2.3.0");
    EXPECT_EQ (products["tvx-ondine"]["state"].toString(), "not installed");
    EXPECT_EQ (products["tvx-tessel"]["installed"].toString(), "1.5.0");
    EXPECT_EQ (products["tvx-tessel"]["state"].toString(), "update available");

    // Output into a pipe nobody reads: said on the standard error, and the run fails.
    const auto closedPipe = run ({ "--list" }, {}, true);
    // Output is written to a pipe whose reading end is already closed, so the failure is reported
    // on standard error.
    EXPECT_EQ (closedPipe.exitCode, 1);
    EXPECT_TRUE (closedPipe.err.contains ("the output was closed before everything was written")) << closedPipe.err;

    // An unknown id changes nothing.
    const auto unknown = run ({ "--install", "tvx-ondine", "tvx-nothing" });
    // One unknown id among known ones rejects the whole command with a usage code before anything
    // is installed.
    EXPECT_EQ (unknown.exitCode, 2);
    EXPECT_TRUE (unknown.err.contains ("Unknown product id tvx-nothing: nothing was changed")) << unknown.err;

    // The licence is not accepted yet: nothing is installed, and the message says where to read it.
    const auto refused = run ({ "--install", "tvx-ondine" });
    // A refused licence is a failed run (1), not a usage error, and the message points at the
    // site's origin and the accepting option.
    EXPECT_EQ (refused.exitCode, 1) << refused.err;
    EXPECT_TRUE (refused.out.contains ("Ondine Synth: not installed: the End User License Agreement (version "))
        << refused.out;
    EXPECT_TRUE (refused.out.contains (juce::String (service.getOrigin()))) << refused.out;
    EXPECT_TRUE (refused.out.contains ("--accept-licence")) << refused.out;
    EXPECT_FALSE (installed ("Ondine.vst3").exists());

    const auto accepted = run ({ "--install", "tvx-ondine", "--accept-licence" });
    ASSERT_EQ (accepted.exitCode, 0) << accepted.out << accepted.err;
    EXPECT_TRUE (accepted.out.contains ("Accepted the End User License Agreement, version ")) << accepted.out;
    EXPECT_TRUE (accepted.out.contains ("Ondine Synth: downloading\n")) << accepted.out;
    EXPECT_TRUE (accepted.out.contains ("Ondine Synth: installed 2.3.0\n")) << accepted.out;
    EXPECT_TRUE (accepted.out.endsWith ("1 installed.\n")) << accepted.out;
    EXPECT_TRUE (installed ("Ondine.vst3").loadFileAsString().contains ("2.3.0"));
    // The acceptance is stored in the settings file under the helper root's user home, which is
    // why later runs need no `--accept-licence`.
    EXPECT_TRUE (juce::File (system.root.getFullPathName() + installtest::HelperSystemRoot::userHome() +
                             "/.config/Tarvex/SoftwareManager.settings")
                     .loadFileAsString()
                     .contains ("accepted_eula_version"));

    // Accepted once, it stays accepted; the update goes through the same road.
    const auto updated = run ({ "--update-all" });
    // Ondine is already current from the install above, so only Tessel Drums appears in the
    // output.
    ASSERT_EQ (updated.exitCode, 0) << updated.out << updated.err;
    EXPECT_TRUE (updated.out.contains ("Tessel Drums: installed 1.6.0\n")) << updated.out;
    EXPECT_FALSE (updated.out.contains ("Ondine")) << updated.out;

    products = listed();
    EXPECT_EQ (products["tvx-ondine"]["state"].toString(), "installed");
    EXPECT_EQ (products["tvx-tessel"]["installed"].toString(), "1.6.0");

    const auto nothingToDo = run ({ "--update-all" });
    EXPECT_EQ (nothingToDo.exitCode, 0);
    EXPECT_EQ (nothingToDo.out, "Everything is up to date.\n");

    // Uninstalling removes what the helper's receipt holds; the product is named in how it ended,
    // and a second uninstall finds nothing to remove.
    const auto uninstall = run ({ "--uninstall", "tvx-ondine" });
    EXPECT_TRUE (uninstall.out.contains ("Ondine Synth: uninstalling\n")) << uninstall.out;
    EXPECT_EQ (uninstall.exitCode, 0) << uninstall.out;
    EXPECT_TRUE (uninstall.out.contains ("Ondine Synth: uninstalled\n")) << uninstall.out;
    EXPECT_FALSE (installed ("Ondine.vst3").exists());
    const auto again = run ({ "--uninstall", "tvx-ondine" });
    // Once the receipt's files are gone, a second uninstall ends with 1 and a "failed" line, not
    // as a silent success.
    EXPECT_EQ (again.exitCode, 1) << again.out;
    EXPECT_TRUE (again.out.contains ("Ondine Synth: failed: ")) << again.out;

    // Signing out names the account; a `--list` afterwards ends with 3 again.
    const auto signedOut = run ({ "--sign-out" });
    EXPECT_EQ (signedOut.exitCode, 0);
    EXPECT_EQ (signedOut.out, "Signed out demo@tarvex.test.\n");
    EXPECT_EQ (run ({ "--list" }).exitCode, 3);
}

TEST_F (CommandLine, WithoutAHelperNothingIsInstalledAndTheRunSaysWhatToDo)
{
    signIn();

    // The helper cannot be installed: its folder's place is taken by a file.
    (void) system.root.getChildFile ("usr/local/libexec").create();

    // Exit code 4 marks a missing helper, distinct from the codes for usage, sign-in and failed
    // installs.
    const auto outcome = run ({ "--install", "tvx-ondine", "--accept-licence" });
    EXPECT_EQ (outcome.exitCode, 4) << outcome.out << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("The install helper is not available")) << outcome.err;
    EXPECT_TRUE (outcome.err.contains ("Open Tarvex Software Manager's window once")) << outcome.err;
    EXPECT_FALSE (installed ("Ondine.vst3").exists());
}

TEST_F (CommandLine, RunsBesideAnOpenWindowWhichReadsTheDiskAgainAfterAnInstall)
{
    // This is the only test that needs the real display, since it opens the window.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display for the window (the tests run under Xvfb)";

    signIn();
    const auto log = system.home.folder.getChildFile (".cache/Tarvex Software Manager/Tarvex Software Manager.log");

    juce::ChildProcess window;
    // No streams are requested, and `DISPLAY` is kept, so this process opens the window. The
    // command-line runs below still go through `runWithoutDisplay`.
    ASSERT_TRUE (window.start (juce::StringArray { appExecutable.getFullPathName(),
                                                   "--url=" + juce::String (service.getBaseUrl()),
                                                   "--site=" + juce::String (service.getOrigin()) },
                               0));
    // Reads the whole log again on each call, so the log lines can be polled while the window
    // keeps writing.
    const auto logHas = [&log] (const juce::String& text) { return log.loadFileAsString().contains (text); };
    // Waits until the window has connected and built its rows, so that the install below changes
    // products it has already read.
    ASSERT_TRUE (
        testutils::pumpUntil ([&] { return logHas ("Connected to service") && logHas ("Creating rows"); }, 60000))
        << log.loadFileAsString();

    const auto outcome = run ({ "--install", "tvx-ondine", "--accept-licence" });
    EXPECT_EQ (outcome.exitCode, 0) << outcome.out << outcome.err;
    EXPECT_TRUE (installed ("Ondine.vst3").existsAsFile());
    // The window notices the change made by the other process on its own, with up to 90 seconds
    // allowed.
    EXPECT_TRUE (testutils::pumpUntil (
        [&] { return logHas ("Installed products changed outside the window: reading them again"); }, 90000));
    // The window must still be running after the install; it is killed only after that check.
    EXPECT_TRUE (window.isRunning());
    (void) window.kill();
}
