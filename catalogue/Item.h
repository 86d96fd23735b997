#pragma once

#include "catalogue/VersionNumber.h"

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
    virtual ~Item() = default;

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

    /** The catalogue ids this product replaces (a copy). */
    virtual juce::StringArray getReplaces() = 0;

    /** Invalid when unknown. */
    virtual VersionNumber getInstalledVersion() = 0;

    /** Starts downloading and installing; the result says whether it could start. */
    virtual juce::Result install() = 0;

    virtual void cancelDownload() = 0;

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
    void notifyListeners() { listeners.call ([this] (Listener& l) { l.itemStatusChanged (this); }); }

    std::atomic<juce::int64> bytesDownloaded { 0 };
    std::atomic<juce::int64> totalBytes { 0 };
    std::atomic<bool> downloading { false };
    std::atomic<bool> installing { false };
    std::atomic<bool> active { false };

private:
    juce::ListenerList<Listener> listeners;
};
} // namespace downloader
