#pragma once

#include "core/UserInteraction.h"

#include <JuceHeader.h>

namespace testutils
{
/** Stands in for the user: records every message, choice, opened page and folder request the
    application would show, and notes whether each came on the message thread. A choice is
    answered at once with the first button, or with the last when `pressSecondButton` is set; a
    folder request is answered with `chosenFolder`, a file to save with `chosenFile`.
*/
class RecordingUserInteraction : public downloader::UserInteraction
{
public:
    struct Box
    {
        juce::String title, message;
        juce::StringArray buttons;
        Icon icon = Icon::warning;

        /** The title without the product's name that an install adds after ": " when neither
            the title nor the text names the product.
        */
        juce::String baseTitle() const { return title.upToFirstOccurrenceOf (": ", false, false); }

        /** True when the box says which product it is about. */
        bool names (const juce::String& product) const
        {
            return title.contains (product) || message.contains (product);
        }
    };

    void showMessage (Icon icon, const juce::String& title, const juce::String& message) override
    {
        record ({ title, message, {}, icon });
    }

    void askChoice (Icon icon, const juce::String& title, const juce::String& message, const juce::StringArray& buttons,
                    std::function<void (int)> onClosed) override
    {
        record ({ title, message, buttons, icon });

        if (onClosed)
            onClosed (pressSecondButton ? 0 : 1);
    }

    bool openUrl (const juce::String& address) override
    {
        noteThread();
        opened.add (address);
        return openSucceeds;
    }

    using UserInteraction::openUrl;

    void chooseFolder (const juce::String& title, const juce::File&,
                       std::function<void (const juce::File&)> onChosen) override
    {
        noteThread();
        folderRequests.add (title);

        if (onChosen)
            onChosen (chosenFolder);
    }

    void chooseFileToSave (const juce::String& title, const juce::File&, const juce::String&,
                           std::function<void (const juce::File&)> onChosen) override
    {
        noteThread();
        folderRequests.add (title);

        if (onChosen)
            onChosen (chosenFile);
    }

    std::vector<Box> boxes;
    juce::StringArray opened, folderRequests;
    bool pressSecondButton = false;
    bool openSucceeds = true;
    juce::File chosenFolder, chosenFile;
    bool onMessageThread = true;

private:
    void record (Box box)
    {
        noteThread();
        boxes.push_back (std::move (box));
    }

    void noteThread()
    {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }
};
} // namespace testutils
