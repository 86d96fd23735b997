/*
 * Installs the privileged helper and its two package tools into a root-owned folder, writes its
 * systemd service and socket job files and starts it. This happens either directly, when the
 * process is root or works inside a system root, or as root through pkexec, which runs a fixed
 * shell script (or a program shipped by the package) that takes every value as an argument. Before
 * anything is copied, each source file and every folder above it must be changeable only by root
 * or the invoking user. The old helper is stopped first, through systemctl or by signalling the
 * process that serves its socket. The blessing then waits until the socket answers, and reports an
 * Outcome holding the install result, a note on the removal and pkexec's authorisation status.
 */
#include "platform/HelperBlessing.h"

#include "platform/Paths.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <vector>

#include <climits>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{
namespace
{
    const char* const pkgutilName = "tarvex-pkgutil";
    const char* const installerName = "tarvex-installer";

    // A system root other than / means the jobs and files live inside a folder; several steps then
    // skip what only a running system can do.
    bool insideSystemRoot()
    {
        return Paths::systemRoot() != juce::File ("/");
    }

    // systemd counts as in use only when its runtime folder exists; otherwise the helper is
    // started as a detached daemon and stopped with a signal.
    bool usesSystemd (const HelperBlessing::Options& options)
    {
        return options.systemdRuntimeFolder.isDirectory();
    }

    /** systemctl for the system the jobs belong to: inside a system root it works on the files there. */
    juce::StringArray systemctl (const HelperBlessing::Options& options, const juce::StringArray& arguments)
    {
        juce::StringArray command { options.systemctl.getFullPathName() };

        // With --root systemctl edits the unit files under that folder instead of talking to a
        // running manager.
        if (insideSystemRoot())
            command.add ("--root=" + Paths::systemRoot().getFullPathName());

        command.addArray (arguments);
        return command;
    }

    juce::Array<juce::File> installFolders()
    {
        return Paths::installFolders();
    }

    /** A folder on the way to a source: root's or the invoking user's, and only they may change it. */
    bool isSafeFolder (const struct stat& info)
    {
        const bool trustedOwner = info.st_uid == 0 || info.st_uid == ::getuid();
        // Group or other write permission makes a folder unsafe, unless it belongs to root and has
        // the sticky bit.
        const bool othersMayWrite = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;

        // A sticky folder of root's (/tmp) lets no one else rename or remove what is ours in it.
        return trustedOwner && (!othersMayWrite || (info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0));
    }

    /** A connected socket to `socketFile`, or -1. */
    int connectTo (const juce::File& socketFile)
    {
        const auto path = socketFile.getFullPathName().toStdString();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        // sun_path must hold the path and its terminating zero; a longer path cannot be connected
        // to and counts as no answer.
        if (path.size() >= sizeof (address.sun_path))
            return -1;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        // A failed socket() leaves fd at -1, which is returned as it is.
        if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            (void) ::close (fd);
            return -1;
        }

