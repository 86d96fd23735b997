/*
 * Keeps the analytics consent as one word in a file in the account folder: reading maps
 * "essential" or "high" to a choice and anything else to notSet, and writing replaces the file, or
 * deletes it for notSet.
 */
#include "analytics/DownloaderPrivacyDialog.h"

#include "platform/Paths.h"

juce::File DownloaderPrivacyDialog::getChoiceFile()
{
    return platform::Paths::accountFolder().getChildFile ("analytics_permission.txt");
}

DownloaderPrivacyDialog::AnalyticsChoice DownloaderPrivacyDialog::getAnalyticsChoice()
{
    const auto file = getChoiceFile();

    if (file.existsAsFile())
    {
        const auto content = file.loadFileAsString();

        // The comparison is exact, so a trailing newline or other case reads as notSet.
        if (content == "essential")
            return AnalyticsChoice::essential;

        if (content == "high")
            return AnalyticsChoice::high;
    }

    return AnalyticsChoice::notSet;
}

void DownloaderPrivacyDialog::setAnalyticsChoice (AnalyticsChoice choice)
{
    const auto file = getChoiceFile();

    if (choice == AnalyticsChoice::notSet)
        (void) file.deleteFile();
    else
        (void) file.replaceWithText (choice == AnalyticsChoice::essential ? "essential" : "high", false, false, nullptr);
}
