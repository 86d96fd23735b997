/*
 * Downloads the product catalogue on its own thread and turns it into owned Item objects. run()
 * first asks the server for the minimum supported version. Unless that check fails, it fetches the
 * product list, parses it into StandardItems, sorts them and may also fetch an advert image. It
 * then posts an async update, and on the message thread the completion callback and the listeners
 * are called and the catalogue listens to each item. Shared state (credentials, items, result,
 * failure reason, advert) is guarded by lock and the display message by displayMessageLock;
 * startDownload is ignored while a download runs.
 */
#include "catalogue/Catalogue.h"

#include "catalogue/FileInstallCheck.h"
#include "catalogue/InstallerChecksum.h"
#include "catalogue/PluginInstallCheck.h"
#include "core/DeploymentSettings.h"
#include "core/DownloaderAnalytics.h"
#include "core/LeadingInteger.h"
#include "core/NaturalOrder.h"
#include "core/Version.h"
#include "core/XmlReader.h"
#include "core/XmlTree.h"
#include "platform/Paths.h"

#include <array>
#include <cstring>
#include <map>
#include <unordered_map>

namespace downloader
{
namespace
{
    constexpr const char* thisVersion = applicationVersion;

    /** Texts that many products share (display value names, section titles), kept once so that
        each product holds a reference rather than a copy of its own.
    */
    class SharedTexts
    {
    public:
        // Linear search by exact byte comparison; a match returns the kept string, so callers
        // share its text. Once 32 texts are kept, new ones are still returned but not kept, so
        // later equal texts each get their own copy.
        juce::String get (juce::StringRef text)
        {
            for (auto& known : texts)
                if (std::strcmp (known.toRawUTF8(), text.text.getAddress()) == 0)
                    return known;

            juce::String made (text);

            if (texts.size() < maximumKept)
                texts.push_back (made);

            return made;
        }

    private:
        static constexpr size_t maximumKept = 32;
        std::vector<juce::String> texts;
    };

    /** An element's name, measured once for comparing with several names. */
    class Tag
    {
    public:
        // Measures the name once and notes whether all of its bytes are below 0x80.
        explicit Tag (const pugi::xml_node& element) : name (element.name())
        {
            for (; name[length] != 0; ++length)
                ascii = ascii && (unsigned char) name[length] < 0x80;
        }

        /** True when the name is `lowerCaseName` ignoring case; in ASCII only a name of the same
            length can be.
        */
        bool is (std::string_view lowerCaseName) const
        {
            // Two ASCII names of different lengths can never match, so most comparisons end here.
            // For a non-ASCII name the length says nothing, so the comparison goes on to
            // XmlTree::isName.
            if (ascii && length != lowerCaseName.size())
                return false;

            // Most names are written as they are spelt here.
            return (ascii && std::memcmp (name, lowerCaseName.data(), length) == 0) ||
                   XmlTree::isName (name, lowerCaseName);
        }

        // Points into the element's own name, so a Tag must not outlive the parsed document.
        const char* const name;

    private:
        size_t length = 0;
        bool ascii = true;
    };

    /** Writes one line made of `parts` to the log, joined in one piece of memory: the catalogue
        writes several lines for each of its products.
    */
    void logJoined (std::initializer_list<juce::StringRef> parts)
    {
        // The joined length, summed first so one buffer can hold the line.
        size_t bytes = 0;

        for (auto part : parts)
            bytes += std::strlen (part.text.getAddress());

        std::array<char, 512> onStack;
        std::string onHeap;
        auto* line = onStack.data();

        // Lines of up to 512 bytes use the stack buffer; only longer ones allocate. No terminator
        // is written, because the length goes to verbatim with the pointer.
        if (bytes > onStack.size())
        {
            onHeap.resize (bytes);
            line = onHeap.data();
        }

        size_t written = 0;

        for (auto part : parts)
        {
            const auto size = std::strlen (part.text.getAddress());
            std::memcpy (line + written, part.text.getAddress(), size);
            written += size;
        }

        juce::Logger::writeToLog (XmlTree::verbatim ({ line, bytes }));
    }

    /** The text from `start` to the end of `text`, copied as it stands. */
    juce::String tail (const juce::String& text, size_t start)
    {
        // start is a byte offset into the UTF-8 text, not a character index; it must not exceed
        // the text's size, or substr throws.
        const std::string_view bytes (text.toRawUTF8());
        return XmlTree::verbatim (bytes.substr (start));
    }

