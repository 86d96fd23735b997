#pragma once

#include "platform/HelperBlessing.h"

/** Authorises and performs the installation of the privileged helper (the blessing).

    Used on the message thread; `blessHelperWithLabel` blocks while the system asks for an
    administrator password.
*/
class HelperInstaller
{
public:
    /** What a failed blessing reports. */
    struct Error
    {
        juce::String domain;
        int code = 0;
        juce::String message;
        juce::StringPairArray userInfo;

        /** "Error Domain=<domain> Code=<code> "<message>"". */
        juce::String getDescription() const;

        /** The user information as "{ key = value; ... }", or "(null)" when there is none. */
        juce::String getUserInfoText() const;
    };

    /** Status codes of an authorisation, as the blessing's log lines and errors carry them. */
    enum AuthorisationStatus
    {
        invalidAuthorisation = -60002,
        authorisationDenied = -60005,
        authorisationCancelled = -60006,
        interactionNotAllowed = -60007,
        authorisationInternal = -60008,
        toolEnvironmentError = -60032,
        badAddress = -60033
    };

    explicit HelperInstaller (platform::HelperBlessing::Options options = {});

    /** Prepares the authorisation; when that fails it is left empty and the blessing fails. */
    void initAuthObject();

    /** Authorises, removes the old job and installs the helper under `label`. */
    bool blessHelperWithLabel (const juce::String& label, Error& error);

    /** The log text of an authorisation status ("unknown" for others). */
    static juce::String getAuthorisationStatusText (int status);

    /** The authorisation status that pkexec's exit code stands for. */
    static int authorisationStatusForPkexecExit (int exitCode);

private:
    const platform::HelperBlessing::Options options;
    std::optional<platform::HelperBlessing::Authorisation> authorisation;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HelperInstaller)
};