        return fd;
    }

    // Resolves links in the parent folder only, keeping the file's own name, so the result can be
    // compared with the link target read from /proc; when the folder cannot be resolved the path
    // is returned unchanged.
    juce::String resolved (const juce::File& file)
    {
        char buffer[PATH_MAX];

        if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), buffer) == nullptr)
            return file.getFullPathName();

        return juce::File (juce::CharPointer_UTF8 (buffer)).getChildFile (file.getFileName()).getFullPathName();
    }

    /** Runs `arguments` and waits; the exit code, with the program's output in `output`. */
    int run (const juce::StringArray& arguments, juce::String& output)
    {
        juce::ChildProcess process;

        // Standard error is read together with standard output, so a failing program's message
        // lands in `output`.
        if (!process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            output = "cannot run " + arguments[0];
            return -1;
        }

        // All output is read before waiting, so a program that fills its pipe cannot stall the
        // wait.
        output = process.readAllProcessOutput().trim();
        process.waitForProcessToFinish (-1);
        return (int) process.getExitCode();
    }

    /** Starts `arguments` as a daemon: in its own session, not our child, stdio on /dev/null,
        no inherited descriptors and an empty environment.
    */
    bool startDetached (const juce::StringArray& arguments)
    {
        // Everything the child needs is prepared before fork: after it only async-signal-safe calls.
        std::vector<std::string> strings;

        for (auto& a : arguments)
            strings.push_back (a.toStdString());

        std::vector<char*> argv;

        for (auto& s : strings)
            argv.push_back (s.data());

        argv.push_back (nullptr);
        char* environment[] = { nullptr };

        // Double fork: the first child starts a new session, forks again and exits at once, so the
        // grandchild is no child of this process and, not leading its session, gets no controlling
        // terminal.
        const pid_t child = ::fork();

        if (child < 0)
            return false;

        if (child == 0)
        {
            (void) ::setsid();

            // Only the grandchild goes on past this line; the first child ends here.
            if (::fork() != 0)
                ::_exit (0);

            // When /dev/null cannot be opened, the inherited standard descriptors stay as they
            // are.
            const int null = ::open ("/dev/null", O_RDWR);

            if (null >= 0)
            {
                (void) ::dup2 (null, 0);
                (void) ::dup2 (null, 1);
                (void) ::dup2 (null, 2);
            }

            (void) ::syscall (SYS_close_range, 3U, ~0U, 0U);
            ::execve (argv[0], argv.data(), environment);
            ::_exit (127);
        }

        // Only the first child is reaped, and it exits right after its fork, so the wait is short;
        // true means the forks worked, not that the daemon runs, which waitForService checks
        // later.
        int status = 0;

        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }

        return true;
    }

    // Polls `condition` every 20 ms until it holds or `timeoutMs` has passed, then checks once
    // more, so a condition that came true during the last sleep still counts.
    bool waitUntil (const std::function<bool()>& condition, int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (!condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return condition();

            juce::Thread::sleep (20);
        }

        return true;
    }

    // Inside a system root the helper is given "--root" and that folder after its path; the same
    // arguments go into ExecStart.
    juce::StringArray helperCommandLine (const juce::File& helper)
    {
        juce::StringArray arguments { helper.getFullPathName() };

        if (insideSystemRoot())
            arguments.addArray ({ "--root", Paths::systemRoot().getFullPathName() });

        return arguments;
    }

    /** Writes a new file beside `target` with `write`, gives it `mode` (and to root when we are
        root) and renames it over `target`, so a running copy of an old program is never written to.
    */
    juce::Result replaceFile (const juce::File& target, mode_t mode,
                              const std::function<bool (const juce::File&)>& write)
    {
        // The temporary is a hidden sibling in the same folder, so the rename stays on one file
        // system and swaps the target in one step; a leftover from an earlier attempt is deleted
        // first.
        const auto folder = target.getParentDirectory();

        if (!folder.createDirectory())
            return juce::Result::fail ("cannot create " + folder.getFullPathName());

        const auto temporary = folder.getChildFile ("." + target.getFileName() + ".new");
        (void) temporary.deleteFile();
        const auto path = temporary.getFullPathName().toRawUTF8();

        // Mode and owner are set before the rename, so the target never exists with the wrong
        // ones; on any failure the temporary is removed and the target keeps its old content.
        if (!write (temporary) || ::chmod (path, mode) != 0 || (::geteuid() == 0 && ::chown (path, 0, 0) != 0) ||
            ::rename (path, target.getFullPathName().toRawUTF8()) != 0)
        {
            const auto error = juce::String (std::strerror (errno));
            (void) temporary.deleteFile();
            return juce::Result::fail ("cannot install " + target.getFullPathName() + ": " + error);
        }

        return juce::Result::ok();
    }

    /** Copies `source` to `target`, reading from one descriptor opened without following a link,
        on which the source is checked first: a regular file that only root or this user can change.
    */
    juce::Result installFile (const juce::File& source, const juce::File& target, mode_t mode)
    {
        const auto path = source.getFullPathName();
        // Checking with fstat on the same descriptor that is then read means the file checked is
        // the file copied, even if the path is swapped meanwhile; O_NOFOLLOW refuses a symbolic
        // link as the last part of the path.
        const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        struct stat info
        {
        };

        if (fd < 0 || ::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode) ||
            (info.st_uid != 0 && info.st_uid != ::getuid()) || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        {
            if (fd >= 0)
                (void) ::close (fd);

            return juce::Result::fail ("cannot install " + target.getFullPathName() + ": " + path +
                                       " is missing or may be changed by others");
        }

        const auto result = replaceFile (target, mode,
                                         [fd] (const juce::File& file)
                                         {
                                             juce::FileOutputStream out (file);

                                             if (!out.openedOk())
                                                 return false;

                                             char block[65536];

                                             for (;;)
                                             {
                                                 // An interrupted read is retried; any other read
                                                 // error or a failed write makes the copy fail, and
                                                 // replaceFile then deletes the temporary.
                                                 const auto got = ::read (fd, block, sizeof (block));

                                                 if (got < 0 && errno == EINTR)
                                                     continue;

                                                 if (got < 0)
                                                     return false;

                                                 if (got == 0)
                                                     break;

                                                 if (!out.write (block, (size_t) got))
                                                     return false;
                                             }

                                             // Flushing before the status check catches a write
                                             // error of the last buffered block too.
                                             out.flush();
                                             return out.getStatus().wasOk();
                                         });
        (void) ::close (fd);
        return result;
    }

    // Job files are readable by everyone (0644) and written with "\n" line ends.
    juce::Result writeJobFile (const juce::File& target, const juce::String& text)
    {
        return replaceFile (
            target, 0644, [&text] (const juce::File& file) { return file.replaceWithText (text, false, false, "\n"); });
    }

    /** Stops the old job; a note when that did not work (the blessing goes on regardless). */
    juce::String removeOldJob (const juce::String& label, const HelperBlessing::Options& options)
    {
        // With systemd there is nothing to stop when neither job file exists yet, as on a first
        // install.
        if (usesSystemd (options))
        {
            juce::String output;
            juce::StringArray notes;

            if (!Paths::helperSocketJobFile().existsAsFile() && !Paths::helperJobFile().existsAsFile())
                return {};

            // Inside a system root only the socket's enablement is undone, since --now and stop
            // need a running manager; failures are kept as notes and the blessing goes on.
            if (run (systemctl (options, insideSystemRoot()
                                             ? juce::StringArray { "disable", label + ".socket" }
                                             : juce::StringArray { "disable", "--now", label + ".socket" }),
                     output) != 0)
                notes.add (output);

            // The service may run without its socket being enabled, so it is stopped on its own as
            // well.
            if (!insideSystemRoot() && run (systemctl (options, { "stop", label + ".service" }), output) != 0)
                notes.add (output);

            return notes.joinIntoString ("; ");
        }

        const auto socket = Paths::helperSocket();
        // Without systemd the old helper is found through whoever serves its socket, and only when
        // that process runs the installed helper's executable.
        const auto pid = HelperBlessing::runningHelperProcess (socket, Paths::installedHelper());

        // Something answers on the socket but is not the installed helper: it is left running and
        // only reported.
        if (pid <= 0)
            return HelperBlessing::serviceAnswers (socket) ? "the helper's socket is served by another program"
                                                           : juce::String();

        if (::kill (pid, SIGTERM) != 0)
            return "cannot stop the running helper (pid " + juce::String (pid) +
                   "): " + juce::String (std::strerror (errno));

        // Up to five seconds for the helper to end; a zombie counts as ended.
        if (!waitUntil ([pid] { return !HelperBlessing::isProcessRunning (pid); }, 5000))
            return "the running helper (pid " + juce::String (pid) + ") did not stop";

        return {};
    }

    juce::Result startService (const juce::String& label, const HelperBlessing::Options& options)
    {
        if (usesSystemd (options))
        {
            // Inside a system root the socket is only enabled and nothing starts; otherwise
            // daemon-reload first makes systemd read the job files just rewritten, and enable
            // --now both enables and starts the socket.
            juce::String output;

            // systemd starts the service itself when the first client connects to the socket.
            if (insideSystemRoot())
            {
                if (run (systemctl (options, { "enable", label + ".socket" }), output) != 0)
                    return juce::Result::fail (output);
            }
            else if (run (systemctl (options, { "daemon-reload" }), output) != 0 ||
                     run (systemctl (options, { "enable", "--now", label + ".socket" }), output) != 0)
            {
                return juce::Result::fail (output);
            }
        }
        else if (!startDetached (helperCommandLine (Paths::installedHelper())))
        {
            // Without systemd the installed helper is started as a daemon; whether it listens is
            // left to waitForService.
            return juce::Result::fail ("cannot start " + Paths::installedHelper().getFullPathName());
        }

        return juce::Result::ok();
    }

    juce::Result waitForService (const HelperBlessing::Options& options)
    {
        // Inside a system root systemd does not run the jobs it enabled: nothing will answer.
        if (usesSystemd (options) && insideSystemRoot())
            return juce::Result::ok();

        // Success means a connection to the helper's socket is accepted within
        // options.startTimeoutMs.
        const auto socket = Paths::helperSocket();

        if (!waitUntil ([&socket] { return HelperBlessing::serviceAnswers (socket); }, options.startTimeoutMs))
            return juce::Result::fail ("the helper service did not start: nothing answers at " +
                                       socket.getFullPathName());

        return juce::Result::ok();
    }

    HelperBlessing::Outcome blessDirectly (const juce::String& label, const HelperBlessing::Options& options)
    {
        HelperBlessing::Outcome outcome;
        // The old helper is stopped before any of its files is replaced; whatever fails there
        // becomes only a note.
        outcome.removalNote = removeOldJob (label, options);

        const auto& sources = options.sources;
        const auto folder = Paths::installedHelperFolder();
        const auto result = [&]
        {
            // The helper keeps the installed helper's file name and the tools get their fixed
            // names, all 0755; the first copy that fails ends the whole install.
            for (auto [source, name] : { std::pair (sources.helper, Paths::installedHelper().getFileName()),
                                         std::pair (sources.pkgutil, juce::String (pkgutilName)),
                                         std::pair (sources.installer, juce::String (installerName)) })
            {
                if (auto r = installFile (source, folder.getChildFile (name), 0755); r.failed())
                    return r;
            }

            (void) ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

            // The trust file is optional: without one among the sources the installed one is left
            // as it is.
            if (sources.trust.existsAsFile())
                if (auto r = installFile (sources.trust, Paths::installerTrustFile(), 0644); r.failed())
                    return r;

            if (auto r = writeJobFile (Paths::helperJobFile(), HelperBlessing::jobFileText (Paths::installedHelper()));
                r.failed())
                return r;

            if (auto r = writeJobFile (Paths::helperSocketJobFile(),
                                       HelperBlessing::socketJobFileText (Paths::helperSocket()));
                r.failed())
                return r;

            // The sandboxed service may write only into install folders that exist when it starts.
            for (auto& installFolder : installFolders())
                if (!installFolder.createDirectory())
                    return juce::Result::fail ("cannot create " + installFolder.getFullPathName());

            // Any failure before this point skips both the start and the wait.
            return startService (label, options);
        }();

        // The wait runs only when every step, start included, succeeded.
        outcome.installResult = result.failed() ? result : waitForService (options);
        return outcome;
    }

    // Runs as root under pkexec; every value arrives as an argument, never inside the script text.
    const char* const privilegedScript = R"script(PATH=/usr/sbin:/usr/bin:/sbin:/bin
