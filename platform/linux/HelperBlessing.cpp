#include "platform/HelperBlessing.h"

#include "platform/Paths.h"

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

    bool insideSystemRoot()
    {
        return Paths::systemRoot() != juce::File ("/");
    }

    bool usesSystemd (const HelperBlessing::Options& options)
    {
        return !insideSystemRoot() && options.systemdRuntimeFolder.isDirectory();
    }

    /** A connected socket to `socketFile`, or -1. */
    int connectTo (const juce::File& socketFile)
    {
        const auto path = socketFile.getFullPathName().toStdString();
        sockaddr_un address {};
        address.sun_family = AF_UNIX;

        if (path.size() >= sizeof (address.sun_path))
            return -1;

        std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
        const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

        if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
        {
            (void) ::close (fd);
            return -1;
        }

        return fd;
    }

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

        if (!process.start (arguments, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        {
            output = "cannot run " + arguments[0];
            return -1;
        }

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

        const pid_t child = ::fork();

        if (child < 0)
            return false;

        if (child == 0)
        {
            (void) ::setsid();

            if (::fork() != 0)
                ::_exit (0);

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

        int status = 0;

        while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
        {
        }

        return true;
    }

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
        const auto folder = target.getParentDirectory();

        if (!folder.createDirectory())
            return juce::Result::fail ("cannot create " + folder.getFullPathName());

        const auto temporary = folder.getChildFile ("." + target.getFileName() + ".new");
        (void) temporary.deleteFile();
        const auto path = temporary.getFullPathName().toRawUTF8();

        if (!write (temporary) || ::chmod (path, mode) != 0 || (::geteuid() == 0 && ::chown (path, 0, 0) != 0) ||
            ::rename (path, target.getFullPathName().toRawUTF8()) != 0)
        {
            const auto error = juce::String (std::strerror (errno));
            (void) temporary.deleteFile();
            return juce::Result::fail ("cannot install " + target.getFullPathName() + ": " + error);
        }

        return juce::Result::ok();
    }

    juce::Result installFile (const juce::File& source, const juce::File& target, mode_t mode)
    {
        if (!source.existsAsFile())
            return juce::Result::fail ("cannot install " + target.getFullPathName() + ": " + source.getFullPathName() +
                                       " is missing");

        return replaceFile (target, mode, [&source] (const juce::File& file) { return source.copyFileTo (file); });
    }

    juce::Result writeJobFile (const juce::File& target, const juce::String& text)
    {
        return replaceFile (target, 0644, [&text] (const juce::File& file) { return file.replaceWithText (text); });
    }

    /** Stops the old job; a note when that did not work (the blessing goes on regardless). */
    juce::String removeOldJob (const juce::String& label, const HelperBlessing::Options& options)
    {
        if (usesSystemd (options))
        {
            juce::String output;

            if (run ({ "systemctl", "disable", "--now", label + ".service" }, output) != 0)
                return output;

            return {};
        }

        const auto socket = Paths::helperSocket();
        const auto pid = HelperBlessing::runningHelperProcess (socket, Paths::installedHelper());

        if (pid <= 0)
            return HelperBlessing::serviceAnswers (socket) ? "the helper's socket is served by another program"
                                                           : juce::String();

        if (::kill (pid, SIGTERM) != 0)
            return "cannot stop the running helper (pid " + juce::String (pid) +
                   "): " + juce::String (std::strerror (errno));

        if (!waitUntil ([pid] { return !HelperBlessing::isProcessRunning (pid); }, 5000))
            return "the running helper (pid " + juce::String (pid) + ") did not stop";

        return {};
    }

    juce::Result startService (const juce::String& label, const HelperBlessing::Options& options)
    {
        if (usesSystemd (options))
        {
            juce::String output;

            if (run ({ "systemctl", "daemon-reload" }, output) != 0 ||
                run ({ "systemctl", "enable", "--now", label + ".service" }, output) != 0)
                return juce::Result::fail (output);
        }
        else if (!startDetached (helperCommandLine (Paths::installedHelper())))
        {
            return juce::Result::fail ("cannot start " + Paths::installedHelper().getFullPathName());
        }

        return juce::Result::ok();
    }

    juce::Result waitForService (const HelperBlessing::Options& options)
    {
        const auto socket = Paths::helperSocket();

        if (!waitUntil ([&socket] { return HelperBlessing::serviceAnswers (socket); }, options.startTimeoutMs))
            return juce::Result::fail ("the helper service did not start: nothing answers at " +
                                       socket.getFullPathName());

        return juce::Result::ok();
    }

    HelperBlessing::Outcome blessDirectly (const juce::String& label, const HelperBlessing::Options& options)
    {
        HelperBlessing::Outcome outcome;
        outcome.removalNote = removeOldJob (label, options);

        const auto& sources = options.sources;
        const auto folder = Paths::installedHelperFolder();
        const auto result = [&]
        {
            for (auto [source, name] : { std::pair (sources.helper, Paths::installedHelper().getFileName()),
                                         std::pair (sources.pkgutil, juce::String (pkgutilName)),
                                         std::pair (sources.installer, juce::String (installerName)) })
            {
                if (auto r = installFile (source, folder.getChildFile (name), 0755); r.failed())
                    return r;
            }

            (void) ::chmod (folder.getFullPathName().toRawUTF8(), 0755);

            if (sources.trust.existsAsFile())
                if (auto r = installFile (sources.trust, Paths::installerTrustFile(), 0644); r.failed())
                    return r;

            if (auto r = writeJobFile (Paths::helperJobFile(), HelperBlessing::jobFileText (Paths::installedHelper()));
                r.failed())
                return r;

            return startService (label, options);
        }();

        outcome.installResult = result.failed() ? result : waitForService (options);
        return outcome;
    }

    // Runs as root under pkexec; every value arrives as an argument, never inside the script text.
    const char* const privilegedScript = R"script(PATH=/usr/sbin:/usr/bin:/sbin:/bin
unit=$1 folder=$2 helper=$3 pkgutil=$4 installer=$5 trust=$6 trustfile=$7 job=$8 jobfile=$9
shift 9
systemd=$1 oldpid=$2
if [ "$systemd" = 1 ]; then
    out=$(systemctl disable --now "$unit" 2>&1) || echo "removal: $out"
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
if [ "$systemd" = 1 ]; then
    systemctl daemon-reload || exit 4
    systemctl enable --now "$unit" || exit 4
else
    setsid "$folder/com.tarvex.tarvexhelper" </dev/null >/dev/null 2>&1 &
fi
exit 0
)script";

    HelperBlessing::Outcome blessThroughPkexec (const juce::String& label, const HelperBlessing::Options& options)
    {
        HelperBlessing::Outcome outcome;
        const auto& sources = options.sources;
        const auto job = Paths::cacheFolder().getNonexistentChildFile ("helper", ".service", false);

        if (!job.replaceWithText (HelperBlessing::jobFileText (Paths::installedHelper())))
        {
            outcome.installResult = juce::Result::fail ("cannot write " + job.getFullPathName());
            return outcome;
        }

        const auto systemd = usesSystemd (options);
        const auto oldPid =
            systemd ? 0 : HelperBlessing::runningHelperProcess (Paths::helperSocket(), Paths::installedHelper());

        juce::String output;
        const auto status = run ({ options.pkexec.getFullPathName(), "/bin/sh", "-c", privilegedScript, "tarvex-bless",
                                   label + ".service", Paths::installedHelperFolder().getFullPathName(),
                                   sources.helper.getFullPathName(), sources.pkgutil.getFullPathName(),
                                   sources.installer.getFullPathName(),
                                   sources.trust.existsAsFile() ? sources.trust.getFullPathName() : juce::String(),
                                   Paths::installerTrustFile().getFullPathName(), job.getFullPathName(),
                                   Paths::helperJobFile().getFullPathName(), systemd ? "1" : "0",
                                   oldPid > 0 ? juce::String (oldPid) : juce::String() },
                                 output);
        (void) job.deleteFile();

        juce::StringArray notes, rest;

        for (auto& line : juce::StringArray::fromLines (output))
            (line.startsWith ("removal: ") ? notes : rest).add (line.fromFirstOccurrenceOf ("removal: ", false, false));

        outcome.removalNote = notes.joinIntoString ("; ");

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

HelperBlessing::Sources HelperBlessing::Sources::besideApplication()
{
    const auto helper = Paths::bundledHelper();
    return { helper, helper.getSiblingFile (pkgutilName), helper.getSiblingFile (installerName),
             helper.getSiblingFile ("installer-trust.pem") };
}

std::optional<HelperBlessing::Authorisation> HelperBlessing::createAuthorisation (const Options& options)
{
    if (::geteuid() == 0 || insideSystemRoot())
        return Authorisation::none;

    if (::access (options.pkexec.getFullPathName().toRawUTF8(), X_OK) == 0)
        return Authorisation::pkexec;

    return std::nullopt;
}

HelperBlessing::Outcome HelperBlessing::bless (const juce::String& label, Authorisation authorisation,
                                               const Options& options)
{
    return authorisation == Authorisation::none ? blessDirectly (label, options) : blessThroughPkexec (label, options);
}

juce::String HelperBlessing::jobFileText (const juce::File& helper)
{
    juce::StringArray command;

    for (auto& argument : helperCommandLine (helper))
        command.add (argument.containsAnyOf (" \"\\") ? argument.quoted() : argument);

    return "[Unit]\n"
           "Description=Tarvex Software Manager privileged helper\n"
           "After=local-fs.target\n"
           "\n"
           "[Service]\n"
           "Type=simple\n"
           "ExecStart=" +
           command.joinIntoString (" ") +
           "\n"
           "User=root\n"
           "Restart=always\n"
           "RestartSec=1\n"
           "UMask=0022\n"
           "\n"
           "[Install]\n"
           "WantedBy=multi-user.target\n";
}

bool HelperBlessing::serviceAnswers (const juce::File& socketFile)
{
    const int fd = connectTo (socketFile);

    if (fd < 0)
        return false;

    (void) ::close (fd);
    return true;
}

bool HelperBlessing::isProcessRunning (int pid)
{
    if (pid <= 0 || (::kill (pid, 0) != 0 && errno == ESRCH))
        return false;

    // "pid (comm) S ...": the state follows the last ')'.
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trimStart();
    return stat.isEmpty() || !(state.startsWithChar ('Z') || state.startsWithChar ('X'));
}

int HelperBlessing::runningHelperProcess (const juce::File& socketFile, const juce::File& installedHelper)
{
    const int fd = connectTo (socketFile);

    if (fd < 0)
        return 0;

    ucred peer {};
    socklen_t length = sizeof (peer);
    const bool known = ::getsockopt (fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0;
    (void) ::close (fd);

    if (!known || peer.pid <= 0)
        return 0;

    char target[PATH_MAX];
    const auto size = ::readlink (("/proc/" + std::to_string (peer.pid) + "/exe").c_str(), target, sizeof (target) - 1);

    if (size <= 0)
        return 0;

    const auto executable = juce::String::fromUTF8 (target, (int) size);
    const auto expected = resolved (installedHelper);

    return executable == expected || executable == expected + " (deleted)" ? (int) peer.pid : 0;
}
} // namespace platform
