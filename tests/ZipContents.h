/*
 * Reads a zip back with libarchive into a map of entry name to text, for checking what was
 * written, and can also list the entry names in archive order.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <archive.h>
#include <archive_entry.h>

#include <map>
#include <memory>

namespace testutils
{
/** Every entry of the zip file `zip` by name, as text, in a map; empty when it cannot be read. */
inline std::map<juce::String, juce::String> readZip (const juce::File& zip, juce::StringArray* order = nullptr)
{
    std::map<juce::String, juce::String> entries;
    std::unique_ptr<archive, decltype (&archive_read_free)> reader (archive_read_new(), &archive_read_free);
    archive_read_support_format_zip (reader.get());

    if (archive_read_open_filename (reader.get(), zip.getFullPathName().toRawUTF8(), 65536) != ARCHIVE_OK)
        return entries;

    archive_entry* entry = nullptr;

    while (archive_read_next_header (reader.get(), &entry) == ARCHIVE_OK)
    {
        juce::MemoryOutputStream text;
        char buffer[8192];

        // Reads each entry to its end in 8 KiB pieces; a read error ends that entry with what was
        // read so far.
        for (la_ssize_t n; (n = archive_read_data (reader.get(), buffer, sizeof (buffer))) > 0;)
            text.write (buffer, (size_t) n);

        const juce::String name (archive_entry_pathname (entry));
        // A repeated name keeps only its last text in the map, while order lists it each time it
        // occurs.
        entries[name] = text.toUTF8();

        if (order != nullptr)
            order->add (name);
    }

    return entries;
}
} // namespace testutils