    /** The address as `juce::URL` reads it; one without a query or anchor (most downloads) needs
        no reading.
    */
    juce::URL addressOf (const juce::String& address)
    {
        const std::string_view bytes (address.toRawUTF8());
        // Only text holding '?' or '#' is parsed; any other text is taken as the address
        // unchanged.
        const bool plain = bytes.find ('?') == std::string_view::npos && bytes.find ('#') == std::string_view::npos;
        return plain ? juce::URL::createWithoutParsing (address) : juce::URL (address);
    }

    /** True when the element's text is `expected`. */
    bool textIs (const pugi::xml_node& element, const char* expected, bool ignoringCase)
    {
        const auto view = XmlTree::textView (element);
        const juce::StringRef text = view;
        const juce::CharPointer_UTF8 wanted (expected);
        // "yes" ignoring case also accepts "YES"; with case, "1" accepts only "1".
        return (ignoringCase ? text.text.compareIgnoreCase (wanted) : text.text.compare (wanted)) == 0;
    }

    // A missing element gives the fallback, which is empty by default.
    juce::String textOf (const pugi::xml_node& element, const juce::String& fallback = {})
    {
        return element ? XmlTree::text (element) : fallback;
    }

    /** The file a catalogue's path names, with the application data folder in place of
        "$APP_DATA_DIR"; none for a path that is not absolute, which cannot name a file here.
    */
    juce::File fileAt (juce::String path, const juce::File& appDataFolder)
    {
        static constexpr std::string_view folderName = "$APP_DATA_DIR";

        if (path.startsWith ("$APP_DATA_DIR"))
        {
            // Most paths name the folder once, at the start.
            const std::string_view rest (path.toRawUTF8() + folderName.size());
            // When the placeholder appears once, the folder path is simply put in front of the
            // rest; otherwise every occurrence is replaced. With folder /data,
            // "$APP_DATA_DIR/Presets/a.txt" becomes "/data/Presets/a.txt".
            path = rest.find (folderName) == std::string_view::npos
                       ? appDataFolder.getFullPathName() + tail (path, folderName.size())
                       : path.replace ("$APP_DATA_DIR", appDataFolder.getFullPathName());
        }

        // This also ensures bytes is not empty below, so front() and back() are valid.
        if (!juce::File::isAbsolutePath (path))
            return {};

        // A path with nothing for JUCE to tidy ("//", "./", "../", a trailing "/" or "~") is
        // the file's path as it stands.
        const std::string_view bytes (path.toRawUTF8());
        // A check for "./" also catches "../". A path beginning with "~" fails the '/' test and
        // goes through the juce::File constructor.
        const bool plain = bytes.front() == '/' && bytes.back() != '/' && bytes.find ("//") == std::string_view::npos &&
                           bytes.find ("./") == std::string_view::npos;
        return plain ? juce::File::createFileWithoutCheckingPath (path) : juce::File (path);
    }

    std::unique_ptr<InstallChecker> buildInstallChecker (const pugi::xml_node& checks,
                                                         const Catalogue::ItemContext& context)
    {
        auto checker = std::make_unique<InstallChecker>();

        // Only elements count; elements named neither file nor plugin add no check.
        for (auto check = checks.first_child(); check; check = check.next_sibling())
        {
            if (check.type() != pugi::node_element)
                continue;

            if (XmlTree::isNamed (check, "file"))
            {
                // A file in the shared data folder may be in the user's own, after an install for one user.
                const auto path = XmlTree::attribute (check, "path");
                // The second file is given only for placeholder paths; for other paths it is left
                // as an empty File.
                checker->add (std::make_unique<FileInstallCheck> (
                    fileAt (path, context.appDataFolder),
                    path.startsWith ("$APP_DATA_DIR") ? fileAt (path, context.userAppDataFolder) : juce::File()));
            }
            else if (XmlTree::isNamed (check, "plugin"))
            {
                // A bound whose attribute is missing gives a VersionNumber built from an empty
                // view.
                checker->add (std::make_unique<PluginInstallCheck> (
                    XmlTree::attribute (check, "name"), context.vst2Folder,
                    VersionNumber (XmlTree::attributeView (check, "version_greater_or_equal")),
                    VersionNumber (XmlTree::attributeView (check, "version_less_than"))));
            }
        }

        return checker;
    }