# Arguments: label, helper folder, helper, pkgutil, installer, trust ("-": keep the installed one),
# trust file; service job, its file, socket job, its file, systemd (1 or 0), old helper pid ("-"),
# systemctl, system root ("-"); then the install folders.
label=$1 folder=$2 helper=$3 pkgutil=$4 installer=$5 trust=$6 trustfile=$7
shift 7
job=$1 jobfile=$2 socketjob=$3 socketjobfile=$4 systemd=$5 oldpid=$6 systemctl=$7 root=$8
shift 8
# "-" stands for an empty value: the arguments are passed without empty ones.
[ "$trust" = - ] && trust=
[ "$oldpid" = - ] && oldpid=
[ "$root" = - ] && root=
# What is left: the install folders.
if [ "$systemd" = 1 ]; then
    if [ -e "$socketjobfile" ] || [ -e "$jobfile" ]; then
        out=$("$systemctl" disable --now "$label.socket" 2>&1) || echo "removal: $out"
        out=$("$systemctl" stop "$label.service" 2>&1) || echo "removal: $out"
    fi
elif [ -n "$oldpid" ]; then
    if [ "$(readlink "/proc/$oldpid/exe")" = "$folder/com.tarvex.tarvexhelper" ]; then
        kill "$oldpid" || echo "removal: cannot stop the running helper"
        n=0; while [ -e "/proc/$oldpid" ] && [ $n -lt 100 ]; do sleep 0.05; n=$((n + 1)); done
    fi
