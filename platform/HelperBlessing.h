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

        /** The privileged steps as a program of their own (`privilegedProgramText`), which an
            installed package ships beside the application so that polkit's action for it names
            what the password is asked for. When it does not exist pkexec runs the same steps
            through /bin/sh.
        */
        juce::File privilegedProgram = Paths::bundledHelper().getSiblingFile ("tarvex-bless-helper");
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

    /** The shell program that runs the privileged steps as root (under pkexec, or from a
        package's maintainer scripts); its arguments are described at its top.
    */
    static juce::String privilegedProgramText();

    /** Ok when `source` may be installed as root: see the class description. */
    static juce::Result checkSource (const juce::File& source);

    /** True when something accepts connections on the helper's socket at this moment. */
    static bool serviceAnswers (const juce::File& socketFile);

    /** True while process `pid` exists and has not ended (a zombie waiting for its parent has ended). */
    static bool isProcessRunning (int pid);

    /** The process serving `socketFile` when it runs the installed helper; 0 when none does. */
    static int runningHelperProcess (const juce::File& socketFile, const juce::File& installedHelper);
};
} // namespace platform