    void fillUiData (StandardItem& item, const pugi::xml_node& ui, SharedTexts& shared)
    {
        bool sawSection = false, sawOrder = false, sawShop = false;

        // For section_title, section_order_id and shop_url only the first occurrence counts; tags
        // is skipped.
        for (auto value = ui.first_child(); value; value = value.next_sibling())
        {
            if (value.type() != pugi::node_element)
                continue;

            const Tag tag (value);

            if (tag.is ("section_title"))
            {
                if (!std::exchange (sawSection, true))
                    item.section = shared.get (XmlTree::textView (value));
            }
            else if (tag.is ("section_order_id"))
            {
                if (!std::exchange (sawOrder, true))
                    item.sectionOrder = leadingInteger (XmlTree::textView (value));
            }
            else if (tag.is ("shop_url"))
            {
                // This runs after buildItem has set shopAddress, so a shop_url inside ui replaces
                // the entry's own or the default.
                if (!std::exchange (sawShop, true))
                    item.shopAddress = XmlTree::text (value);
            }
            else if (!tag.is ("tags"))
            {
                // Display values are read in order: a later one of the same name replaces it.
                item.uiData.set (shared.get (tag.name), XmlTree::text (value));
            }
        }
    }

    // Reads one item element into a StandardItem. Unknown children are ignored, and a missing id,
    // url or version leaves that value empty.
    std::unique_ptr<StandardItem> buildItem (const pugi::xml_node& entry, const Catalogue::ItemContext& context,
                                             SharedTexts& shared)
    {
        // One pass over the entry: for each named child only the first one counts.
        static constexpr std::string_view names[] = { "id",
                                                      "name",
                                                      "version",
                                                      "url",
                                                      "shop_url",
                                                      "installer_name",
                                                      "private_download",
                                                      "owned",
                                                      "replaces",
                                                      "ui",
                                                      "install_checks",
                                                      "installer_sha256",
                                                      "installer_size" };
        // The enumerators must keep the same order as names, since each one indexes both names and
        // found.
        enum Slot
        {
            id,
            name,
            version,
            url,
            shop,
            installerName,
            privateDownload,
            owned,
            replaces,
            ui,
            checks,
            sha256,
            size
        };
        pugi::xml_node found[std::size (names)];

        for (auto child = entry.first_child(); child; child = child.next_sibling())
        {
            if (child.type() != pugi::node_element)
                continue;

            const Tag tag (child);

            // The first name that matches wins; if the same child name appears again, it is
            // recognised but ignored.
            for (size_t slot = 0; slot < std::size (names); ++slot)
            {
                if (tag.is (names[slot]))
                {
                    if (!found[slot])
                        found[slot] = child;

                    break;
                }
            }
        }

        auto item = std::make_unique<StandardItem> (context.email, context.cookie, context.vst2Folder);
        item->siteHostName = context.siteHostName;
        item->id = textOf (found[id]);
        // An entry with no name element is shown as "unknown".
        item->name = textOf (found[name], "unknown");
        item->latestVersion = XmlTree::textView (found[version]);

        const auto address = textOf (found[url]);
        item->downloadUrl = addressOf (address);
        item->shopAddress = found[shop] ? XmlTree::text (found[shop]) : context.defaultShopAddress;
        // Without installer_name, the name is the text after the address's last '/'. For
        // ".../files/public/bench-7.pkg" that is "bench-7.pkg"; with no '/' at all, npos + 1 wraps
        // to 0 and the whole address is used.
        item->installerName = found[installerName]
                                  ? XmlTree::text (found[installerName])
                                  : tail (address, std::string_view (address.toRawUTF8()).rfind ('/') + 1);

        if (!(item->installerName.endsWithIgnoreCase (".pkg") || item->installerName.endsWithIgnoreCase (".exe")))
            juce::Logger::writeToLog ("invalid installer file name for " + item->name);

        if (found[sha256])
        {
            const auto digest = XmlTree::text (found[sha256]);
            item->installerSha256 = InstallerChecksum::readSha256 (digest);

            // Only a digest that is not blank but cannot be read is logged; an empty one quietly
            // leaves no checksum.
            if (digest.trim().isNotEmpty() && item->installerSha256.isEmpty())
                juce::Logger::writeToLog ("invalid installer checksum for " + item->name);
        }

        if (found[size])
            item->installerSize = InstallerChecksum::readSize (XmlTree::text (found[size]));

        item->privateDownload = found[privateDownload] && textIs (found[privateDownload], "yes", true);
        item->owned = found[owned] && textIs (found[owned], "1", false);

        // Only id children of replaces are recorded, in document order.
        if (found[replaces])
            for (auto replaced = found[replaces].first_child(); replaced; replaced = replaced.next_sibling())
                if (replaced.type() == pugi::node_element && XmlTree::isNamed (replaced, "id"))
                    item->replaces.add (XmlTree::text (replaced));

        if (found[ui])
            fillUiData (*item, found[ui], shared);

        if (found[checks])
            item->installChecker = buildInstallChecker (found[checks], context);

        return item;
    }
} // namespace

Catalogue::Catalogue (Configuration& configurationToUse, DownloaderSettings& settingsToUse)
    : juce::Thread ("installer downloader"), settings (settingsToUse), configuration (configurationToUse)
{
}

// Cancelling the request wakes a blocking read so the wait can end. Cancelling the pending update
// keeps handleAsyncUpdate from running on a destroyed catalogue, and the install summary is taken
// from whatever items remain.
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
    // A second call during a download neither replaces nor calls the new callback.
    if (isThreadRunning())
        return;