fi
install -d -o root -g root -m 0755 "$folder" || exit 3
install -o root -g root -m 0755 "$helper" "$folder/com.tarvex.tarvexhelper" || exit 3
install -o root -g root -m 0755 "$pkgutil" "$folder/tarvex-pkgutil" || exit 3
install -o root -g root -m 0755 "$installer" "$folder/tarvex-installer" || exit 3
if [ -n "$trust" ]; then install -D -o root -g root -m 0644 "$trust" "$trustfile" || exit 3; fi
install -D -o root -g root -m 0644 "$job" "$jobfile" || exit 3
install -D -o root -g root -m 0644 "$socketjob" "$socketjobfile" || exit 3
for installfolder in "$@"; do install -d -m 0755 "$installfolder" || exit 3; done
if [ "$systemd" = 1 ]; then
    "$systemctl" daemon-reload || exit 4
    "$systemctl" enable --now "$label.socket" || exit 4
elif [ -n "$root" ]; then
    setsid "$folder/com.tarvex.tarvexhelper" --root "$root" </dev/null >/dev/null 2>&1 &
else
    setsid "$folder/com.tarvex.tarvexhelper" </dev/null >/dev/null 2>&1 &
fi
exit 0
)script";

    // Declared ahead so blessThroughPkexec can turn pkexec's status into an Outcome.
    HelperBlessing::Outcome outcomeOf (int status, const juce::String& output, const HelperBlessing::Options& options);

    HelperBlessing::Outcome blessThroughPkexec (const juce::String& label, const HelperBlessing::Options& options)
    {
        // A privileged program shipped by the package takes the script's place; it is run through
        // pkexec with no arguments.
        if (options.privilegedProgram != juce::File())
        {
            // The package's program takes nothing from us: it knows its sources, texts and tools.
            juce::String output;
            const auto status =
                run ({ options.pkexec.getFullPathName(), options.privilegedProgram.getFullPathName() }, output);
            return outcomeOf (status, output, options);
        }

        HelperBlessing::Outcome outcome;
        const auto& sources = options.sources;
        // The job texts are written as this user into the cache folder under fresh names and
        // copied as root by the script's install; both are deleted afterwards whatever happened.
        const auto job = Paths::cacheFolder().getNonexistentChildFile ("helper", ".service", false);
        const auto socketJob = Paths::cacheFolder().getNonexistentChildFile ("helper", ".socket", false);

        if (!job.replaceWithText (HelperBlessing::jobFileText (Paths::installedHelper()), false, false, "\n") ||
            !socketJob.replaceWithText (HelperBlessing::socketJobFileText (Paths::helperSocket()), false, false, "\n"))
        {
            outcome.installResult =
                juce::Result::fail ("cannot write the job files in " + Paths::cacheFolder().getFullPathName());
            (void) job.deleteFile();
            (void) socketJob.deleteFile();
            return outcome;
        }

        const auto systemd = usesSystemd (options);
        // Without systemd the old helper's pid is looked up here as this user; the script checks
        // again as root that /proc/<pid>/exe is the installed helper before it signals it.
        const auto oldPid =
            systemd ? 0 : HelperBlessing::runningHelperProcess (Paths::helperSocket(), Paths::installedHelper());

        // After -c the next argument becomes $0 ("tarvex-bless") and the rest the positional
        // parameters, so each value reaches the script as one whole argument.
        juce::StringArray command { options.pkexec.getFullPathName(), "/bin/sh", "-c", privilegedScript,
                                    "tarvex-bless" };

        // The order must match the script's two groups: seven values, then eight, then the install
        // folders; "-" stands for an empty value, which the script turns back into an empty one.
        command.addArray ({ label, Paths::installedHelperFolder().getFullPathName(), sources.helper.getFullPathName(),
                            sources.pkgutil.getFullPathName(), sources.installer.getFullPathName(),
                            sources.trust.existsAsFile() ? sources.trust.getFullPathName() : juce::String ("-"),
                            Paths::installerTrustFile().getFullPathName(), job.getFullPathName(),
                            Paths::helperJobFile().getFullPathName(), socketJob.getFullPathName(),
                            Paths::helperSocketJobFile().getFullPathName(), systemd ? "1" : "0",
                            oldPid > 0 ? juce::String (oldPid) : juce::String ("-"),
                            options.systemctl.getFullPathName(),
                            insideSystemRoot() ? Paths::systemRoot().getFullPathName() : juce::String ("-") });

        for (auto& installFolder : installFolders())
            command.add (installFolder.getFullPathName());

        juce::String output;
        // The status is pkexec's own or the script's exit code: 3 when a copy failed, 4 when
        // systemctl did.
        const auto status = run (command, output);
        (void) job.deleteFile();
        (void) socketJob.deleteFile();
        return outcomeOf (status, output, options);
    }

    /** The outcome of the privileged steps from pkexec's status and their output. */
    HelperBlessing::Outcome outcomeOf (int status, const juce::String& output, const HelperBlessing::Options& options)
    {
        HelperBlessing::Outcome outcome;
        juce::StringArray notes, rest;

        // Lines the script wrote with "removal: " become removal notes with that prefix cut off;
        // the others go into the failure message.
        for (auto& line : juce::StringArray::fromLines (output))
            (line.startsWith ("removal: ") ? notes : rest).add (line.fromFirstOccurrenceOf ("removal: ", false, false));

        outcome.removalNote = notes.joinIntoString ("; ");

        // A cancelled or refused authorisation goes into authorisationStatus rather than into a
        // failed install result.
        if (status == HelperBlessing::authorisationCancelled || status == HelperBlessing::authorisationRefused)
            outcome.authorisationStatus = status;
        else if (status != 0)
            outcome.installResult =
                juce::Result::fail ("the privileged install steps failed with status " + juce::String (status) +
                                    (rest.isEmpty() ? juce::String() : ": " + rest.joinIntoString (" ")));
        else
            outcome.installResult = waitForService (options);

        return outcome;
    }
} // namespace

