#pragma once

#include "install/PackageInstaller.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace downloader
{
/** Installs a package for the current user alone, without the privileged helper: the helper
    program that ships beside the application runs as the user (`--install-for-user`), checks the
    package's signature with the same tools and accepted companies as the installed helper, and
    installs the payload under the same rules into the user's folders (~/.vst3, ~/.lv2, ~/.clap,
    ~/.vst and the user's data folder). Its reply has the helper's form ("0; success",
    "1; Invalid certificate", ...).

    N.B. each install runs the program on a thread of its own; the result is handed to the message
    thread. Destroying the object waits for the programs that still run (an install is never cut
    off halfway) and delivers nothing more.
*/
class UserInstaller : public PackageInstaller
{
public:
    /** What the install runs and where: the helper program, the home folder that holds the user's
        install folders, and the package trust.
    */
    struct Places
    {
        juce::File program, home, trust;

        /** The helper and the trust beside the application's executable (the installed trust
            when none is there), and the user's home.
        */
        static Places system();
    };

    /** Uses the places set with `setPlacesForNewInstances`, or the system's. This is the
        constructor `juce::SharedResourcePointer` uses.
    */
    UserInstaller();
    explicit UserInstaller (Places places);

    /** Makes later default-constructed objects use `places` (nothing: the system's); for tests. */
    static void setPlacesForNewInstances (std::optional<Places> places);
    ~UserInstaller() override;

    RequestId installPackage (const juce::File& package, TarvexInstaller::Listener& requester,
                              const juce::String& productId) override;
    void forgetRequest (RequestId request) override;

private:
    void deliver (RequestId request, const juce::Result& result);

    const juce::File program, home, trust;

    /** The requester of each outstanding request. Message thread. */
    std::map<RequestId, TarvexInstaller::Listener*> requesters;

    /** One thread per install, with the flag it sets when it has ended. */
    struct Run
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };

    /** Joins the threads of the installs that have ended. */
    void joinEnded();

    std::mutex threadsLock;
    std::vector<Run> threads; // guarded by threadsLock

    JUCE_DECLARE_WEAK_REFERENCEABLE (UserInstaller)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserInstaller)
};
} // namespace downloader
