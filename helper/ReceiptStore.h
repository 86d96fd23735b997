#pragma once

#include <string>
#include <vector>

#include "Receipt.h"
#include "UniqueFd.h"

namespace tarvexhelper
{

/** The helper's receipts: one file per product in a root-only folder (0700, made with the first
    receipt) of the helper's state folder, named by the SHA-256 of the product id and ".receipt", so no id ever becomes a
    path component. A receipt is written to a temporary file, flushed and renamed over the old
    one, so a reader sees the old receipt or the new one, never half of one.

    Used under the helper's install lock: installs and uninstalls change receipts one at a time.
*/
class ReceiptStore
{
public:
    explicit ReceiptStore (std::string folder);

    /** Reads `size` bytes from the start of the open file `fd` into `text`; false when fewer came. */
    static bool readWhole (int fd, std::size_t size, std::string& text);

    /** Checks the folder, when there is one, and removes temporary files left by a run that
        ended abruptly. Called at start.
    */
    static bool prepareFolder (const std::string& folder, std::string& error);

    /** Creates the folder (0700) with the first receipt; false when it is not the helper's own. */
    bool ensureFolder (std::string& error) const;

    struct Loaded
    {
        enum class State
        {
            missing,
            present,
            damaged,   ///< the file exists but is not a receipt for this product
            unreadable ///< the folder or file could not be read
        };

        State state = State::missing;
        Receipt receipt;
        std::string error;
    };

    Loaded load (const std::string& product) const;

    /** Every receipt but the one of `except` that can be read; false, with the reason, when one
        of them is damaged or cannot be read, since then nobody can say what it holds.
    */
    bool loadOthers (const std::string& except, std::vector<Receipt>& others, std::string& error) const;

    /** Writes the receipt in place of the product's old one, atomically. */
    bool save (const Receipt& receipt, std::string& error) const;

    /** Removes the product's receipt; true when none is left. */
    bool remove (const std::string& product, std::string& error) const;

    /** A new name in the folder for a file the installer writes; removed at start if left. */
    std::string temporaryPath() const;

private:
    static bool checkFolder (const std::string& path, std::string& error);
    static std::string fileNameOf (const std::string& product);
    UniqueFd openFolder() const;
    Loaded read (int folderFd, const std::string& name) const;

    std::string folder;
};

} // namespace tarvexhelper
