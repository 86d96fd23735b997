#pragma once

#include "catalogue/InstallChecker.h"
#include "catalogue/Item.h"
#include "install/InstallJob.h"

namespace downloader
{
/** A product of the catalogue.

    Built on the catalogue's thread from the catalogue entry and handed to the message thread
    with the catalogue; its catalogue data never changes after that.

    Installing runs the install road of every item (InstallJob) with the product's address, its
    account parameters for a private download, and the catalogue product's texts; `install()`
    returns at once. Destroying the item ends its install work.
*/
class StandardItem : public Item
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

    /** True while a step of the install is posted to the message thread and not yet run. */
    bool isUpdatePending() const { return job.isUpdatePending(); }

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

    bool owned = false;
    bool privateDownload = false;
    juce::StringPairArray uiData;
    const juce::String accountEmail;
    const juce::String sessionCookie;
    const juce::String vst2Folder;

private:
    InstallJob::Texts installTexts() const;

    InstallJob job { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardItem)
};
} // namespace downloader