    {
        const juce::ScopedLock sl (lock);
        email = accountEmail;
        cookie = sessionCookie;
        // The worker must not read the settings while the settings dialog may change them.
        vst2Folder = settings.tree.getProperty ("vst2").toString();
        // Clearing the owned array deletes the previous items; failureReason stays otherFailure
        // until a catalogue is read successfully.
        items.clear();
        failureReason = otherFailure;
    }

    // Set before the thread starts, so the callback is in place before any async update can be
    // posted.
    onDownloadComplete = std::move (onComplete);
    startThread();
}

juce::String Catalogue::getDisplayMessage() const
{
    const juce::ScopedLock sl (displayMessageLock);
    return displayMessage;
}

// Reads email, cookie and vst2Folder without locking; readCatalogueReply calls it with lock
// already held.
Catalogue::ItemContext Catalogue::makeItemContext() const
{
    const auto site = configuration.getSiteUrl();
    return { email,
             cookie,
             vst2Folder,
             site + deployment::shopPath,
             juce::URL (site).getDomain(),
             ::platform::Paths::appDataFolder(),
             ::platform::Paths::userAppDataFolder() };
}

// statusCode is set even when the read did not complete; the result is whether it completed.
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

// Returns nothing when the reply does not parse. Otherwise, ok is true only for a minimum between
// 1 and apiVersion: text such as "abc" reads as 0 and fails, and a value above apiVersion fails. A
// display message is passed out only when the version is ok.
std::optional<Catalogue::VersionError> Catalogue::readVersionReply (const juce::String& text,
                                                                    std::optional<juce::String>& message)
{
    XmlTree reply;

    if (!reply.read (text))
        return std::nullopt;

    VersionError checked;
    juce::Logger::writeToLog ("My api version is " + juce::String (apiVersion) + " code version " + thisVersion);

    if (const auto minimum = XmlTree::firstChild (reply.root(), "min_downloader_version"))
    {
        const auto required = XmlTree::text (minimum);
        juce::Logger::writeToLog ("Version check response: " + required);
        const auto number = required.getIntValue();
        checked.ok = number >= 1 && number <= apiVersion;
        checked.message = XmlTree::attribute (minimum, "message");
        checked.url = XmlTree::attribute (minimum, "url");
    }
    else
    {
        checked.ok = false;
        checked.message = "Server error - no version element";
        juce::Logger::writeToLog (checked.message);
    }

    if (checked.ok)
        if (const auto display = XmlTree::firstChild (reply.root(), "display_message"))
            message = XmlTree::text (display);

    return checked;
}

bool Catalogue::checkVersion()
{
    const auto url =
        juce::URL (configuration.getBaseUrl() + "required-version.php").withParameter ("this_version", thisVersion);
    int status = 0;
    juce::MemoryBlock body;

    // A network failure or an unreadable reply does not block the catalogue download; the check is
    // treated as passed.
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

    // A rejected version leaves its message as the result; run then posts the update without
    // fetching products.
    const juce::ScopedLock sl (lock);
    result = juce::Result::fail (checked->message);
    return false;
}

