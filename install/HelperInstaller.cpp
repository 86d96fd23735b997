/*
 * Runs the helper blessing through `platform::HelperBlessing` and turns its outcome into an
 * `Error` carrying a domain, a status code, a message and key-value details, logging each step.
 * `initAuthObject` must run first: without an authorisation, `blessHelperWithLabel` fails at once
 * with `invalidAuthorisation` and never calls the platform. A nonzero pkexec exit is mapped to a
 * status by `authorisationStatusForPkexecExit`, and that status to its log text by
 * `getAuthorisationStatusText`.
 */
#include "install/HelperInstaller.h"

namespace
{
const char* const statusDomain = "NSOSStatusErrorDomain";
const char* const blessDomain = "TarvexHelperBlessing";
} // namespace

juce::String HelperInstaller::Error::getDescription() const
{
    // Produces, for example, Error Domain=<domain> Code=1 "the helper could not be installed".
    return "Error Domain=" + domain + " Code=" + juce::String (code) + " " + message.quoted();
}

juce::String HelperInstaller::Error::getUserInfoText() const
{
    if (userInfo.size() == 0)
        return "(null)";

    juce::StringArray pairs;

    // Keys and values are taken at the same index, so each pair stays together; pairs are joined
    // with "; ".
    for (int i = 0; i < userInfo.size(); ++i)
        pairs.add (userInfo.getAllKeys()[i] + " = " + userInfo.getAllValues()[i]);

    return "{ " + pairs.joinIntoString ("; ") + " }";
}

HelperInstaller::HelperInstaller (platform::HelperBlessing::Options optionsToUse) : options (std::move (optionsToUse))
{
}

void HelperInstaller::initAuthObject()
{
    authorisation = platform::HelperBlessing::createAuthorisation (options);

    if (!authorisation.has_value())
        juce::Logger::writeToLog ("AuthorizationCreate failed with OSStatus " +
                                  juce::String ((int) authorisationInternal) + " (" + options.pkexec.getFullPathName() +
                                  " is missing)");
}

bool HelperInstaller::blessHelperWithLabel (const juce::String& label, Error& error)
{
    if (!authorisation.has_value())
    {
        juce::Logger::writeToLog ("Cannot bless helper: authorization ref is nullptr");
        error = { statusDomain, invalidAuthorisation, "no authorisation", {} };
        return false;
    }

    const auto outcome = platform::HelperBlessing::bless (label, *authorisation, options);

    // A nonzero pkexec exit code ends the blessing before any install; the raw exit code is kept
    // in the user information next to the mapped status.
    if (outcome.authorisationStatus != 0)
    {
        const auto status = authorisationStatusForPkexecExit (outcome.authorisationStatus);
        juce::Logger::writeToLog ("Helper authorization failed: " + getAuthorisationStatusText (status) +
                                  " (OSStatus " + juce::String (status) + ")");
        error = { statusDomain, status, getAuthorisationStatusText (status), {} };
        error.userInfo.set ("pkexec exit code", juce::String (outcome.authorisationStatus));
        return false;
    }

    // A note from removing the old helper is only logged; it does not make the blessing fail.
    if (outcome.removalNote.isNotEmpty())
        juce::Logger::writeToLog ("note: removing existing helper result: " + outcome.removalNote);

    // An install failure uses the blessing domain with code 1, and the platform's reason goes into
    // the user information.
    if (outcome.installResult.failed())
    {
        error = { blessDomain, 1, "the helper could not be installed", {} };
        error.userInfo.set ("reason", outcome.installResult.getErrorMessage());
        juce::Logger::writeToLog ("note: SMJobBless helper result: " + error.getDescription() + " " +
                                  error.getUserInfoText());
        return false;
    }

    return true;
}

juce::String HelperInstaller::getAuthorisationStatusText (int status)
{
    switch (status)
    {
        case authorisationDenied:
            return "authorization denied (wrong password or policy)";
        case authorisationCancelled:
            return "user cancelled authorization dialog";
        case interactionNotAllowed:
            return "authorization UI not allowed";
        case toolEnvironmentError:
            return "tool environment error";
        case badAddress:
            return "bad address";
        default:
            return "unknown";
    }
}

int HelperInstaller::authorisationStatusForPkexecExit (int exitCode)
{
    // Only the cancelled and refused exits have their own statuses; any other exit code, including
    // ones not listed, becomes `authorisationInternal`.
    switch (exitCode)
    {
        case platform::HelperBlessing::authorisationCancelled:
            return authorisationCancelled;
        case platform::HelperBlessing::authorisationRefused:
            return authorisationDenied;
        default:
            return authorisationInternal;
    }
}
