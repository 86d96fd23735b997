#include "catalogue/Catalogue.h"

#include "catalogue/FileInstallCheck.h"
#include "catalogue/InstallerChecksum.h"
#include "catalogue/PluginInstallCheck.h"
#include "core/DeploymentSettings.h"
#include "core/DownloaderAnalytics.h"
#include "core/LeadingInteger.h"
#include "core/Version.h"
#include "core/XmlReader.h"
#include "platform/Paths.h"

namespace downloader
{
namespace
{
    constexpr const char* thisVersion = applicationVersion;

    /** Element names are compared ignoring case; the length check spares most comparisons. */
    bool isNamed (const juce::String& tag, juce::StringRef name)
    {
        return tag.getNumBytesAsUTF8() == name.text.sizeInBytes() - 1 && tag.equalsIgnoreCase (name);
    }

    /** The element's whole text content. Most elements hold one piece of text, which is shared
        rather than copied.
    */
    juce::String allText (const juce::XmlElement& element)
    {
        const auto* first = element.getFirstChildElement();

        if (first == nullptr)
            return {};

        if (first->isTextElement() && first->getNextElement() == nullptr)
            return first->getText();

        return element.getAllSubText();
    }

    juce::String textOf (const juce::XmlElement* element, const juce::String& fallback = {})
    {
        return element != nullptr ? allText (*element) : fallback;
    }

    const juce::Identifier pathAttribute ("path"), nameAttribute ("name"),
        minimumAttribute ("version_greater_or_equal"), maximumAttribute ("version_less_than");

    std::unique_ptr<InstallChecker> buildInstallChecker (const juce::XmlElement& checks,
                                                         const Catalogue::ItemContext& context)
    {
        auto checker = std::make_unique<InstallChecker>();

        for (auto* check : checks.getChildIterator())
        {
            if (isNamed (check->getTagName(), "file"))
            {
                auto path = check->getStringAttribute (pathAttribute);

                if (path.startsWith ("$APP_DATA_DIR"))
                    path = path.replace ("$APP_DATA_DIR", context.appDataFolder.getFullPathName());

                // The catalogue gives absolute paths; anything else cannot name a file here.
                checker->add (std::make_unique<FileInstallCheck> (juce::File::isAbsolutePath (path) ? juce::File (path)
                                                                                                    : juce::File()));
            }
            else if (isNamed (check->getTagName(), "plugin"))
            {
                checker->add (std::make_unique<PluginInstallCheck> (
                    check->getStringAttribute (nameAttribute), context.vst2Folder,
                    VersionNumber (check->getStringAttribute (minimumAttribute)),
                    VersionNumber (check->getStringAttribute (maximumAttribute))));
            }
        }

        return checker;
    }

    void fillUiData (StandardItem& item, const juce::XmlElement& ui)
    {
        bool sawSection = false, sawOrder = false, sawShop = false;

        for (auto* value : ui.getChildIterator())
        {
            const auto& tag = value->getTagName();

            if (isNamed (tag, "section_title"))
            {
                if (!std::exchange (sawSection, true))
                    item.section = allText (*value);
            }
            else if (isNamed (tag, "section_order_id"))
            {
                if (!std::exchange (sawOrder, true))
                    item.sectionOrder = leadingInteger (allText (*value));
            }
            else if (isNamed (tag, "shop_url"))
            {
                if (!std::exchange (sawShop, true))
                    item.shopUrl = juce::URL (allText (*value));
            }
            else if (!isNamed (tag, "tags"))
            {
                // Display values are read in order: a later one of the same name replaces it.
                item.uiData.set (tag, allText (*value));
            }
        }
    }