juce::File HelperBlessing::packageFolder()
{
    return juce::File ("/usr/lib/tarvex-software-manager");
}

juce::File HelperBlessing::packagedProgram()
{
    const auto program = packageFolder().getChildFile ("tarvex-bless-helper");
    // The packaged program is used only when this application itself runs from the package folder
    // and the program is there; otherwise an empty File, which means the script.
    return Paths::bundledHelper().getParentDirectory() == packageFolder() && program.existsAsFile() ? program
                                                                                                    : juce::File();
}

HelperBlessing::Sources HelperBlessing::Sources::inPackage()
{
    const auto helper = packageFolder().getChildFile (Paths::installedHelper().getFileName());
    // The helper is looked up in the package folder by the installed helper's file name, with the
    // tools and trust file beside it.
    return { helper, helper.getSiblingFile (pkgutilName), helper.getSiblingFile (installerName),
             helper.getSiblingFile ("installer-trust.pem") };
}

HelperBlessing::Outcome HelperBlessing::blessFromPackage (const juce::String& label)
{
    Options options;
    options.sources = Sources::inPackage();
    options.systemctl = juce::File ("/usr/bin/systemctl");
    options.systemdRuntimeFolder = juce::File ("/run/systemd/system");
    options.privilegedProgram = juce::File();

    // Each program is checked as bless checks it, and the first refusal is returned before
    // anything is stopped or copied.
    for (auto* source : { &options.sources.helper, &options.sources.pkgutil, &options.sources.installer })
    {
        if (auto checked = checkSource (*source); checked.failed())
        {
            Outcome refused;
            refused.installResult = checked;
            return refused;
        }
    }

    // The package's trust file, when it ships one, must be as safe as the programs.
    if (options.sources.trust.existsAsFile())
    {
        if (auto checked = checkSource (options.sources.trust); checked.failed())
        {
            Outcome refused;
            refused.installResult = checked;
            return refused;
        }
    }

    return blessDirectly (label, options);
}

