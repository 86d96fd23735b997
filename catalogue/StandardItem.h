#pragma once

#include "catalogue/InstallChecker.h"
#include "catalogue/Item.h"

namespace downloader
{
/** A product of the catalogue.

    Built on the catalogue's thread from the catalogue entry and handed to the message thread
    with the catalogue; its catalogue data never changes after that.

    Its install plan is the product's address (with the account for a private download) and the
    catalogue product's texts; the install road does the rest.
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
    InstallPlace getInstalledPlace() override;
    juce::File getInstalledLocation() override;
    /** The product's download address, with the account's e-mail address and cookie for a
        private download, and the catalogue product's texts. Never fails (`isInstallable` is the
        buttons' business).
    */
    juce::Result planInstall (InstallPlan& plan) override;

    /** Uninstalling is not offered: always fails with "Not implemented". */
    juce::Result uninstall() override;
    juce::String getUiData (const juce::String& key) override { return uiData[key]; }
    juce::URL getShopUrl() override { return juce::URL (shopAddress); }

    /** The host name shown where the user is sent to the vendor web site. */
    juce::String siteHostName;

    // Catalogue data, filled by the catalogue parser.
    juce::String id;
    juce::String section;
    int sectionOrder = 0;
    juce::StringArray replaces;
    juce::URL downloadUrl;

    /** Where the product is sold; made an address only when the user goes there. */
    juce::String shopAddress;
    juce::String installerName;
    juce::String name { "unknown" };
    VersionNumber latestVersion;
    std::unique_ptr<InstallChecker> installChecker;

    /** The vendor's SHA-256 (lower case) and size of the installer; empty and -1 when not given. */
    juce::String installerSha256;
    juce::int64 installerSize = -1;

    bool owned = false;
    bool privateDownload = false;
    juce::StringPairArray uiData;
    const juce::String accountEmail;
    const juce::String sessionCookie;
    const juce::String vst2Folder;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StandardItem)
};
} // namespace downloader