juce::String Catalogue::failureTextFor (const juce::String& text, int status) const
{
    const auto host = juce::URL (configuration.getSiteUrl()).getDomain();
    const juce::String support (deployment::supportEmail);

    // "<html" is matched case-sensitively and only when the status is not 200. A 503 whose body
    // starts "<html" gets the security-filter text, while a 200 HTML page without the keywords
    // gets the HTTP text.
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
        // Locked because startDownload writes email and cookie under the same lock.
        const juce::ScopedLock sl (lock);
        url = juce::URL (configuration.getBaseUrl() + "get-products.php")
                  .withParameter ("email", email)
                  .withParameter ("cookie", cookie)
                  .withParameter ("this_version", thisVersion);
    }

    int status = 0;
    juce::MemoryBlock body;

    // A failed read only logs; the empty body then fails to parse and produces the failure text
    // below.
    if (!fetch (url, status, body))
        juce::Logger::writeToLog ("Null input stream - no content");

    // When cancelled, no update is posted, so the completion callback is not called.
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

    // Held while the reply is read and the advert is handled. The lock is re-entrant, so
    // readCatalogueReply can take it again, and downloadAdvert releases it during its network
    // read.
    const juce::ScopedLock sl (lock);

    if (const auto advert = readCatalogueReply (text, status))
        downloadAdvert (*advert);

    triggerAsyncUpdate();
}

