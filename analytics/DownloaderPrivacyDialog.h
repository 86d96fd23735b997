#pragma once

#include <JuceHeader.h>

/** The user's consent to usage analytics, kept in a small file in the account folder.

    The file is the only store of the choice: it is read whole at every call and replaced whole
    at every change, so the static functions may be called from any thread.
*/
class DownloaderPrivacyDialog
{
public:
    enum class AnalyticsChoice
    {
        notSet = 0,
        essential = 1,
        high = 3
    };

    /** The recorded choice; a missing, unreadable or unexpected file counts as notSet. */
    static AnalyticsChoice getAnalyticsChoice();

    /** Records `choice`: notSet deletes the file. Failures are silent; the next read decides. */
    static void setAnalyticsChoice (AnalyticsChoice choice);

    /** The choice file. */
    static juce::File getChoiceFile();
};
