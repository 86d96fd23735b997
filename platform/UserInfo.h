#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Facts about the user running the application. Callable from any thread. */
struct UserInfo
{
    /** The login name of the real user id. */
    static juce::String loginName();

    /** The locale's language code ("en" for en_GB.UTF-8), empty when the locale names none. */
    static juce::String localeLanguage();

    /** The locale's country code ("GB" for en_GB.UTF-8), empty when the locale names none. */
    static juce::String localeCountry();

    /** Splits a POSIX locale name such as "de_AT.UTF-8@euro" into language and country. */
    static std::pair<juce::String, juce::String> splitLocaleName (const juce::String& localeName);
};
} // namespace platform
