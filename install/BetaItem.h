#pragma once

#include "catalogue/Item.h"
#include "install/TarvexInstaller.h"

namespace downloader
{
/** A beta build offered to a tester, listed first under "Beta Builds".

    Built on the beta client's thread and handed to the message thread with its list; its data
    never changes after that.

    Installs like a catalogue product (download into a temporary file, validation, staging, the
    helper's install), with its own log lines, boxes and analytics errors, and always sends the
    account's e-mail address and cookie with the download. `progress` and `finished` run on the
    download task's thread; everything else on the message thread. Destroying the item stops its
    download and leaves the helper's listeners.
*/
class BetaItem : public Item,
                 public juce::URL::DownloadTaskListener,
                 public TarvexInstaller::Listener,
                 public juce::AsyncUpdater
{
public:
    BetaItem (juce::String productName, juce::String accountEmail, juce::String sessionCookie);
    ~BetaItem() override;

    bool isInstalled() override { return false; }
    juce::Result isInstallable() override;
    juce::String getSection() override { return "Beta Builds"; }
    int getSectionSortOrderHint() override { return -1; }
    juce::String getId() override { return {}; }
    juce::String getName() override { return name; }
    VersionNumber getLatestVersion() override { return VersionNumber (version); }
    bool isOwned() override { return true; }
    bool hasDemo() override { return false; }
    juce::StringArray getReplaces() override { return {}; }
    VersionNumber getInstalledVersion() override { return {}; }
    /** Fails at once when there is no installer for this platform; otherwise starts the download. */
    juce::Result install() override;

    /** Stops a running download and forgets its temporary file. */
    void cancelDownload() override;

    juce::Result uninstall() override { return juce::Result::fail ("Uninstall not supported for beta items"); }
    juce::String getUiData (const juce::String& key) override { return uiData[key]; }
    juce::URL getShopUrl() override { return shopUrl; }

    /** Download task callbacks: called on the download task's thread. */
    void progress (juce::URL::DownloadTask* task, juce::int64 bytes, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask* task, bool success) override;

    /** The helper's answer to this item's install request. Message thread. */
    void installationFinished (juce::Result result) override;

    const juce::String name;
    juce::String version;
    juce::String downloadUrl;
    juce::String installerName;
    bool devBuild = false;
    const juce::String email, cookie;

    // Install side: written on the message thread, except that the download task's thread sets
    // `downloadSucceeded` (and the item's progress fields).
    std::unique_ptr<juce::URL::DownloadTask> downloadTask;
    std::unique_ptr<juce::TemporaryFile> tempDownload;
    juce::File stagedInstaller;
    std::atomic<bool> downloadSucceeded { false };

    /** "description", "size" and "dev_build"; keys compared ignoring case. */
    juce::StringPairArray uiData;

    /** The vendor web site's base address. */
    juce::URL shopUrl;

private:
    void handleAsyncUpdate() override;
    void leaveInstaller();

    /** A box asked for on the download task's thread, shown by the next update. Guarded by `boxLock`. */
    juce::CriticalSection boxLock;
    juce::String pendingBoxTitle, pendingBoxMessage;

    /** Held from the install request until its answer, so the helper connection outlives it. */
    std::unique_ptr<juce::SharedResourcePointer<TarvexInstaller>> installer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BetaItem)
};
} // namespace downloader
