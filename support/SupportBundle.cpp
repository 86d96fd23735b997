/*
 * Builds the support bundle: collect() gathers texts and file paths into Contents, and write()
 * reads the log and settings, scrubs every entry and packs all six into a zip held in memory,
 * handing the bytes to the private-file writer only once the zip is complete. Scrubbing first
 * replaces the account address, then passes the text to SecretScrubber for secrets and
 * secret-named values; the summary keeps the address. productTable() builds the products entry,
 * and write() adds the entries in the order entryNames() lists them.
 */
#include "support/SupportBundle.h"
#include "support/SecretScrubber.h"

#include "catalogue/Item.h"
#include "core/DownloaderAnalytics.h"
#include "core/Version.h"
#include "platform/Paths.h"
#include "platform/PrivateFiles.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>

namespace downloader
{
namespace
{
    // Written wherever the account address is found outside the summary.
    constexpr const char* emailStandIn = "[account e-mail]";

    // Frees the writer on every return from write(), the early failures included.
    struct ArchiveDeleter
    {
        void operator() (archive* a) const { archive_write_free (a); }
    };

    struct EntryDeleter
    {
        void operator() (archive_entry* e) const { archive_entry_free (e); }
    };

    // libarchive's write callback: appends each block to the MemoryOutputStream passed as client
    // data and reports the whole size as written, or -1 so that libarchive treats the write as
    // failed.
    la_ssize_t appendToStream (archive*, void* stream, const void* data, size_t size)
    {
        return static_cast<juce::MemoryOutputStream*> (stream)->write (data, size) ? (la_ssize_t) size : -1;
    }

