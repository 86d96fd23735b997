#pragma once

#include <juce_core/juce_core.h>

#include "platform/Paths.h"

#include <optional>

namespace platform
{
/** Installs the privileged helper into the system and (re)starts its service.

    The blessing first checks its sources: the helper, both tools and the trust file must be
    regular files that only root or the invoking user can change (owned by one of them, not
    writable by group or others, in folders of which the same holds, sticky root folders such as
    /tmp aside); otherwise nothing is installed. It then removes the old job (stops the socket and
    the service, or the running helper when the system has no systemd), copies the helper and its
    two package tools into the installed helper folder (root:root, 0755), writes the trust file
    and the two job files (0644), makes sure the install folders exist, and starts the service:
    where systemd runs, the socket job is enabled and started (`daemon-reload`, `enable --now`),
    so that systemd starts the sandboxed helper when a client connects and the helper exits when
    idle; otherwise the helper is started detached and stays.

    Inside TARVEX_SYSTEM_ROOT the real system is never touched: the helper is started detached
    with `--root ROOT`, unless ROOT/run/systemd/system exists, in which case the jobs are only
    enabled inside ROOT (`systemctl --root`), as far as systemd works on a system it does not run.

    Authorisation: none is needed when the process is root or works inside TARVEX_SYSTEM_ROOT;
    otherwise the privileged steps run through pkexec, which asks for an administrator password.
    An application installed from the Debian package asks pkexec to run the package's own program
    (tarvex-bless-helper, `blessFromPackage`), which polkit's action names with a message that says
    what it does; it takes no arguments, so nothing of the caller's reaches it. Any other
    application (a build tree) asks pkexec to run the steps through /bin/sh, for which polkit asks
    with its generic prompt.

    Everything here blocks the calling thread (the password dialog included).
*/
struct HelperBlessing
{
    /** The files the blessing installs. */
    struct Sources
    {
        juce::File helper, pkgutil, installer;

        /** The package trust to install; when it does not exist an installed trust file is kept. */
        juce::File trust;

        /** The copies that ship beside the application's executable. */
        static Sources besideApplication();

        /** The copies the Debian package installs in its application folder. */
        static Sources inPackage();

        /** The installed copies that correspond to `bundled`: the trust file only when `bundled`
            has one (without it the installed trust file is kept, whatever it holds).
        */
        static Sources installedFor (const Sources& bundled);

        /** One digest of the helper, both tools and the trust file (when it exists) together, in
            lower-case hexadecimal: an update that changes any of them changes it.
        */
        juce::String digest() const;
    };

    struct Options
    {
        Sources sources = Sources::besideApplication();

        /** The program that runs the privileged steps when authorisation is needed. */
        juce::File pkexec { "/usr/bin/pkexec" };

        /** Exists when systemd is the running init system. */
        juce::File systemdRuntimeFolder = Paths::systemRoot().getChildFile ("run/systemd/system");

        /** The program that manages systemd's jobs. */
        juce::File systemctl { "/usr/bin/systemctl" };

        /** How long the new service may take before its socket accepts connections. */
        int startTimeoutMs = 10000;

        /** The package's privileged program, run by pkexec without arguments, when this
            application runs from the package's folder (`packagedProgram`); otherwise none, and
            pkexec runs the steps through /bin/sh.
        */
        juce::File privilegedProgram = packagedProgram();
    };

    /** How the privileged steps are authorised. */
    enum class Authorisation
    {
        none,  ///< already root, or working inside TARVEX_SYSTEM_ROOT
        pkexec ///< through pkexec and the system's administrator password
    };

    /** The authorisation this process needs; nothing when it needs pkexec and has none. */
    static std::optional<Authorisation> createAuthorisation (const Options&);

    /** pkexec's exit codes for a refused authorisation. */
    static constexpr int authorisationCancelled = 126;
    static constexpr int authorisationRefused = 127;

    struct Outcome
    {
        /** 0 when the privileged steps could run; otherwise pkexec's exit code (126 or 127). */
        int authorisationStatus = 0;

        /** Why the old job could not be removed (the blessing goes on regardless); empty when it was. */
        juce::String removalNote;

        /** Whether the new helper was installed and its service answers at its socket. */
        juce::Result installResult = juce::Result::ok();
    };

    /** Installs the helper under the service name `label` (the job file is label + ".service"). */
    static Outcome bless (const juce::String& label, Authorisation, const Options&);

    /** The job file that runs `helper` as a system service, sandboxed: no network, no new
        privileges, only the capabilities it uses, the system read-only but for the install
        folders, its state folder and the home folders (for the ownership repair).
    */
    static juce::String jobFileText (const juce::File& helper);

    /** The socket job file through which systemd starts the service at the first client. */
    static juce::String socketJobFileText (const juce::File& socket);

    /** The Debian package's application folder, where the package puts the application, the
        helper, its tools, the trust file and the privileged program.
    */
    static juce::File packageFolder();

    /** The package's privileged program when this application runs from the package's folder;
        otherwise a default juce::File.
    */
    static juce::File packagedProgram();

    /** What the package's privileged program does, as root (under pkexec, or from the package's
        maintainer scripts): installs the helper, its tools and the trust file from the package's
        folder (each root's and changeable by root alone, checked on the descriptor it is copied
        from), writes the job files' texts itself, and restarts the service with systemctl by its
        absolute path. The real system only: TARVEX_SYSTEM_ROOT is not read.
    */
    static Outcome blessFromPackage (const juce::String& label);

    /** Ok when `source` may be installed as root: see the class description. */
    static juce::Result checkSource (const juce::File& source);

    /** True when something accepts connections on the helper's socket at this moment. */
    static bool serviceAnswers (const juce::File& socketFile);

    /** True while process `pid` exists and has not ended (a zombie waiting for its parent has ended). */
    static bool isProcessRunning (int pid);

    /** The process serving `socketFile` when it runs the installed helper as root (inside a
        system root, as this user), as the socket's peer credentials tell; 0 when none does. A copy
        of the helper that a user runs elsewhere is never taken for it.
    */
    static int runningHelperProcess (const juce::File& socketFile, const juce::File& installedHelper);
};
} // namespace platform
