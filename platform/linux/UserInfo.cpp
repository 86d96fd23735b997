/*
 * Reports the real user's login name from the password database. It also gives the language and
 * country of the locale named by LC_ALL, LC_MESSAGES or LANG.
 */
#include "platform/UserInfo.h"

#include <pwd.h>
#include <unistd.h>

namespace platform
{
juce::String UserInfo::loginName()
{
    // Empty when the real user id has no password entry.
    if (auto* entry = ::getpwuid (::getuid()))
        return juce::String (juce::CharPointer_UTF8 (entry->pw_name));

    return {};
}

std::pair<juce::String, juce::String> UserInfo::splitLocaleName (const juce::String& localeName)
{
    // language[_COUNTRY][.codeset][@modifier]; "C" and "POSIX" name no language.
    const auto name = localeName.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false);

    if (name.isEmpty() || name == "C" || name == "POSIX")
        return {};

    // Example: "de_AT.UTF-8@euro" gives ("de", "AT"), and "en" gives ("en", "") because there is
    // no underscore.
    return { name.upToFirstOccurrenceOf ("_", false, false), name.fromFirstOccurrenceOf ("_", false, false) };
}

namespace
{
    juce::String currentLocaleName()
    {
        // The first non-empty variable wins, following POSIX precedence for messages. With none
        // set the name is empty, which splitLocaleName turns into an empty pair.
        for (auto* variable : { "LC_ALL", "LC_MESSAGES", "LANG" })
            if (auto* value = std::getenv (variable); value != nullptr && *value != 0)
                return juce::String (juce::CharPointer_UTF8 (value));

        return {};
    }
} // namespace

juce::String UserInfo::localeLanguage()
{
    return splitLocaleName (currentLocaleName()).first;
}

juce::String UserInfo::localeCountry()
{
    return splitLocaleName (currentLocaleName()).second;
}
} // namespace platform