    // Puts "-" in the table where a version is not valid, such as a latest version that is not
    // known.
    juce::String versionText (const VersionNumber& version)
    {
        return version.isValid() ? version.toString() : juce::String ("-");
    }
} // namespace

juce::StringArray SupportBundle::entryNames()
{
    return { "summary.txt", "products.txt", "helper.txt", "system.txt", "log.txt", "settings.xml" };
}

juce::String SupportBundle::scrub (const juce::String& text, const juce::StringArray& secrets,
                                   const juce::String& email)
{
    auto result = text;

    // The address as written and as an address's query writes it.
    if (email.isNotEmpty())
        for (const auto& form : { email, juce::URL::addEscapeChars (email, true), email.replace ("@", "%40") })
            result = result.replace (form, emailStandIn, true);

    return SecretScrubber::scrub (result, secrets);
}

juce::String SupportBundle::productTable (const juce::Array<Item*>& items)
{
    // One tab-separated header line, then one line per item; the installed column holds "no" for a
    // product not installed, otherwise its version or "-".
    juce::String table ("name\tsection\towned\tinstalled\tlatest\n");

    for (auto* item : items)
        table << item->getName() << '\t' << item->getSection() << '\t' << (item->isOwned() ? "yes" : "no") << '\t'
              << (item->isInstalled() ? versionText (item->getInstalledVersion()) : juce::String ("no")) << '\t'
              << versionText (item->getLatestVersion()) << '\n';

    return table;
}

SupportBundle::Contents SupportBundle::collect (const juce::String& email, const juce::String& sessionCookie,
                                                const juce::Array<Item*>& items, const juce::String& helperStatus,
                                                const juce::StringPairArray& displays)
{
    Contents contents;
    contents.accountEmail = email;
    contents.products =
        items.isEmpty() ? juce::String ("No products: the catalogue has not been downloaded.\n") : productTable (items);
    contents.helperStatus = helperStatus;
    contents.system = DownloaderAnalytics::describeSystem (displays);
    contents.logFile = platform::Paths::logFile();
    contents.settingsFile = platform::Paths::settingsFile();
    // Added even when empty: SecretScrubber ignores secrets shorter than 4 characters, so an empty
    // cookie removes nothing.
    contents.secrets.add (sessionCookie);
    return contents;
}

juce::Result SupportBundle::write (const Contents& contents, const juce::File& destination)
{
    // Scrubs with the account address; used for every entry except the summary.
    const auto clean = [&] (const juce::String& text) { return scrub (text, contents.secrets, contents.accountEmail); };

    juce::String summary;
    summary << "Tarvex Software Manager " << TARVEX_VERSION << "\n"
            << "Written: " << juce::Time::getCurrentTime().toISO8601 (true) << "\n"
            << "Signed in as: " << (contents.accountEmail.isNotEmpty() ? contents.accountEmail : "nobody") << "\n";

    juce::String system;
    for (auto& key : contents.system.getAllKeys())
        system << key << " = " << contents.system[key] << "\n";

    // A missing file becomes a line naming its path, which is scrubbed like any other text.
    const auto logText = contents.logFile.existsAsFile() ? contents.logFile.loadFileAsString()
                                                         : "No log at " + contents.logFile.getFullPathName();
    const auto settingsText = contents.settingsFile.existsAsFile()
                                  ? contents.settingsFile.loadFileAsString()
                                  : "No settings at " + contents.settingsFile.getFullPathName();

    // The summary alone names the account; everything else is scrubbed of it.
    const std::vector<std::pair<juce::String, juce::String>> entries {
        { "summary.txt", scrub (summary, contents.secrets, {}) },
        { "products.txt", clean (contents.products) },
        { "helper.txt", clean (contents.helperStatus) },
        { "system.txt", clean (system) },
        { "log.txt", clean (logText) },
        { "settings.xml", clean (settingsText) },
    };

    juce::MemoryOutputStream bytes;
    std::unique_ptr<archive, ArchiveDeleter> zip (archive_write_new());

    // The message ends with libarchive's last error for this writer, so fail() is only usable
    // while zip still holds it.
    const auto fail = [&] (const juce::String& what)
    {
        return juce::Result::fail ("Could not write the support bundle " + destination.getFullPathName() + ": " + what +
                                   " (" + juce::String (archive_error_string (zip.get())) + ")");
    };

    // A bytes-in-last-block of 1 stops libarchive from padding the final block, so the zip ends at
    // its last real byte; there are no open or close callbacks, only appendToStream writing into
    // bytes.
    if (archive_write_set_format_zip (zip.get()) != ARCHIVE_OK ||
        archive_write_set_bytes_in_last_block (zip.get(), 1) != ARCHIVE_OK ||
        archive_write_open2 (zip.get(), &bytes, nullptr, appendToStream, nullptr, nullptr) != ARCHIVE_OK)
        return fail ("cannot create it");

    // The same modification time for every entry.
    const auto now = std::time (nullptr);

    for (auto& [name, text] : entries)
    {
        // UTF-8 bytes: the entry's size is counted in bytes, e.g. 2 for "é", not in characters.
        const auto data = text.toStdString();
        std::unique_ptr<archive_entry, EntryDeleter> entry (archive_entry_new());
        archive_entry_set_pathname (entry.get(), name.toRawUTF8());
        archive_entry_set_filetype (entry.get(), AE_IFREG);
        archive_entry_set_perm (entry.get(), 0600);
        archive_entry_set_size (entry.get(), (la_int64_t) data.size());
        archive_entry_set_mtime (entry.get(), now, 0);

        // A write of fewer bytes than the entry's declared size counts as a failure.
        if (archive_write_header (zip.get(), entry.get()) != ARCHIVE_OK ||
            archive_write_data (zip.get(), data.data(), data.size()) != (la_ssize_t) data.size())
            return fail ("cannot add " + name);
    }

    // Closing writes the zip's final records; until it succeeds, bytes is not a complete zip and
    // the destination is left untouched.
    if (archive_write_close (zip.get()) != ARCHIVE_OK)
        return fail ("cannot finish it");

    // The failure below builds its own message, since fail() reads the writer freed here.
    zip.reset();

    // The bundle holds the log: it is the user's to pass on, nobody else's to read, from its
    // first byte (a watcher in a shared folder could keep a descriptor opened any earlier).
    if (!platform::PrivateFiles::replaceWithPrivateData (destination, bytes.getData(), bytes.getDataSize()))
        return juce::Result::fail ("Could not write the support bundle " + destination.getFullPathName() +
                                   ": cannot create it");

    return juce::Result::ok();
}
} // namespace downloader
