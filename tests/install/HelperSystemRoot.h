#pragma once

#include "TestUtils.h"
#include "install/TarvexInstaller.h"
#include "platform/HelperBlessing.h"
#include "platform/Paths.h"

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace installtest
{
/** Keeps every log line, from any thread, and finds lines by their start. */
class CapturingLogger : public testutils::CapturingLogger
{
public:
    int count (const juce::String& start) const
    {
        int n = 0;

        for (auto& line : get())
            n += line.startsWith (start) ? 1 : 0;

        return n;
    }

    bool has (const juce::String& start) const { return count (start) > 0; }

    juce::String all() const { return get().joinIntoString ("\n"); }
};

/** Keeps every analytics event as "name: additional_info" (errors as "error: message - additional_info"). */
class CapturingAnalytics
{
public:
    CapturingAnalytics() { juce::Analytics::getInstance()->addDestination (new Destination (store)); }
    ~CapturingAnalytics() { juce::Analytics::deleteInstance(); }

    juce::StringArray get() const
    {
        const juce::ScopedLock sl (store->lock);
        return store->events;
    }

    juce::StringArray named (const juce::String& start) const
    {
        juce::StringArray found;

        for (auto& e : get())
            if (e.startsWith (start))
                found.add (e);

        return found;
    }

private:
    struct Store
    {
        juce::CriticalSection lock;
        juce::StringArray events;
    };

    struct Destination : juce::AnalyticsDestination
    {
        explicit Destination (std::shared_ptr<Store> s) : store (std::move (s)) {}

        void logEvent (const AnalyticsEvent& event) override
        {
            const juce::ScopedLock sl (store->lock);
            const auto info = event.parameters["additional_info"];
            store->events.add (event.name == "error" ? "error: " + event.parameters["message"] + " - " + info
                                                     : event.name + ": " + info);
        }

        std::shared_ptr<Store> store;
    };

    std::shared_ptr<Store> store = std::make_shared<Store>();
};

/** The development signing set, made once per test process. */
inline juce::File devCertificates()
{
    struct Certificates
    {
        Certificates()
        {
            juce::ChildProcess make;
            make.start (juce::StringArray { TARVEX_SOURCE_DIR "/scripts/make-dev-certs", folder.getFullPathName() });
            (void) make.readAllProcessOutput();
        }

        ~Certificates() { (void) folder.deleteRecursively(); }

        // One per process: test processes run side by side and each removes its own at exit.
        juce::File folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                .getChildFile ("tarvex-test-certs-" + juce::String (::getpid()));
    };

    static Certificates certificates;
    return certificates.folder;
}

inline juce::File builtTool (const char* name)
{
    return juce::File (TARVEX_BINARY_DIR "/bin").getChildFile (name);
}

/** A temporary home and a system root (TARVEX_SYSTEM_ROOT) for the life of the object. The
    support folder is placed where the helper under --root allows repairs: ROOT + the user's home
    from the user database + "/.config/Tarvex". Any helper left running in the root is stopped.
*/
class HelperSystemRoot
{
public:
    HelperSystemRoot()
    {
        (void) root.createDirectory();
        ::chmod (root.getFullPathName().toRawUTF8(), 0755);
        ::setenv ("TARVEX_SYSTEM_ROOT", root.getFullPathName().toRawUTF8(), 1);

        const auto config = root.getFullPathName() + userHome() + "/.config";
        ::setenv ("XDG_CONFIG_HOME", config.toRawUTF8(), 1);
    }

    ~HelperSystemRoot()
    {
        stopHelper (SIGTERM);
        ::unsetenv ("TARVEX_SYSTEM_ROOT");
        ::unsetenv ("XDG_CONFIG_HOME");
        (void) root.deleteRecursively();
    }

    static juce::String userHome()
    {
        const auto* entry = ::getpwuid (::getuid());
        return entry != nullptr ? juce::String (entry->pw_dir) : juce::String ("/nonexistent");
    }

    /** The real system's environment with the dev trust file and a recorded warning box. */
    TarvexInstaller::Environment environment()
    {
        auto env = TarvexInstaller::Environment::system();
        env.blessing.sources.trust = devCertificates().getChildFile ("installer-trust.pem");
        env.showWarning = [this] (const juce::String& title, const juce::String& message)
        { warnings.add (title + ": " + message); };
        return env;
    }

    /** The process of the installed helper serving the root's socket; 0 when none. */
    static int helperProcess()
    {
        return platform::HelperBlessing::runningHelperProcess (platform::Paths::helperSocket(),
                                                               platform::Paths::installedHelper());
    }

    /** Sends `signal` to the running helper and, for stop signals, waits until it is gone. */
    static void stopHelper (int signal)
    {
        if (const auto pid = helperProcess(); pid > 0)
        {
            ::kill (pid, signal);
            testutils::pumpUntil ([pid] { return !platform::HelperBlessing::isProcessRunning (pid); }, 5000);
        }
    }

    /** Stops `pid` with SIGSTOP and waits until it really is stopped (kill returns before that). */
    static bool pauseProcess (int pid)
    {
        ::kill (pid, SIGSTOP);
        return testutils::pumpUntil (
            [pid]
            {
                const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
                return stat.fromLastOccurrenceOf (")", false, false).trimStart().startsWithChar ('T');
            });
    }

    /** Builds a package signed with the dev set from files (path below the install target, content). */
    juce::File makePackage (const juce::String& name, const juce::StringPairArray& files) const
    {
        const auto payload = packages.getChildFile (name + ".payload");

        for (auto& path : files.getAllKeys())
        {
            const auto file = payload.getChildFile (path);
            (void) file.getParentDirectory().createDirectory();
            (void) file.replaceWithText (files[path]);
        }

        const auto certs = devCertificates();
        const auto out = packages.getChildFile (name);
        juce::ChildProcess build;
        build.start (
            juce::StringArray { builtTool ("tarvex-pkgbuild").getFullPathName(), "--root", payload.getFullPathName(),
                                "--cert", certs.getChildFile ("installer.pem").getFullPathName(), "--key",
                                certs.getChildFile ("installer.key").getFullPathName(), "--chain",
                                certs.getChildFile ("chain.pem").getFullPathName(), "--out", out.getFullPathName() });
        (void) build.readAllProcessOutput();
        build.waitForProcessToFinish (60000);
        return out;
    }

    testutils::TemporaryHome home;
    const juce::File root = home.folder.getChildFile ("system-root");
    const juce::File packages = home.folder.getChildFile ("packages");
    juce::StringArray warnings;
};

/** Records what a TarvexInstaller tells its listeners, and whether each call came on the message thread. */
struct RecordingListener : TarvexInstaller::Listener
{
    void installationFinished (juce::Result result) override
    {
        record();
        results.push_back (result);
    }

    void connectionMade() override
    {
        record();
        ++made;
    }

    void connectionLost (HelperConnectionError error) override
    {
        record();
        lost.push_back (error);
    }

    void record()
    {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
    }

    std::vector<juce::Result> results;
    std::vector<HelperConnectionError> lost;
    int made = 0;
    bool onMessageThread = true;
};
} // namespace installtest
