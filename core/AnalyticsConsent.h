#pragma once

#include <juce_core/juce_core.h>

/** The user's consent to usage analytics: a small file in the account folder.

    The file is the only store of the choice: it is read whole at every call and replaced whole
    at every change, so these functions may be called from any thread.
*/
struct AnalyticsConsent
{
    enum class Choice
    {
        notSet = 0,
        essential = 1,
        high = 3
    };

    /** The recorded choice; a missing, unreadable or unexpected file counts as notSet. */
    static Choice get();

    /** Records `choice`: notSet deletes the file. Failures are silent; the next read decides. */
    static void set (Choice choice);

    /** The choice file. */
    static juce::File getFile();
};