HelperBlessing::Sources HelperBlessing::Sources::besideApplication()
{
    const auto helper = Paths::bundledHelper();
    return { helper, helper.getSiblingFile (pkgutilName), helper.getSiblingFile (installerName),
             helper.getSiblingFile ("installer-trust.pem") };
}

std::optional<HelperBlessing::Authorisation> HelperBlessing::createAuthorisation (const Options& options)
{
    // Root, or an install inside a system root, needs no authorisation step; otherwise pkexec must
    // be executable by this user, and without it nothing is returned.
    if (::geteuid() == 0 || insideSystemRoot())
        return Authorisation::none;

    if (::access (options.pkexec.getFullPathName().toRawUTF8(), X_OK) == 0)
        return Authorisation::pkexec;

    return std::nullopt;
}

HelperBlessing::Sources HelperBlessing::Sources::installedFor (const Sources& bundled)
{
    const auto folder = Paths::installedHelperFolder();
    // Where the installed copies lie; the trust file is named only when the bundled sources ship
    // one, so both sets describe the same parts.
    return { Paths::installedHelper(), folder.getChildFile (pkgutilName), folder.getChildFile (installerName),
             bundled.trust.existsAsFile() ? Paths::installerTrustFile() : juce::File() };
}

juce::String HelperBlessing::Sources::digest() const
{
    juce::MemoryOutputStream all;

    for (auto* file : { &helper, &pkgutil, &installer, &trust })
    {
        // Each part with its length, so that bytes cannot move from one file to the next unseen.
        juce::MemoryBlock content;

        // A missing or unset file adds the word "missing" and a zero length, so it differs from an
        // existing empty file, which adds only the zero length.
        if (*file != juce::File() && file->existsAsFile())
            (void) file->loadFileAsData (content);
        else
            all.writeString ("missing");

        // For a 3-byte helper "abc" the stream gets the 8-byte length 3 and then "abc", before the
        // next file's part.
        all.writeInt64 ((juce::int64) content.getSize());
        all.write (content.getData(), content.getSize());
    }

    return juce::MD5 (all.getMemoryBlock()).toHexString();
}

