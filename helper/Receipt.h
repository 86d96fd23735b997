#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarvexhelper
{

/** What one product's install put on the system, as the helper keeps it: every file, symbolic
    link and folder the install created or replaced, each file with its size and SHA-256, the
    product id the client named, the signer of the package and when it was written.

    Paths are relative to the system root and lie inside the install folders. Folders are the
    ones the product made: those the install created, and those it filled that an earlier
    product's receipt had made, so that a folder two products share goes with the last of them.
*/
struct Receipt
{
    struct Entry
    {
        enum class Kind
        {
            file,
            link,
            folder
        };

        Kind kind = Kind::file;
        std::string path;
        unsigned long long size = 0; ///< files only
        std::string sha256;          ///< files only: 64 lower-case hexadecimal digits
        std::string target;          ///< links only: the link's text
    };

    std::string product, signer;
    std::string written; ///< UTC, "2026-12-13T20:15:00Z"
    std::vector<Entry> entries;

    unsigned long long fileCount() const;
    unsigned long long totalBytes() const;

    nlohmann::json toJson() const;

    /** Reads a receipt; nothing, with the reason, when anything in it is not exactly as toJson
        writes it (a path outside the install folders, a digest that is not one, a field missing):
        a damaged receipt is never half believed.
    */
    static std::optional<Receipt> fromJson (const nlohmann::json& data, std::string& why);

    /** A product id as clients may send it: 1 to 256 bytes of UTF-8 without control characters.
        Ids never name files as they are (ReceiptStore names a receipt by the id's digest).
    */
    static bool isValidProduct (const std::string& product);

    /** The time now, as "written" holds it. */
    static std::string now();
};

} // namespace tarvexhelper
