/*
 * Turns a receipt into JSON and back. toJson writes a format number, the product, the signer, the
 * date and an entry list whose extra fields depend on each entry's kind. fromJson accepts only
 * data of that exact shape and stops at the first difference with a reason. The file also counts
 * files and their bytes, checks product ids and stamps the current UTC time.
 */
#include "Receipt.h"

#include <ctime>

#include "InstallTree.h"

namespace tarvexhelper
{

namespace
{
    using json = nlohmann::json;

    // fromJson refuses any receipt whose format is not exactly this number.
    constexpr int formatVersion = 1;

    const char* kindName (Receipt::Entry::Kind kind)
    {
        switch (kind)
        {
            case Receipt::Entry::Kind::file:
                return "file";
            case Receipt::Entry::Kind::link:
                return "link";
            case Receipt::Entry::Kind::folder:
                return "folder";
        }

        // Reached only for a value outside the three kinds, which is then written as a file.
        return "file";
    }

    bool isDigest (const std::string& text)
    {
        // Exactly 64 lower-case digits, so an upper-case digest is refused.
        if (text.size() != 64)
            return false;

        for (char c : text)
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
                return false;

        return true;
    }

    bool stringField (const json& object, const char* key, std::string& value)
    {
        const auto found = object.find (key);

        // A missing key or a value of another JSON type fails and leaves value as it was.
        if (found == object.end() || !found->is_string())
            return false;

        value = found->get<std::string>();
        return true;
    }
} // namespace

unsigned long long Receipt::fileCount() const
{
    unsigned long long count = 0;

    // Links and folders add nothing here or in totalBytes; only file entries are counted and
    // summed.
    for (const auto& entry : entries)
        count += entry.kind == Entry::Kind::file ? 1 : 0;

    return count;
}

unsigned long long Receipt::totalBytes() const
{
    unsigned long long bytes = 0;

    for (const auto& entry : entries)
        bytes += entry.kind == Entry::Kind::file ? entry.size : 0;

    return bytes;
}

json Receipt::toJson() const
{
    json list = json::array();

    for (const auto& entry : entries)
    {
        json item { { "kind", kindName (entry.kind) }, { "path", entry.path } };

        // Each kind gets only its own fields, which is the shape fromJson requires back.
        if (entry.kind == Entry::Kind::file)
        {
            item["size"] = entry.size;
            item["sha256"] = entry.sha256;
        }
        else if (entry.kind == Entry::Kind::link)
        {
            item["target"] = entry.target;
        }

        list.push_back (std::move (item));
    }

    return { { "format", formatVersion },
             { "product", product },
             { "signer", signer },
             { "written", written },
             { "entries", std::move (list) } };
}

std::optional<Receipt> Receipt::fromJson (const json& data, std::string& why)
{
    Receipt receipt;

    // contains is checked first, so indexing the const object reads a key that is present.
    if (!data.is_object() || !data.contains ("format") || data["format"] != formatVersion)
    {
        why = "not a receipt of a known format";
        return std::nullopt;
    }

    if (!stringField (data, "product", receipt.product) || !isValidProduct (receipt.product) ||
        !stringField (data, "signer", receipt.signer) || !stringField (data, "written", receipt.written))
    {
        why = "its product, signer or date is missing";
        return std::nullopt;
    }

    const auto entries = data.find ("entries");

    if (entries == data.end() || !entries->is_array())
    {
        why = "it lists no entries";
        return std::nullopt;
    }

    for (const auto& item : *entries)
    {
        Entry entry;
        std::string kind;

        // Every entry's path must pass InstallTree::isInside before its kind is looked at.
        if (!item.is_object() || !stringField (item, "kind", kind) || !stringField (item, "path", entry.path) ||
            !InstallTree::isInside (entry.path))
        {
            why = "an entry is not a path inside the install folders";
            return std::nullopt;
        }

        if (kind == "file")
        {
            entry.kind = Entry::Kind::file;
            const auto size = item.find ("size");

            // is_number_unsigned refuses a negative or fractional size.
            if (size == item.end() || !size->is_number_unsigned() || !stringField (item, "sha256", entry.sha256) ||
                !isDigest (entry.sha256))
            {
                why = "the size or digest of " + entry.path + " is missing";
                return std::nullopt;
            }

            entry.size = size->get<unsigned long long>();
        }
        else if (kind == "link")
        {
            entry.kind = Entry::Kind::link;

            // An empty target counts as missing.
            if (!stringField (item, "target", entry.target) || entry.target.empty())
            {
                why = "the target of " + entry.path + " is missing";
                return std::nullopt;
            }
        }
        else if (kind == "folder")
        {
            entry.kind = Entry::Kind::folder;
        }
        else
        {
            why = "an entry of an unknown kind";
            return std::nullopt;
        }

        receipt.entries.push_back (std::move (entry));
    }

    // An empty entries array passes and yields a receipt with no entries.
    return receipt;
}

bool Receipt::isValidProduct (const std::string& product)
{
    // The limit counts bytes, not characters, so 256 bytes of multi-byte UTF-8 hold fewer than 256
    // characters.
    if (product.empty() || product.size() > 256)
        return false;

    // Only C0 controls and DEL are refused; bytes from 0x80 up, which form UTF-8 sequences, pass.
    for (unsigned char c : product)
        if (c < 0x20 || c == 0x7f)
            return false;

    // The JSON reader has already refused text that is not UTF-8.
    return true;
}

std::string Receipt::now()
{
    const std::time_t t = std::time (nullptr);
    std::tm utc {};
    ::gmtime_r (&t, &utc);
    char buffer[32];
    // The result is 20 characters plus the terminator, well inside the 32-byte buffer.
    std::strftime (buffer, sizeof (buffer), "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

} // namespace tarvexhelper