juce::Result HelperBlessing::checkSource (const juce::File& source)
{
    const auto path = source.getFullPathName();
    // The same checks as installFile, through a descriptor opened without following a link; only
    // the folders are checked by path.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat info
    {
    };

    if (fd < 0 || ::fstat (fd, &info) != 0)
    {
        const auto error = juce::String (std::strerror (errno));

        if (fd >= 0)
            (void) ::close (fd);

        return juce::Result::fail ("cannot use " + path + ": " + error);
    }

    (void) ::close (fd);

    // Only a regular file owned by root or the real user, with no group or other write bit, is
    // accepted.
    if (!S_ISREG (info.st_mode) || (info.st_uid != 0 && info.st_uid != ::getuid()) ||
        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return juce::Result::fail ("refused to install " + path +
                                   ": it must be a file that only root or you can change");

    // Every folder up to / is checked with lstat, so a symbolic link on the way is no directory
    // and is refused, as is any folder that others could change.
    for (auto folder = source.getParentDirectory();; folder = folder.getParentDirectory())
    {
        if (::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode) ||
            !isSafeFolder (info))
            return juce::Result::fail ("refused to install " + path + ": others can change the folder " +
                                       folder.getFullPathName());

        if (folder.isRoot())
            break;
    }

    return juce::Result::ok();
}

HelperBlessing::Outcome HelperBlessing::bless (const juce::String& label, Authorisation authorisation,
                                               const Options& options)
{
    const auto& sources = options.sources;

    // The package's privileged program is checked only when pkexec will actually run it.
    const auto usesPrivilegedProgram =
        authorisation == Authorisation::pkexec && options.privilegedProgram != juce::File();

    for (auto* source :
         { &sources.helper, &sources.pkgutil, &sources.installer, &sources.trust, &options.privilegedProgram })
    {
        // A missing trust file is skipped because it is optional; every other source must pass
        // checkSource.
        if ((source == &sources.trust && !sources.trust.existsAsFile()) ||
            (source == &options.privilegedProgram && !usesPrivilegedProgram))
            continue;

        if (auto checked = checkSource (*source); checked.failed())
        {
            Outcome refused;
            refused.installResult = checked;
            return refused;
        }
    }

    return authorisation == Authorisation::none ? blessDirectly (label, options) : blessThroughPkexec (label, options);
}

