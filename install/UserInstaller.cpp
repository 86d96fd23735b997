/*
 * Runs the bundled helper program as the user, one thread per install, and hands each reply back
 * to the message thread. installPackage registers the requester under a fresh id and starts a
 * thread that runs runInstall and posts the result. deliver then finds and removes the requester
 * and calls it. Ended threads are joined at the next install and the rest in the destructor, so no
 * thread outlives the object.
 */
#include "install/UserInstaller.h"

#include "core/LogLine.h"
#include "core/WhileAlive.h"
#include "platform/Paths.h"
#include "platform/ProgramRun.h"

#include <atomic>

namespace downloader
{
namespace
{
    // Shared by every object and incremented before use, so the first id is 1 and 0 is never
    // handed out; 0 stays free for a request that was not sent.
    std::atomic<PackageInstaller::RequestId> lastRequest { 0 };

    /** Message thread only. */
    std::optional<UserInstaller::Places>& placesForNewInstances()
    {
        // A function-local static, made on first use, so it exists whenever a default constructor
        // reads it.
        static std::optional<UserInstaller::Places> places;
        return places;
    }

    /** Runs the program to its end and reads its reply line; a failure when it did not say "0; ...".
        What the program logs on its standard error (the package's check, the installer's steps)
        goes to this log, a line each.
    */
    juce::Result runInstall (const juce::StringArray& command)
    {
        const auto run = platform::ProgramRun::run (command, nullptr, platform::ProgramRun::StandardError::keep);

        if (!run.started)
            return juce::Result::fail ("127; cannot run " + command[0]);

        for (auto& line : juce::StringArray::fromLines (run.errors))
            if (line.trim().isNotEmpty())
                juce::Logger::writeToLog ("Install helper: " + logLine (line));

        const auto reply = run.output.trim();

        // Both must hold. Exit code 0 with the reply "1; Invalid certificate" fails with that
        // reply, and "0; success" with exit code 2 fails too. Exit code 3 with no output fails as
        // "3; the install ended early".
        if (run.exitCode == 0 && reply.startsWith ("0;"))
            return juce::Result::ok();

        return juce::Result::fail (reply.isNotEmpty() ? reply
                                                      : juce::String (run.exitCode) + "; the install ended early");
    }
} // namespace

UserInstaller::Places UserInstaller::Places::system()
{
    // The trust that ships with the application, as the blessing installs it; the installed one
    // where the application runs without its own (a build tree).
    const auto bundledTrust = platform::Paths::bundledTrustFile();
    return { platform::Paths::bundledHelper(), platform::Paths::homeFolder(),
             bundledTrust.existsAsFile() ? bundledTrust : platform::Paths::installerTrustFile() };
}

UserInstaller::UserInstaller() : UserInstaller (placesForNewInstances().value_or (Places::system())) {}

UserInstaller::UserInstaller (Places places)
    : program (std::move (places.program)), home (std::move (places.home)), trust (std::move (places.trust))
{
}

void UserInstaller::setPlacesForNewInstances (std::optional<Places> places)
{
    placesForNewInstances() = std::move (places);
}

UserInstaller::~UserInstaller()
{
    requesters.clear();
    std::vector<Run> running;

    {
        const std::lock_guard<std::mutex> lock (threadsLock);
        // The list is moved out under the lock and joined outside it, so the lock is not held
        // while waiting for an install to end.
        running.swap (threads);
    }

    for (auto& run : running)
        run.thread.join();

    // JUCE's weak reference master must be cleared before destruction. After that, each reply a
    // finished thread still has queued finds no object and delivers nothing.
    masterReference.clear();
}

UserInstaller::RequestId UserInstaller::installPackage (const juce::File& package, TarvexInstaller::Listener& requester,
                                                        const juce::String&)
{
    // Without the program nothing starts and no id is used; 0 tells the caller nothing was sent.
    if (!program.existsAsFile())
    {
        juce::Logger::writeToLog ("Cannot install for this user alone: " + program.getFullPathName() + " is missing");
        return 0;
    }

    const auto request = ++lastRequest;
    requesters[request] = &requester;

    const juce::StringArray command { program.getFullPathName(), "--install-for-user",
                                      package.getFullPathName(), "--home",
                                      home.getFullPathName(),    "--trust",
                                      trust.getFullPathName() };
    juce::Logger::writeToLog ("Installing " + package.getFileName() + " for this user alone, into " +
                              home.getFullPathName());

    // The reply holds only a weak reference, so a result posted after this object is gone reaches
    // no object.
    auto reply =
        whileAlive (juce::WeakReference<UserInstaller> (this),
                    [request] (UserInstaller& self, const juce::Result& result) { self.deliver (request, result); });

    // Called before the lock below is taken, because joinEnded takes the same non-recursive mutex.
    joinEnded();
    auto ended = std::make_shared<std::atomic<bool>> (false);
    const std::lock_guard<std::mutex> lock (threadsLock);
    threads.push_back ({ std::thread (
                             [command, reply, ended]() mutable
                             {
                                 const auto result = runInstall (command);
                                 // The flag is set only after the result is posted, so joinEnded
                                 // only joins a thread with nothing left to do.
                                 juce::MessageManager::callAsync ([reply, result]() mutable { reply (result); });
                                 *ended = true;
                             }),
                         ended });

    return request;
}

void UserInstaller::joinEnded()
{
    const std::lock_guard<std::mutex> lock (threadsLock);

    for (auto it = threads.begin(); it != threads.end();)
    {
        if (*it->ended)
        {
            it->thread.join();
            it = threads.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

void UserInstaller::forgetRequest (RequestId request)
{
    // The thread still runs to its end; deliver logs its result but finds no requester for it.
    requesters.erase (request);
}

void UserInstaller::deliver (RequestId request, const juce::Result& result)
{
    juce::Logger::writeToLog ("Installation for this user alone completed: " + result.getErrorMessage());
    const auto found = requesters.find (request);

    if (found == requesters.end())
        return;

    auto* requester = found->second;
    // Erased before the call, so the requester may make or withdraw requests from inside
    // installationFinished without meeting a stale entry.
    requesters.erase (found);
    requester->installationFinished (result);
}
} // namespace downloader
