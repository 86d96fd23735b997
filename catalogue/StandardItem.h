#pragma once

#include "catalogue/InstallChecker.h"
#include "catalogue/Item.h"
#include "install/TarvexInstaller.h"

namespace downloader
{
/** A product of the catalogue.

    Built on the catalogue's thread from the catalogue entry and handed to the message thread
    with the catalogue; its catalogue data never changes after that.

    Installing: `install()` downloads the installer into a temporary file; when the download has
    ended the item validates and stages it and asks the privileged helper to install it, then
    takes the helper's result. Every step is driven by callbacks, so `install()` returns at once.
    The download task's `progress` and `finished` run on its own thread and only store values and
    post an update; everything else, listener calls included, happens on the message thread.
    Destroying the item stops its download and leaves the helper's listeners.
*/
class StandardItem : public Item,
                     public juce::URL::DownloadTaskListener,
                     public TarvexInstaller::Listener,
                     public juce::AsyncUpdater
{
public:
    StandardItem (juce::String email, juce::String cookie, juce::String vst2FolderSetting);
    ~StandardItem() override;

    bool isInstalled() override;
    juce::Result isInstallable() override;
    juce::String getSection() override { return section; }
    int getSectionSortOrderHint() override { return sectionOrder; }
    juce::String getId() override { return id; }
    juce::String getName() override { return name; }
    VersionNumber getLatestVersion() override { return latestVersion; }
    bool isOwned() override { return owned; }
    bool hasDemo() override { return !privateDownload; }
    juce::StringArray getReplaces() override { return replaces; }
    VersionNumber getInstalledVersion() override;
    /** Starts downloading the installer; a failure when no download could be started. Message thread. */
    juce::Result install() override;

    /** Stops a running download and forgets its temporary file. Message thread. */
    void cancelDownload() override;

    /** Uninstalling is not offered: always fails with "Not implemented". */
    juce::Result uninstall() override;
    juce::String getUiData (const juce::String& key) override { return uiData[key]; }
    juce::URL getShopUrl() override { return shopUrl; }

    /** Download task callbacks: called on the download task's thread. */
    void progress (juce::URL::DownloadTask* task, juce::int64 bytes, juce::int64 totalLength) override;
    void finished (juce::URL::DownloadTask* task, bool success) override;

    /** The helper's answer to this item's install request. Message thread. */
    void installationFinished (juce::Result result) override;

    /** The host name shown where the user is sent to the vendor web site. */
    juce::String siteHostName;

    // Catalogue data, filled by the catalogue parser.
    juce::String id;
    juce::String section;
    int sectionOrder = 0;
    juce::StringArray replaces;
    juce::URL downloadUrl;
    juce::URL shopUrl;
    juce::String installerName;
    juce::String name { "unknown" };
    VersionNumber latestVersion;
    std::unique_ptr<InstallChecker> installChecker;

    // Install side: written on the message thread, except that the download task's thread sets
    // `downloadSucceeded` (and the item's progress fields).
    std::unique_ptr<juce::URL::DownloadTask> downloadTask;
    std::unique_ptr<juce::TemporaryFile> tempDownload;
    juce::File stagedInstaller;
    std::atomic<bool> downloadSucceeded { false };

    bool owned = false;
    bool privateDownload = false;
    juce::StringPairArray uiData;
    const juce::String accountEmail;
    const juce::String sessionCookie;
    const juce::String vst2Folder;

private:
    void handleAsyncUpdate() override;
    void leaveInstaller();

    /** A box asked for on the download task's thread, shown by the next update. Guarded by `boxLock`. */
    juce::CriticalSection boxLock;
    juce::String pendingBoxTitle, pendingBoxMessage;

    /** Held from the install request until its answer, so the helper connection outlives it. */
    std::unique_ptr<juce::SharedResourcePointer<TarvexInstaller>> installer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardItem)
};
} // namespace downloader