juce::String HelperBlessing::jobFileText (const juce::File& helper)
{
    juce::StringArray command;

    // Arguments holding a space, quote or backslash are quoted for ExecStart; the others are
    // written as they are.
    for (auto& argument : helperCommandLine (helper))
        command.add (argument.containsAnyOf (" \"\\") ? argument.quoted() : argument);

    juce::StringArray writable;

    // The leading "-" makes systemd ignore a path in ReadWritePaths that does not exist rather
    // than fail to start the service.
    for (auto& folder : installFolders())
        writable.add ("-" + folder.getFullPathName());

    // Users' support folders, for the ownership repair.
    writable.addArray ({ "-/home", "-/root" });

    // ProtectSystem=strict makes the whole file system read-only for the service except
    // ReadWritePaths and its state folder, which is why the install folders must exist before it
    // starts.
    return "[Unit]\n"
           "Description=Tarvex Software Manager privileged helper\n"
           "Requires=com.tarvex.tarvexhelper.socket\n"
           "After=com.tarvex.tarvexhelper.socket local-fs.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           command.joinIntoString (" ") +
           "\n"
           "User=root\n"
           "UMask=0077\n"
           "StateDirectory=com.tarvex.tarvexhelper\n"
           "StateDirectoryMode=0700\n"
           "ProtectSystem=strict\n"
           "ReadWritePaths=" +
           writable.joinIntoString (" ") +
           "\n"
           "CapabilityBoundingSet=CAP_CHOWN CAP_DAC_OVERRIDE CAP_DAC_READ_SEARCH CAP_FOWNER CAP_SETUID CAP_SETGID\n"
           "AmbientCapabilities=\n"
           "NoNewPrivileges=yes\n"
           "PrivateNetwork=yes\n"
           "IPAddressDeny=any\n"
           "RestrictAddressFamilies=AF_UNIX\n"
           "PrivateTmp=yes\n"
           "PrivateDevices=yes\n"
           "PrivateMounts=yes\n"
           "DevicePolicy=closed\n"
           "ProtectKernelTunables=yes\n"
           "ProtectKernelModules=yes\n"
           "ProtectKernelLogs=yes\n"
           "ProtectControlGroups=yes\n"
           "ProtectClock=yes\n"
           "ProtectHostname=yes\n"
           "ProtectProc=invisible\n"
           "ProcSubset=pid\n"
           "RestrictNamespaces=yes\n"
           "RestrictRealtime=yes\n"
           "RestrictSUIDSGID=yes\n"
           "LockPersonality=yes\n"
           "MemoryDenyWriteExecute=yes\n"
           "SystemCallArchitectures=native\n"
           "SystemCallFilter=@system-service\n"
           "SystemCallErrorNumber=EPERM\n"
           "KeyringMode=private\n"
           "RemoveIPC=yes\n";
}

juce::String HelperBlessing::socketJobFileText (const juce::File& socket)
{
    // SocketMode 0666 lets every user connect to the socket that systemd creates as root.
    return "[Unit]\n"
           "Description=Tarvex Software Manager privileged helper socket\n"
           "\n"
           "[Socket]\n"
           "ListenStream=" +
           socket.getFullPathName() +
           "\n"
           "SocketMode=0666\n"
           "SocketUser=root\n"
           "SocketGroup=root\n"
           "\n"
           "[Install]\n"
           "WantedBy=sockets.target\n";
}

bool HelperBlessing::serviceAnswers (const juce::File& socketFile)
{
    // Answering means only that a connection is accepted; nothing is sent or read.
    const int fd = connectTo (socketFile);

    if (fd < 0)
        return false;

    (void) ::close (fd);
    return true;
}

bool HelperBlessing::isProcessRunning (int pid)
{
    // Signal 0 only tests; an error other than ESRCH, such as EPERM for another user's process,
    // still means the process exists.
    if (pid <= 0 || (::kill (pid, 0) != 0 && errno == ESRCH))
        return false;

    // "pid (comm) S ...": the state follows the last ')'.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    // A zombie (Z) or dead (X) process no longer runs; when /proc cannot be read the kill test
    // decides. For "12 (a) b) Z 1" the text after the last ')' is "Z 1".
    return stat.isEmpty() || !(state.startsWithChar ('Z') || state.startsWithChar ('X'));
}

int HelperBlessing::runningHelperProcess (const juce::File& socketFile, const juce::File& installedHelper)
{
    const int fd = connectTo (socketFile);

    if (fd < 0)
        return 0;

    ucred peer {};
    socklen_t length = sizeof (peer);
    // For a client, SO_PEERCRED gives the credentials of the process that set up the listening
    // socket, which is the helper itself when it was started without systemd.
    const bool known = ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    (void) ::close (fd);

    // Root serves the real socket; inside a system root the helper runs as whoever blessed it.
    if (!known || peer.pid <= 0 || (peer.uid != 0 && !(insideSystemRoot() && peer.uid == ::getuid())))
        return 0;

    char target[PATH_MAX];
    // readlink adds no terminating zero, so its returned length is used, with one byte of the
    // buffer left spare.
    const auto size = ::readlink (("/proc/" + std::to_string (peer.pid) + "/exe").c_str(), target, sizeof (target) - 1);

    if (size <= 0)
        return 0;

    const auto executable = juce::String::fromUTF8 (target, (int) size);
    const auto expected = resolved (installedHelper);

    // The kernel adds " (deleted)" when the executable was replaced after the process started, as
    // replaceFile's rename does, so an old running copy is still found.
    return executable == expected || executable == expected + " (deleted)" ? (int) peer.pid : 0;
}
} // namespace platform