    std::unique_ptr<StandardItem> buildItem (const juce::XmlElement& entry, const Catalogue::ItemContext& context)
    {
        // One pass over the entry: for each named child only the first one counts.
        const juce::XmlElement *id = nullptr, *name = nullptr, *version = nullptr, *url = nullptr, *shop = nullptr,
                               *installerName = nullptr, *privateDownload = nullptr, *owned = nullptr,
                               *replaces = nullptr, *ui = nullptr, *checks = nullptr, *sha256 = nullptr,
                               *size = nullptr;

        for (auto* child : entry.getChildIterator())
        {
            const auto& tag = child->getTagName();
            const juce::XmlElement** slot = isNamed (tag, "id")                 ? &id
                                            : isNamed (tag, "name")             ? &name
                                            : isNamed (tag, "version")          ? &version
                                            : isNamed (tag, "url")              ? &url
                                            : isNamed (tag, "shop_url")         ? &shop
                                            : isNamed (tag, "installer_name")   ? &installerName
                                            : isNamed (tag, "private_download") ? &privateDownload
                                            : isNamed (tag, "owned")            ? &owned
                                            : isNamed (tag, "replaces")         ? &replaces
                                            : isNamed (tag, "ui")               ? &ui
                                            : isNamed (tag, "install_checks")   ? &checks
                                            : isNamed (tag, "installer_sha256") ? &sha256
                                            : isNamed (tag, "installer_size")   ? &size
                                                                                : nullptr;
            if (slot != nullptr && *slot == nullptr)
                *slot = child;
        }

        auto item = std::make_unique<StandardItem> (context.email, context.cookie, context.vst2Folder);
        item->siteHostName = context.siteHostName;
        item->id = textOf (id);
        item->name = textOf (name, "unknown");
        item->latestVersion = textOf (version);

        const auto address = textOf (url);
        item->downloadUrl = juce::URL (address);
        item->shopUrl = shop != nullptr ? juce::URL (allText (*shop)) : context.defaultShopUrl;
        item->installerName =
            installerName != nullptr ? allText (*installerName) : address.fromLastOccurrenceOf ("/", false, false);

        if (!(item->installerName.endsWithIgnoreCase (".pkg") || item->installerName.endsWithIgnoreCase (".exe")))
            juce::Logger::writeToLog ("invalid installer file name for " + item->name);

        item->installerSha256 = InstallerChecksum::readSha256 (textOf (sha256));
        item->installerSize = InstallerChecksum::readSize (textOf (size));

        if (textOf (sha256).trim().isNotEmpty() && item->installerSha256.isEmpty())
            juce::Logger::writeToLog ("invalid installer checksum for " + item->name);

        item->privateDownload = textOf (privateDownload, "no").equalsIgnoreCase ("yes");
        item->owned = textOf (owned) == "1";

        if (replaces != nullptr)
            for (auto* replaced : replaces->getChildIterator())
                if (replaced->getTagName().equalsIgnoreCase ("id"))
                    item->replaces.add (allText (*replaced));

        if (ui != nullptr)
            fillUiData (*item, *ui);

        if (checks != nullptr)
            item->installChecker = buildInstallChecker (*checks, context);

        return item;
    }
} // namespace

Catalogue::Catalogue (Configuration& configurationToUse, DownloaderSettings& settingsToUse)
    : juce::Thread ("installer downloader"), settings (settingsToUse), configuration (configurationToUse)
{
}

Catalogue::~Catalogue()
{
    // Never killed: the cancelled request returns at once and the worker leaves its locks.
    signalThreadShouldExit();
    request.cancel();
    (void) waitForThreadToExit (-1);
    cancelPendingUpdate();
    summariseInstalledItems();
}

void Catalogue::startDownload (const juce::String& accountEmail, const juce::String& sessionCookie,
                               std::function<void (VersionError, juce::Result, FailureReason)> onComplete)
{
    if (isThreadRunning())
        return;

    {
        const juce::ScopedLock sl (lock);
        email = accountEmail;
        cookie = sessionCookie;
        // The worker must not read the settings while the settings dialog may change them.
        vst2Folder = settings.tree.getProperty ("vst2").toString();
        items.clear();
        failureReason = otherFailure;
    }

    onDownloadComplete = std::move (onComplete);
    startThread();
}

juce::String Catalogue::getDisplayMessage() const
{
    const juce::ScopedLock sl (displayMessageLock);
    return displayMessage;
}

Catalogue::ItemContext Catalogue::makeItemContext() const
{
    const auto site = configuration.getSiteUrl();
    return { email,
             cookie,
             vst2Folder,
             juce::URL (site + deployment::shopPath),
             juce::URL (site).getDomain(),
             ::platform::Paths::appDataFolder() };
}

const juce::XmlElement* Catalogue::firstChild (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;

    return nullptr;
}

bool Catalogue::fetch (const juce::URL& url, int& statusCode, juce::MemoryBlock& body, juce::int64 maximumBytes)
{
    const auto reply = request.read (url, {}, body, maximumBytes);
    statusCode = reply.statusCode;
    return reply.completed();
}

juce::String Catalogue::textFrom (const juce::MemoryBlock& body)
{
    return XmlReader::textFrom (body.getData(), body.getSize());
}

std::optional<Catalogue::VersionError> Catalogue::readVersionReply (const juce::String& text,
                                                                    std::optional<juce::String>& message)
{
    const auto reply = XmlReader::parse (text);

    if (reply == nullptr)
        return std::nullopt;

    VersionError checked;
    juce::Logger::writeToLog ("My api version is " + juce::String (apiVersion) + " code version " + thisVersion);

    if (const auto* minimum = firstChild (*reply, "min_downloader_version"))
    {
        const auto required = minimum->getAllSubText();
        juce::Logger::writeToLog ("Version check response: " + required);
        const auto number = required.getIntValue();
        checked.ok = number >= 1 && number <= apiVersion;
        checked.message = minimum->getStringAttribute ("message");
        checked.url = minimum->getStringAttribute ("url");
    }
    else
    {
        checked.ok = false;
        checked.message = "Server error - no version element";
        juce::Logger::writeToLog (checked.message);
    }

    if (checked.ok)
        if (const auto* display = firstChild (*reply, "display_message"))
            message = display->getAllSubText();

    return checked;
}

bool Catalogue::checkVersion()
{
    const auto url =
        juce::URL (configuration.getBaseUrl() + "required-version.php").withParameter ("this_version", thisVersion);
    int status = 0;
    juce::MemoryBlock body;

    if (!fetch (url, status, body))
        return true;

    std::optional<juce::String> message;
    const auto checked = readVersionReply (textFrom (body), message);

    if (!checked.has_value())
        return true;

    versionError = *checked;

    if (checked->ok)
    {
        if (message.has_value())
        {
            const juce::ScopedLock sl (displayMessageLock);
            displayMessage = *message;
        }

        return true;
    }

    const juce::ScopedLock sl (lock);
    result = juce::Result::fail (checked->message);
    return false;
}

juce::String Catalogue::failureTextFor (const juce::String& text, int status) const
{
    const auto host = juce::URL (configuration.getSiteUrl()).getDomain();
    const juce::String support (deployment::supportEmail);

    const bool blocked = text.containsIgnoreCase ("captcha") || text.containsIgnoreCase ("security check") ||
                         text.containsIgnoreCase ("blocked") || (status != 200 && text.startsWith ("<html"));

    if (blocked)
        return "Your network connection was blocked by a security filter.\n\nThis can happen when using VPNs, mobile "
               "data, or certain ISPs. Try disabling your VPN or switching to a different network.\n\nYou can download "
               "software manually from our website at " +
               host + ".\n\nIf this message persists unexpectedly, please contact " + support;

    return "Error downloading catalogue (HTTP " + juce::String (status) +
           ").\n\nPlease check your internet connection and try again.\n\nYou can download software manually from "
           "our website at " +
           host + ".\n\nIf this message persists, please contact " + support;
}

void Catalogue::run()
{
    if (!checkVersion())
    {
        triggerAsyncUpdate();
        return;
    }

    juce::URL url;

    {
        const juce::ScopedLock sl (lock);
        url = juce::URL (configuration.getBaseUrl() + "get-products.php")
                  .withParameter ("email", email)
                  .withParameter ("cookie", cookie)
                  .withParameter ("this_version", thisVersion);
    }

    int status = 0;
    juce::MemoryBlock body;

    if (!fetch (url, status, body))
        juce::Logger::writeToLog ("Null input stream - no content");

    if (threadShouldExit())
        return;

    const auto text = textFrom (body);
    const auto address = url.toString (false);

    if (status >= 400)
        juce::Logger::writeToLog ("Got http error code " + text + " " + address + " with length " +
                                  juce::String (text.length()) + " and status " + juce::String (status));
    else
        juce::Logger::writeToLog ("Downloaded catalogue: " + address + " with length " + juce::String (text.length()) +
                                  " and status " + juce::String (status));

    const juce::ScopedLock sl (lock);

    if (const auto reply = readCatalogueReply (text, status))
        if (const auto* advert = firstChild (*reply, "advert"))
            downloadAdvert (*advert);

    triggerAsyncUpdate();
}

std::unique_ptr<juce::XmlElement> Catalogue::readCatalogueReply (const juce::String& text, int status)
{
    const juce::ScopedLock sl (lock);

    if (status == 401)
    {
        juce::Logger::writeToLog ("Catalogue download rejected our session (HTTP 401)");
        failureReason = sessionRejected;
        result = juce::Result::fail ("Your session has expired. Please sign in again.");
        return nullptr;
    }

    juce::String parseError;
    // A web page (an error page or a filter's challenge) gives no document: it is judged as text.
    auto reply = XmlReader::parse (text, &parseError);

    if (reply == nullptr)
    {
        juce::Logger::writeToLog ("Catalogue download failed - Status: " + juce::String (status));
        juce::Logger::writeToLog ("Response (first 1000 chars): " + text.substring (0, 1000));
        juce::Logger::writeToLog ("XML parse error: " + parseError);
        result = juce::Result::fail (failureTextFor (text, status));
        return nullptr;
    }

    if (!reply->getTagName().equalsIgnoreCase ("catalogue"))
    {
        const auto message = "Catalogue XML is not a catalogue. " + reply->getAllSubText();
        juce::Logger::writeToLog (message);
        result = juce::Result::fail (message);
        return nullptr;
    }

    juce::Logger::writeToLog ("Catalogue version is ok");

    if (const auto* products = firstChild (*reply, platform))
    {
        buildItems (*products, makeItemContext(), items);

        if (items.isEmpty())
        {
            result = juce::Result::fail ("No items found in catalogue");
        }
        else
        {
            result = juce::Result::ok();
            failureReason = noFailure;
            sortItems (items);
        }
    }

    return reply;
}

void Catalogue::buildItems (const juce::XmlElement& platformElement, const ItemContext& context,
                            juce::OwnedArray<Item>& destination)
{
    for (auto* entry : platformElement.getChildIterator())
    {
        if (!isNamed (entry->getTagName(), "item"))
            continue;

        auto item = buildItem (*entry, context);
        juce::Logger::writeToLog ("Parsing item: " + item->name + " with id: '" + item->id + "'");

        if (item->replaces.isEmpty())
            juce::Logger::writeToLog ("  -> " + item->name + " has no replaces entries");

        for (auto& replaced : item->replaces)
            juce::Logger::writeToLog ("  -> " + item->name + " replaces id: '" + replaced + "'");

        destination.add (item.release());
    }
}

void Catalogue::sortItems (juce::OwnedArray<Item>& items)
{
    // Each product's keys are read once; the comparison itself touches no virtual calls.
    struct Key
    {
        int hint;
        juce::String section, name;
        bool owned;
        Item* item;
    };

    std::vector<Key> keys;
    keys.reserve ((size_t) items.size());

    for (auto* item : items)
        keys.push_back (
            { item->getSectionSortOrderHint(), item->getSection(), item->getName(), item->isOwned(), item });

    std::sort (keys.begin(), keys.end(),
               [] (const Key& a, const Key& b)
               {
                   if (a.hint != b.hint)
                       return a.hint < b.hint;

                   if (const auto c = a.section.compare (b.section); c != 0)
                       return c < 0;

                   if (a.owned != b.owned)
                       return a.owned;

                   return a.name.compareNatural (b.name, false) < 0;
               });

    // Hand the items back in the new order without deleting any.
    items.clearQuick (false);

    for (auto& key : keys)
        items.add (key.item);
}

void Catalogue::downloadAdvert (const juce::XmlElement& advert)
{
    advertUrl = advert.getStringAttribute ("url");
    const auto imageUrl = advert.getStringAttribute ("image");

    if (imageUrl.isEmpty())
        return;

    int status = 0;
    juce::MemoryBlock bytes;
    bool opened = false;

    {
        const juce::ScopedUnlock unlocked (lock);
        opened = fetch (juce::URL (imageUrl), status, bytes, 0x20000000);
    }

    if (!opened)
        juce::Logger::writeToLog ("Could not download advert image " + imageUrl);

    advertImage = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
}

void Catalogue::handleAsyncUpdate()
{
    const juce::ScopedLock sl (lock);

    if (onDownloadComplete)
        onDownloadComplete (versionError, result, failureReason);

    listeners.call ([] (Listener& l) { l.catalogueUpdated(); });

    for (auto* item : items)
    {
        item->addListener (this);
        juce::Logger::writeToLog ("Catalogue item: " + item->getName() + " " + item->getLatestVersion().toString() +
                                  " existing version " + item->getInstalledVersion().toString());
    }
}

void Catalogue::itemStatusChanged (Item* item)
{
    listeners.call ([item] (Listener& l) { l.itemStatusChanged (item); });
}

int Catalogue::getNumItems() const
{
    const juce::ScopedLock sl (lock);
    return items.size();
}

Item* Catalogue::getItem (int index) const
{
    const juce::ScopedLock sl (lock);
    return items[index];
}

juce::Array<Item*> Catalogue::getItems() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<Item*> copy;
    copy.addArray (items.begin(), items.size());
    return copy;
}