std::optional<Catalogue::Advert> Catalogue::readCatalogueReply (const juce::String& text, int status)
{
    const juce::ScopedLock sl (lock);

    // A 401 marks the session as rejected, so the caller can tell an expired sign-in from other
    // failures.
    if (status == 401)
    {
        juce::Logger::writeToLog ("Catalogue download rejected our session (HTTP 401)");
        failureReason = sessionRejected;
        result = juce::Result::fail ("Your session has expired. Please sign in again.");
        return std::nullopt;
    }

    juce::String parseError;
    XmlTree reply;

    // A web page (an error page or a filter's challenge) gives no document: it is judged as text.
    if (!reply.read (text, &parseError))
    {
        juce::Logger::writeToLog ("Catalogue download failed - Status: " + juce::String (status));
        juce::Logger::writeToLog ("Response (first 1000 chars): " + text.substring (0, 1000));
        juce::Logger::writeToLog ("XML parse error: " + parseError);
        result = juce::Result::fail (failureTextFor (text, status));
        return std::nullopt;
    }

    if (!XmlTree::isNamed (reply.root(), "catalogue"))
    {
        const auto message = "Catalogue XML is not a catalogue. " + XmlTree::text (reply.root());
        juce::Logger::writeToLog (message);
        result = juce::Result::fail (message);
        return std::nullopt;
    }

    juce::Logger::writeToLog ("Catalogue version is ok");

    // Without a child for this platform, result and failureReason stay as they were; the advert is
    // still read below.
    if (const auto products = XmlTree::firstChild (reply.root(), platform))
    {
        // Items are appended to items, which startDownload cleared.
        buildItems (products, makeItemContext(), items);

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

    if (const auto advert = XmlTree::firstChild (reply.root(), "advert"))
        return Advert { XmlTree::attribute (advert, "url"), XmlTree::attribute (advert, "image") };

    return std::nullopt;
}

void Catalogue::buildItems (const pugi::xml_node& platformElement, const ItemContext& context,
                            juce::OwnedArray<Item>& destination)
{
    // One text table per build, so products within this catalogue share their section and
    // display-value names.
    SharedTexts shared;
    int entries = 0;

    // Every child node is counted, not only item elements, so the reservation is an upper bound.
    for (auto entry = platformElement.first_child(); entry; entry = entry.next_sibling())
        ++entries;

    destination.ensureStorageAllocated (destination.size() + entries);

    for (auto entry = platformElement.first_child(); entry; entry = entry.next_sibling())
    {
        if (entry.type() != pugi::node_element || !XmlTree::isNamed (entry, "item"))
            continue;

        auto item = buildItem (entry, context, shared);
        logJoined ({ "Parsing item: ", item->name, " with id: '", item->id, "'" });

        if (item->replaces.isEmpty())
            logJoined ({ "  -> ", item->name, " has no replaces entries" });

        for (auto& replaced : item->replaces)
            logJoined ({ "  -> ", item->name, " replaces id: '", replaced, "'" });

        destination.add (item.release());
    }
}

// Orders by sort hint, then section rank (sections in juce::String order), then owned before not
// owned, then compareNaturally on the name. With sections "Section 1", "Section 0", "Section 1",
// the ranks are Section 0 → 0 and Section 1 → 1.
void Catalogue::sortItems (juce::OwnedArray<Item>& items)
{
    // Each product's keys are read once, and its section is ranked once among the few there are,
    // so that most comparisons touch two integers.
    struct Key
    {
        int hint, sectionRank;
        bool owned;
        juce::String name;
        Item* item;
    };

    // Products of one section share its text, so each text is looked up by its address; only
    // the few distinct ones are ordered.
    std::vector<juce::String> sections;
    // Keyed by the text's address. An address is new whenever a section text was not shared, but
    // equal texts still land on one entry in ranks, so they get the same rank.
    std::unordered_map<const char*, int> rankOfText;
    std::map<juce::String, int> ranks;
    // sections keeps each text alive, so the addresses used as keys stay valid and cannot be
    // reused during the sort.
    sections.reserve ((size_t) items.size());

    for (auto* item : items)
    {
        sections.push_back (item->getSection());

        if (rankOfText.emplace (sections.back().toRawUTF8(), 0).second)
            ranks.emplace (sections.back(), 0);
    }

    int rank = 0;

    // The map iterates in key order, so the ranks follow the section texts' order.
    for (auto& section : ranks)
        section.second = rank++;

    for (auto& text : rankOfText)
        text.second = ranks.find (juce::String (juce::CharPointer_UTF8 (text.first)))->second;

    std::vector<Key> keys;
    keys.reserve ((size_t) items.size());

    for (int i = 0; i < items.size(); ++i)
    {
        auto* item = items.getUnchecked (i);
        // Each index in sections matches the item at the same index, so this lookup always finds
        // its address.
        keys.push_back ({ item->getSectionSortOrderHint(), rankOfText[sections[(size_t) i].toRawUTF8()],
                          item->isOwned(), item->getName(), item });
    }

    std::sort (keys.begin(), keys.end(),
               [] (const Key& a, const Key& b)
               {
                   if (a.hint != b.hint)
                       return a.hint < b.hint;

                   if (a.sectionRank != b.sectionRank)
                       return a.sectionRank < b.sectionRank;

                   if (a.owned != b.owned)
                       return a.owned;

                   return compareNaturally (a.name, b.name) < 0;
               });

    // Hand the items back in the new order without deleting any.
    items.clearQuick (false);

    // The same pointers are added back, so the array still owns every item.
    for (auto& key : keys)
        items.add (key.item);
}

// Called from run with lock held. The advert address is recorded even when there is no image.
void Catalogue::downloadAdvert (const Advert& advert)
{
    advertUrl = advert.url;

    if (advert.image.isEmpty())
        return;

    int status = 0;
    juce::MemoryBlock bytes;
    bool opened = false;

    {
        // Releases the lock for the network read, so other threads can read items meanwhile; it is
        // taken again before advertImage is set.
        const juce::ScopedUnlock unlocked (lock);
        opened = fetch (juce::URL (advert.image), status, bytes, 0x20000000);
    }

    if (!opened)
        juce::Logger::writeToLog ("Could not download advert image " + advert.image);

    // After a failed read, the image is loaded from whatever bytes arrived, possibly none.
    advertImage = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
}

// Runs on the message thread. The callback and the listeners are called before the catalogue
// starts listening to the new items.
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

// An index out of range gives nullptr; the catalogue keeps ownership of the item.
Item* Catalogue::getItem (int index) const
{
    const juce::ScopedLock sl (lock);
    return items[index];
}

// Copies only the pointers; the items stay owned by the catalogue.
juce::Array<Item*> Catalogue::getItems() const
{
    const juce::ScopedLock sl (lock);
    juce::Array<Item*> copy;
    copy.addArray (items.begin(), items.size());
    return copy;
}

// After the swaps, items holds the new list, newItems is left empty, and the old items are deleted
// when previous goes out of scope, outside the lock.
void Catalogue::replaceItems (juce::OwnedArray<Item>& newItems)
{
    juce::OwnedArray<Item> previous;

    {
        const juce::ScopedLock sl (lock);
        previous.swapWith (items);
        items.swapWith (newItems);
    }
}

// The catalogue takes ownership of newItem.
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

// Returns the first item with a matching id; an empty id returns nullptr before any search.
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
            // Each installed item adds its lower-case name without spaces, a dash, its version and
            // a '|': "Product 12" at 1.2.0 adds "product12-1.2.0|".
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

    // Desktop details are added only when that callback has been set.
    if (describeDesktop != nullptr)
        pairs.addArray (describeDesktop());

    DownloaderAnalytics::logInformation ("install_summary", pairs);
}
} // namespace downloader
