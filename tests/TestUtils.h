#pragma once

#include <JuceHeader.h>
#include <gtest/gtest.h>

namespace testutils
{
/** Runs the message loop until `condition` holds or `timeoutMs` passes; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** Points HOME and the XDG folders at a new temporary folder for the life of the object. */
class TemporaryHome
{
public:
    TemporaryHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tarvex-test-home", {}, false))
    {
        (void) folder.createDirectory();
        ::setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);

        for (auto* variable : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
            ::unsetenv (variable);
    }

    ~TemporaryHome()
    {
        (void) folder.setReadOnly (false, true);
        (void) folder.deleteRecursively();
    }

    const juce::File folder;
};
} // namespace testutils