void Catalogue::replaceItems (juce::OwnedArray<Item>& newItems)
{
    juce::OwnedArray<Item> previous;

    {
        const juce::ScopedLock sl (lock);
        previous.swapWith (items);
        items.swapWith (newItems);
    }
}

void Catalogue::addItem (Item* newItem)
{
    const juce::ScopedLock sl (lock);
    items.add (newItem);
}

juce::Image Catalogue::getAdvertImage() const
{
    const juce::ScopedLock sl (lock);
    return advertImage;
}

juce::String Catalogue::getAdvertUrl() const
{
    const juce::ScopedLock sl (lock);
    return advertUrl;
}

Item* Catalogue::getItemById (const juce::String& id)
{
    if (id.isEmpty())
    {
        juce::Logger::writeToLog ("getItemById: empty id passed, returning nullptr");
        return nullptr;
    }

    const juce::ScopedLock sl (lock);

    for (auto* item : items)
    {
        if (item->getId() == id)
        {
            juce::Logger::writeToLog ("getItemById: found '" + item->getName() + "' for id '" + id + "'");
            return item;
        }
    }

    juce::Logger::writeToLog ("getItemById: NO ITEM FOUND for id '" + id + "'");
    return nullptr;
}

void Catalogue::summariseInstalledItems()
{
    const juce::ScopedLock sl (lock);
    int installed = 0, owned = 0;
    juce::String summary;

    for (auto* item : items)
    {
        if (item->isInstalled())
        {
            ++installed;
            summary << item->getName().toLowerCase().removeCharacters (" ") << "-"
                    << item->getInstalledVersion().toString() << "|";
        }

        if (item->isOwned())
            ++owned;
    }

    juce::StringPairArray pairs;
    pairs.set ("numProductsInstalled", juce::String (installed));
    pairs.set ("numProductsNotInstalled", juce::String (items.size() - installed));
    pairs.set ("numProductsOwned", juce::String (owned));
    pairs.set ("installSummary", summary);

    if (describeDesktop != nullptr)
        pairs.addArray (describeDesktop());

    DownloaderAnalytics::logInformation ("install_summary", pairs);
}
} // namespace downloader
