#pragma once

#include <JuceHeader.h>

#include <optional>

namespace platform
{
/** Installs the privileged helper into the system and (re)starts its service.

    The blessing removes the old job (stops the service, or the running helper when the system
    has no systemd), copies the helper and its two package tools into the installed helper folder
    (root:root, 0755), writes the trust file and the job file (0644), and starts the service:
    `systemctl daemon-reload` and `enable --now` where systemd runs, otherwise the helper is
    started detached. Inside TARVEX_SYSTEM_ROOT it always starts the helper detached, with
    `--root ROOT`, and never touches the real system.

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
    };

    struct Options
    {
        Sources sources = Sources::besideApplication();

        /** The program that runs the privileged steps when authorisation is needed. */
        juce::File pkexec { "/usr/bin/pkexec" };

        /** Exists when systemd is the running init system. */
        juce::File systemdRuntimeFolder { "/run/systemd/system" };

        /** How long the new service may take before its socket accepts connections. */
        int startTimeoutMs = 10000;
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

    /** The job file that runs `helper` as a system service. */
    static juce::String jobFileText (const juce::File& helper);

    /** True when something accepts connections on the helper's socket at this moment. */
    static bool serviceAnswers (const juce::File& socketFile);

    /** True while process `pid` exists and has not ended (a zombie waiting for its parent has ended). */
    static bool isProcessRunning (int pid);

    /** The process serving `socketFile` when it runs the installed helper; 0 when none does. */
    static int runningHelperProcess (const juce::File& socketFile, const juce::File& installedHelper);
};
} // namespace platform
