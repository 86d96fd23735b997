#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** Hands a second launch's command line to the running instance.

    The running instance owns a SingleInstance, which listens on a per-user local socket and
    calls `onCommandLine` on the message thread for every command line that arrives. A second
    launch calls `passToRunningInstance` before it starts anything: when it returns true the
    running instance has the command line and the new process should exit at once.
*/
class SingleInstance
{
public:
    /** Starts listening on `socketFile`. `onCommandLine` is called on the message thread. */
    SingleInstance (juce::File socketFile, std::function<void (const juce::String&)> onCommandLine);

    /** Stops listening and removes the socket. */
    ~SingleInstance();

    /** True when the socket is listening. */
    bool isListening() const;

    /** Sends `commandLine` to the instance listening on `socketFile`; false when none answers. */
    static bool passToRunningInstance (const juce::File& socketFile, const juce::String& commandLine);

    enum class LockState
    {
        acquired,      // this process is the user's one instance
        heldByAnother, // another process of this user holds it
        unavailable    // the lock file cannot be opened: run without the guard
    };

    /** Takes the user's instance lock for the rest of this process's life. The lock is per user,
        unlike JUCE's own machine-wide one, so two users may each run the application.
    */
    static LockState acquireInstanceLock (const juce::File& lockFile);

private:
    class Listener;
    std::unique_ptr<Listener> listener;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SingleInstance)
};
} // namespace platform
