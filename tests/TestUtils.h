#pragma once

#include <JuceHeader.h>
#include <cstdlib>
#include <gtest/gtest.h>
#include <unistd.h>

namespace testutils
{
/** Runs the message loop until `condition` holds or `timeoutMs` passes; returns the condition. */
inline bool pumpUntil (const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

/** A new folder in the temporary folder whose name starts with `prefix`, made atomically: test
    processes run side by side, and a name that merely did not exist yet could be taken by
    another one before it is made. An empty file when none could be made.
*/
inline juce::File makeUniqueTemporaryFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (juce::String (pattern)) : juce::File();
}

/** Points HOME and the XDG folders at a new temporary folder for the life of the object. */
class TemporaryHome
{
public:
    TemporaryHome()
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory)
                      .getNonexistentChildFile ("tarvex-test-home-" + juce::String ((int) ::getpid()), {}, false))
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

namespace juce
{
// The process's command line as JUCE keeps it (set by the application's main).
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace testutils
{
/** Makes the application's command line read `arguments` for the life of the object. */
class ScopedCommandLine
{
public:
    explicit ScopedCommandLine (std::vector<std::string> arguments) : storage (std::move (arguments))
    {
        storage.insert (storage.begin(), "tarvex-software-manager");

        for (auto& a : storage)
            pointers.push_back (a.c_str());

        previousArgv = juce::juce_argv;
        previousArgc = juce::juce_argc;
        juce::juce_argv = pointers.data();
        juce::juce_argc = (int) pointers.size();
    }

    ~ScopedCommandLine()
    {
        juce::juce_argv = previousArgv;
        juce::juce_argc = previousArgc;
    }

private:
    std::vector<std::string> storage;
    std::vector<const char*> pointers;
    const char* const* previousArgv = nullptr;
    int previousArgc = 0;
};
} // namespace testutils

namespace testutils
{
/** Keeps every log line, from any thread, while it is the current logger (from construction on). */
class CapturingLogger : public juce::Logger
{
public:
    CapturingLogger() { juce::Logger::setCurrentLogger (this); }
    ~CapturingLogger() override { juce::Logger::setCurrentLogger (nullptr); }

    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }

    juce::StringArray get() const
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }

    bool contains (const juce::String& line) const { return get().contains (line); }

private:
    juce::CriticalSection lock;
    juce::StringArray lines;
};
} // namespace testutils
