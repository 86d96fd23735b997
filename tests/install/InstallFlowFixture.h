#pragma once

#include "RecordingUserInteraction.h"
#include "catalogue/Item.h"
#include "devservice/DevService.h"
#include "install/HelperSystemRoot.h"
#include "install/InstallJob.h"
#include "install/InstallerCache.h"
#include "install/InstallerStaging.h"

namespace installtest
{
/** Captures every box and opened page of the install road instead of showing windows. */
using CapturingNotifier = testutils::RecordingUserInteraction;

/** Counts an item's status notifications and checks they arrive on the message thread. */
struct ItemWatcher : downloader::Item::Listener
{
    void itemStatusChanged (downloader::Item* item) override
    {
        onMessageThread = onMessageThread && juce::MessageManager::getInstance()->isThisTheMessageThread();
        ++calls;
        sawDownloading = sawDownloading || item->downloading;
        sawInstalling = sawInstalling || item->installing;

        if (onChange)
            onChange (*item);
    }

    int calls = 0;
    bool onMessageThread = true, sawDownloading = false, sawInstalling = false;
    std::function<void (downloader::Item&)> onChange;
};

/** Everything an install runs against: a temporary home and system root, the web service
    simulator serving packages from a folder of the test's own, the demo account's session, and on
    request the real helper reached through the shared TarvexInstaller.
*/
struct InstallFlowTest : testing::Test
{
    void SetUp() override
    {
        (void) servedPackages.createDirectory();

        // A dropped download is tried again at once: the tests never wait out a pause.
        downloader::BackgroundDownload::Timing quick;
        quick.retryPausesMs = { 1, 2, 3 };
        downloader::InstallJob::setTimingForNewJobs (quick);
        downloader::InstallerCache::setPolicy ({});

        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
        email = "demo@tarvex.test";
        cookie = service.openSession (email.toStdString());
        ASSERT_TRUE (cookie.isNotEmpty());
    }

    void TearDown() override
    {
        installer.reset();
        TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
        service.stop();
        downloader::InstallJob::setTimingForNewJobs ({});
        downloader::InstallerCache::setPolicy ({});
    }

    /** Installs and connects the real helper in the system root; the installer stays shared. */
    void connectHelper()
    {
        TarvexInstaller::setEnvironmentForNewInstances (system.environment());
        installer = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();
        ASSERT_TRUE (testutils::pumpUntil ([this] { return (*installer)->isConnected(); }, 20000)) << logger.all();
    }

    /** A shared TarvexInstaller that finds no helper anywhere, so no request can be sent. */
    void useMissingHelper()
    {
        auto env = system.environment();
        env.bundledHelper = system.root.getChildFile ("nowhere/com.tarvex.tarvexhelper");
        env.blessing.sources.helper = env.bundledHelper;
        TarvexInstaller::setEnvironmentForNewInstances (env);
        installer = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();
    }

    /** A signed package that installs the plug-in bundle `bundle` (under usr/local/lib/vst3) in
        `version`, padded past the size below which downloads are examined; served as `fileName`.
    */
    juce::File servePackage (const juce::String& fileName, const juce::String& bundle, const juce::String& version)
    {
        juce::StringPairArray files;
        const auto contents = "usr/local/lib/vst3/" + bundle + ".vst3/Contents/";
        files.set (contents + "Info.plist", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                                            "<key>CFBundleShortVersionString</key><string>" +
                                                version + "</string></dict></plist>\n");
        files.set (contents + "Resources/padding.txt", juce::String::repeatedString ("0123456789abcdef", 10000));
        const auto built = system.makePackage (fileName, files);
        const auto served = servedPackages.getChildFile (fileName);
        (void) built.copyFileTo (served);
        return served;
    }

    /** A file served as `fileName` holding `data`. */
    juce::File serveBytes (const juce::String& fileName, const juce::MemoryBlock& data)
    {
        const auto served = servedPackages.getChildFile (fileName);
        (void) served.replaceWithData (data.getData(), data.getSize());
        return served;
    }

    juce::String fileUrl (const juce::String& visibility, const juce::String& fileName) const
    {
        return juce::String (service.getOrigin()) + "/files/" + visibility + "/" + fileName;
    }

    /** Files left in the private cache folder (temporary downloads) apart from the log. */
    static juce::Array<juce::File> leftoverDownloads()
    {
        return platform::Paths::cacheFolder().findChildFiles (juce::File::findFiles, false, "download*");
    }

    /** Partial downloads and their validators, kept for a download that can continue. */
    static juce::Array<juce::File> partialDownloads()
    {
        return downloader::InstallJob::partialDownloadsFolder().findChildFiles (juce::File::findFiles, false, "*");
    }

    /** The installers kept in the cache of verified installers. */
    static juce::Array<juce::File> cachedInstallers()
    {
        return downloader::InstallerCache::defaultFolder().findChildFiles (juce::File::findFiles, false, "*");
    }

    static juce::Array<juce::File> stagedFiles()
    {
        return platform::Paths::stagingFolder().findChildFiles (juce::File::findFiles, false, "*");
    }

    static juce::File installedBundlePlist (const juce::String& bundle)
    {
        return platform::Paths::systemRoot().getChildFile ("usr/local/lib/vst3/" + bundle +
                                                           ".vst3/Contents/Info.plist");
    }

    CapturingLogger logger;
    CapturingAnalytics analytics;
    HelperSystemRoot system;
    CapturingNotifier notifier;
    const juce::File servedPackages = system.home.folder.getChildFile ("served");
    devservice::DevService service {
        { TARVEX_SOURCE_DIR "/devservice/demo-data", servedPackages.getFullPathName().toStdString(), {}, 0 }
    };
    juce::String email, cookie;
    std::unique_ptr<juce::SharedResourcePointer<TarvexInstaller>> installer;
};
} // namespace installtest
