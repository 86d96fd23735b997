/*
 * Stores the analytics choice as one word in a file in the account folder: "essential" or "high",
 * with no file at all for notSet.
 */
#include "core/AnalyticsConsent.h"

#include "platform/Paths.h"

juce::File AnalyticsConsent::getFile()
{
    return platform::Paths::accountFolder().getChildFile ("analytics_permission.txt");
}

AnalyticsConsent::Choice AnalyticsConsent::get()
{
    const auto file = getFile();

    if (file.existsAsFile())
    {
        const auto content = file.loadFileAsString();

        // The content must match exactly: any trailing white space or line break makes the choice
        // read as notSet.
        if (content == "essential")
            return Choice::essential;

        if (content == "high")
            return Choice::high;
    }

    return Choice::notSet;
}

void AnalyticsConsent::set (Choice choice)
{
    const auto file = getFile();

    if (choice == Choice::notSet)
        (void) file.deleteFile();
    else
        (void) file.replaceWithText (choice == Choice::essential ? "essential" : "high", false, false, nullptr);
}

//==============================================================================
