/*
 * Stands in for dialogs when running at a terminal. Messages are logged and kept in lastMessage
 * before onMessage is told. Questions are logged with their last button and answered 0. No address
 * opens, and both choosers answer with an empty File. Answers to questions and choosers are posted
 * to a later message-loop turn, never given during the call.
 */
#include "app/CommandLineUserInteraction.h"

#include <juce_events/juce_events.h>

void CommandLineUserInteraction::showMessage (Icon, const juce::String& title, const juce::String& message)
{
    lastMessage = title + ": " + message;
    juce::Logger::writeToLog ("Message for the command line: " + lastMessage);

    if (onMessage != nullptr)
        onMessage();
}

void CommandLineUserInteraction::askChoice (Icon, const juce::String& title, const juce::String&,
                                            const juce::StringArray& buttons, std::function<void (int)> onClosed)
{
    // Expects at least one button, since the last one is read without a check for the log.
    juce::Logger::writeToLog ("Question for the command line, answered '" + buttons[buttons.size() - 1] +
                              "': " + title);

    if (onClosed != nullptr)
        juce::MessageManager::callAsync ([onClosed] { onClosed (0); });
}

bool CommandLineUserInteraction::openUrl (const juce::String&)
{
    return false;
}

void CommandLineUserInteraction::chooseFolder (const juce::String&, const juce::File&,
                                               std::function<void (const juce::File&)> onChosen)
{
    if (onChosen != nullptr)
        juce::MessageManager::callAsync ([onChosen] { onChosen ({}); });
}

void CommandLineUserInteraction::chooseFileToSave (const juce::String&, const juce::File&, const juce::String&,
                                                   std::function<void (const juce::File&)> onChosen)
{
    if (onChosen != nullptr)
        juce::MessageManager::callAsync ([onChosen] { onChosen ({}); });
}
