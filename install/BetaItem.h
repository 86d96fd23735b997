#pragma once

#include "catalogue/Item.h"

namespace downloader
{
/** A beta build offered to a tester, listed first under "Beta Builds".

    Built on the beta client's thread and handed to the message thread with its list; its data
    never changes after that.

    Installs on the road of every item, with its own log lines, boxes and analytics errors, and
    always sends the account's e-mail address and cookie with the download.
*/
class BetaItem : public Item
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
    /** Fails when there is no installer for this platform; otherwise the download address with
        the account's e-mail address and cookie, and the beta build's texts.
    */
    juce::Result planInstall (InstallPlan& plan) override;

    juce::Result uninstall() override { return juce::Result::fail ("Uninstall not supported for beta items"); }
    juce::String getUiData (const juce::String& key) override { return uiData[key]; }
    juce::URL getShopUrl() override { return shopUrl; }

    const juce::String name;
    juce::String version;
    juce::String downloadUrl;
    juce::String installerName;
    bool devBuild = false;

    /** The vendor's SHA-256 (lower case) and size of the installer; empty and -1 when not given. */
    juce::String installerSha256;
    juce::int64 installerSize = -1;
    const juce::String email, cookie;

    /** "description", "size" and "dev_build"; keys compared ignoring case. */
    juce::StringPairArray uiData;

    /** The vendor web site's base address. */
    juce::URL shopUrl;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BetaItem)
};
} // namespace downloader
