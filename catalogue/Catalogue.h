#pragma once

#include "catalogue/StandardItem.h"
#include "core/CancellableRequest.h"
#include "core/DownloaderConfiguration.h"
#include "core/DownloaderSettings.h"
#include "core/XmlTree.h"

#include <juce_graphics/juce_graphics.h>

namespace downloader
{
/** The vendor's product catalogue for the signed-in account.

    A download runs on the thread "installer downloader": the version check, the catalogue
    request, parsing into items, sorting and the advert image. The worker fills the members under
    `lock` and posts an update; the message thread then calls `onDownloadComplete` and the
    listeners, still holding `lock`, so a reader under `lock` never sees a half-built list.
*/
class Catalogue : private juce::AsyncUpdater, private juce::Thread, private Item::Listener
{
public:
    /** The service API version this application speaks. */
    static constexpr int apiVersion = 6;

    /** The outcome of the version check. */
    struct VersionError
    {
        juce::String url;     // where to get a newer application; may be empty
        juce::String message; // text for the user
        bool ok = true;       // this application may use the service
    };

    enum FailureReason : juce::int32
    {
        noFailure = 0,
        sessionRejected = 1,
        otherFailure = 2
    };

    /** Told on the message thread. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void itemStatusChanged (Item* item) = 0;
        virtual void catalogueUpdated() {}
    };

    /** What every product built by one download shares. */
    struct ItemContext
    {
        juce::String email, cookie, vst2Folder;
        juce::String defaultShopAddress;
        juce::String siteHostName;
        juce::File appDataFolder;

        /** The current user's data folder, where an install for one user puts "$APP_DATA_DIR". */
        juce::File userAppDataFolder;
    };

    Catalogue (Configuration& configuration, DownloaderSettings& settings);

    /** Stops the download (waiting up to 10 s) and records the installed-products summary. */
    ~Catalogue() override;

    /** Starts a download for the account; ignored while one runs. Message thread only. */
    void startDownload (const juce::String& accountEmail, const juce::String& sessionCookie,
                        std::function<void (VersionError, juce::Result, FailureReason)> onComplete);

    /** True while a download runs. */
    bool isDownloading() const { return isThreadRunning(); }

    /** The item with exactly this id, or null. Message thread only. */
    Item* getItemById (const juce::String& id);

    /** Records which products are installed, as the "install_summary" information event, with
        the screen's facts that `describeDesktop` gives.
    */
    void summariseInstalledItems();

    /** The desktop's size and scaling for the summary ("desktopSize", "scaling"); set by the
        application, which owns the screens. Message thread.
    */
    std::function<juce::StringPairArray()> describeDesktop;

    void addListener (Listener* l) { listeners.add (l); }
    void removeListener (Listener* l) { listeners.remove (l); }

    /** Builds one product per "item" child of `platformElement`, in document order. */
    static void buildItems (const pugi::xml_node& platformElement, const ItemContext& context,
                            juce::OwnedArray<Item>& destination);

    /** Section hint, then section, then owned first, then name in natural order ignoring case. */
    static void sortItems (juce::OwnedArray<Item>& items);

    /** Reads the version check's reply: nothing when it is not an XML document (the check is
        then passed over), else the outcome, with the service's message for the user in
        `displayMessage` when the reply has one and this application may go on.
    */
    static std::optional<VersionError> readVersionReply (const juce::String& text,
                                                         std::optional<juce::String>& displayMessage);

    /** The advert a catalogue names: the address it opens and its picture's address. */
    struct Advert
    {
        juce::String url, image;
    };

    /** Reads one reply of the catalogue request into `items`, `result` and `failureReason`
        (`items` must be empty); returns the advert when the reply is a catalogue with one.
        Takes `lock`; called on the worker thread.
    */
    std::optional<Advert> readCatalogueReply (const juce::String& text, int status);

    /** The number of products, and the product at `index` (null past the end); each read under
        the catalogue's lock, which is not held while the caller uses the item.
    */
    int getNumItems() const;
    Item* getItem (int index) const;

    /** The products in catalogue order, copied under the lock. */
    juce::Array<Item*> getItems() const;

    /** Takes `newItems` over in their order, deleting the previous products. The downloads list
        must be gone, or rebuilt right after. Message thread, or a test.
    */
    void replaceItems (juce::OwnedArray<Item>& newItems);

    /** Appends a product, taking ownership; for tests and tools that build a catalogue by hand. */
    void addItem (Item* newItem);

    /** The advert of the last download: its picture (invalid when none) and address. */
    juce::Image getAdvertImage() const;
    juce::String getAdvertUrl() const;

    // Guarded by `lock`.
    juce::Result result { juce::Result::fail ("Catalogue not downloaded") };
    FailureReason failureReason = otherFailure;
    juce::Image advertImage;
    juce::String advertUrl;

    /** The message of the last version check for the user; guarded by `displayMessageLock`. */
    juce::String getDisplayMessage() const;

    /** The settings, for the server message window. */
    DownloaderSettings& settings;

private:
    // A recursive lock: the completion callback reads under it.
    mutable juce::CriticalSection lock;
    juce::OwnedArray<Item> items; // guarded by `lock`

    void run() override;
    void handleAsyncUpdate() override;
    void itemStatusChanged (Item* item) override;

    /** Checks the application's version; false when it is refused and the run must end. */
    bool checkVersion();

    /** Requests `url` and reads at most `maximumBytes` of the reply (all when negative); false
        when no whole reply came. The destructor cancels a request in progress. Worker thread.
    */
    bool fetch (const juce::URL& url, int& statusCode, juce::MemoryBlock& body, juce::int64 maximumBytes = -1);

    static juce::String textFrom (const juce::MemoryBlock& body);

    void downloadAdvert (const Advert& advert);
    juce::String failureTextFor (const juce::String& text, int status) const;
    ItemContext makeItemContext() const;

    static constexpr const char* platform = "mac";
    std::function<void (VersionError, juce::Result, FailureReason)> onDownloadComplete;
    juce::ListenerList<Listener> listeners;

    Configuration& configuration;

    // Guarded by `lock`.
    juce::String email, cookie, vst2Folder;

    juce::CriticalSection displayMessageLock;
    juce::String displayMessage; // Guarded by `displayMessageLock`.

    VersionError versionError;

    // The worker's requests; the destructor cancels the one in progress, which ends it at once.
    CancellableRequest request;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Catalogue)
};
} // namespace downloader
