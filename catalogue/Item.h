#pragma once

#include "catalogue/InstallCheck.h"
#include "core/VersionNumber.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace downloader
{
/** One row of the downloads list: a product of the catalogue or a beta build.

    The status queries and listener calls happen on the message thread. The progress and state
    fields are written by download and install work on other threads and may be read anywhere.
*/
class Item
{
public:
    /** Ends any install work first: its download thread only touches the fields below. */
    virtual ~Item() { work.reset(); }

    virtual bool isInstalled() = 0;

    /** Ok, or a failure whose message tells the user why the item cannot be installed. */
    virtual juce::Result isInstallable() = 0;

    /** The heading under which the item is listed. */
    virtual juce::String getSection() = 0;

    /** Sorts sections, smaller first. */
    virtual int getSectionSortOrderHint() = 0;

    virtual juce::String getId() = 0;
    virtual juce::String getName() = 0;
    virtual VersionNumber getLatestVersion() = 0;

    /** True when the signed-in account owns the product. */
    virtual bool isOwned() = 0;

    /** True when the product may be installed without owning it. */
    virtual bool hasDemo() = 0;

    /** True when installing it installs the demo: the account does not own it, but it has one. */
    bool isDemo() { return !isOwned() && hasDemo(); }

    /** The catalogue ids this product replaces (a copy). */
    virtual juce::StringArray getReplaces() = 0;

    /** Invalid when unknown. */
    virtual VersionNumber getInstalledVersion() = 0;

    /** What its install checks found on the disk (a plug-in bundle or file); none when nothing
        is installed or the checks cannot say.
    */
    virtual juce::File getInstalledLocation() { return {}; }

    /** Which folders hold the installed product: everyone's, or the current user's own. */
    virtual InstallPlace getInstalledPlace() { return isInstalled() ? InstallPlace::everyone : InstallPlace::nowhere; }

    /** What installing the item takes, as data: where its installer comes from and what its
        kind of item writes to the log, shows and reports along the road.
    */
    struct InstallPlan
    {
        juce::String productName;

        /** The address fetched (with any account parameters), and the address as the log and
            the messages show it (never with the account's cookie).
        */
        juce::URL url;
        juce::String urlText;

        /** The file name the installer is staged under. */
        juce::String installerName;

        /** Put before the "Downloading", "Finished downloading" and "Clearing active flag" lines. */
        juce::String logPrefix;

        /** The analytics error and the box text (before the code) for an HTTP status of 300 or more. */
        juce::String downloadFailedError, downloadFailedMessage;

        /** The analytics error when a finished download has no file or no installer name. */
        juce::String unexpectedError;

        /** The analytics error and the box text (before the reply) when the helper refuses. */
        juce::String helperError, helperErrorMessage;

        /** When not empty, the helper's refusal box offers "Manual Downloads", which opens this page. */
        juce::URL manualDownloadsPage;

        /** The vendor's SHA-256 of the installer (64 lower-case hexadecimal digits), or empty
            when the vendor gave none. Outside input, checked before it gets here.
        */
        juce::String expectedSha256;

        /** The vendor's size of the installer in bytes, or -1 when the vendor gave none. */
        juce::int64 expectedSize = -1;

        /** The version installed, which names the installer in the cache of verified installers. */
        juce::String version;
    };

    /** Fills in `plan`; a failure, with its message for the user, when the item cannot be
        installed now. The default has nothing to install.
    */
    virtual juce::Result planInstall (InstallPlan& plan);

    /** Install work for this item, run by the install road and owned by the item, so that the
        work ends before the item goes.
    */
    class Work
    {
    public:
        virtual ~Work() = default;

        /** Starts the install described by `plan`; a failure when it could not start. */
        virtual juce::Result start (const InstallPlan& plan) = 0;

        /** Stops a running download, or forgets a download that waits to be installed; work
            past its download goes on.
        */
        virtual void cancel() = 0;

        /** While held, a finished download waits (`waitingToInstall`) instead of going on to
            the helper; letting go of the hold installs a download that waits at once.
        */
        virtual void holdInstall (bool hold) = 0;

        /** True while a step has been posted to the message thread and not yet run. */
        virtual bool isUpdatePending() const = 0;
    };

    /** Starts downloading and installing through `work`; the result says whether it could
        start. Message thread.
    */
    virtual juce::Result install();

    /** Stops a running download. Message thread. */
    virtual void cancelDownload();

    /** True while the install work has a step posted to the message thread. */
    bool isUpdatePending() const { return work != nullptr && work->isUpdatePending(); }

    /** The install road's work for this item, attached by the install queue before the first
        install; destroyed first when the item goes.
    */
    std::unique_ptr<Work> work;

    virtual juce::Result uninstall() = 0;

    /** A display value from the catalogue ("image", "description", "notes", "size"); empty when absent. */
    virtual juce::String getUiData (const juce::String& key) = 0;

    virtual juce::URL getShopUrl() = 0;

    /** Told, on the message thread, whenever the item's state may have changed. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void itemStatusChanged (Item* item) = 0;
    };

    /** Adding a listener that is already present changes nothing. */
    void addListener (Listener* listener) { listeners.add (listener); }
    void removeListener (Listener* listener) { listeners.remove (listener); }

    /** Calls `itemStatusChanged` on every listener. Message thread only. */
    void notifyListeners()
    {
        listeners.call ([this] (Listener& l) { l.itemStatusChanged (this); });
    }

    std::atomic<juce::int64> bytesDownloaded { 0 };
    std::atomic<juce::int64> totalBytes { 0 };
    std::atomic<bool> downloading { false };
    std::atomic<bool> installing { false };
    std::atomic<bool> active { false };

    /** Set while the download is complete and its install waits for the install before it. */
    std::atomic<bool> waitingToInstall { false };

    /** Set while a dropped connection is tried again, until bytes arrive again. */
    std::atomic<bool> resuming { false };

    /** Set while the product's files are being removed. Message thread. */
    bool removing = false;

    /** The download's steady transfer speed in bytes a second; 0 until it is steady. */
    std::atomic<double> bytesPerSecond { 0 };

    /** How the last install of the item ended. Message thread. */
    struct Outcome
    {
        enum class Kind
        {
            none,
            installed,
            failed,
            cancelled
        };

        Kind kind = Kind::none;

        /** For a failure, what the user was told. */
        juce::String reason;
    };

    Outcome lastOutcome;

private:
    juce::ListenerList<Listener> listeners;
};
} // namespace downloader
