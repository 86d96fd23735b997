#pragma once

#include <string>

#include "InstallTree.h"
#include "ReceiptStore.h"

namespace tarvexhelper
{

/** Makes a product's receipt from the record the installer wrote of what it put in place
    (tarvex-installer --record), and stores it in place of the product's old one.

    Files are read back from their places for their size and SHA-256; links for their text. A
    folder counts as the product's when the install created it, or when it existed but a receipt
    (this product's earlier one, or another product's) says a product made it. What the product's
    earlier receipt held that this install did not write, and that is still there as it was, stays
    in the new receipt, so that an update that drops a file does not leave it behind for ever.

    Run under the helper's install lock, right after a successful install.
*/
class InstallRecord
{
public:
    InstallRecord (const InstallTree& tree, const ReceiptStore& store);

    /** False, with the reason, when no receipt could be made (the install itself stands). */
    bool writeReceipt (const std::string& product, const std::string& signer, const std::string& recordPath,
                       std::string& error) const;

private:
    const InstallTree& tree;
    const ReceiptStore& store;
};

} // namespace tarvexhelper
