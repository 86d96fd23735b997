#pragma once

#include <string>
#include <utility>
#include <vector>

#include "InstallTree.h"
#include "Receipt.h"
#include "ReceiptStore.h"

namespace tarvexhelper
{

/** Removes a product by its receipt, and nothing else.

    Removed: the receipt's files whose size and SHA-256 still match, its symbolic links that still
    hold the same text, then the folders it made that are empty by then, deepest first. Kept, each
    with its reason: a file or link that changed since the install, one that another product's
    receipt also holds, a folder that is not empty, and whatever lies behind a symbolic link or a
    file that now stands where the install put a folder (the walk never follows a link, see
    InstallTree). Only paths inside the install folders are ever touched, since a receipt holding
    any other is damaged and refused whole.

    The receipt goes once nothing of it is left that belongs to the product; what could not be
    checked or removed (an input/output error) stays in it for the next try.

    Run under the helper's install lock.
*/
class Uninstaller
{
public:
    Uninstaller (const InstallTree& tree, const ReceiptStore& store);

    struct Outcome
    {
        std::string reply; ///< "0; success", or a code and why nothing was removed
        std::vector<std::string> removed;
        std::vector<std::pair<std::string, std::string>> kept; ///< path and reason
    };

    /** product must be valid (Receipt::isValidProduct). */
    Outcome uninstall (const std::string& product) const;

    /** What is at an entry's place now, compared with the entry. */
    struct Examined
    {
        enum class State
        {
            matches, ///< as installed (a folder: still a folder)
            gone,    ///< nothing there
            changed, ///< something else there, or a link or file on the way
            error    ///< could not be checked
        };

        State state = State::error;
        std::string reason;
        UniqueFd parent;
        std::string leaf;
    };

    static Examined examine (const InstallTree& tree, const Receipt::Entry& entry);

    static constexpr const char* noReceipt = "2; No receipt for this product";

private:
    const InstallTree& tree;
    const ReceiptStore& store;
};

} // namespace tarvexhelper
