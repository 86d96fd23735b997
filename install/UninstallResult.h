#pragma once

#include <juce_core/juce_core.h>

/** What the helper says of a product's receipt (`TarvexInstaller::queryReceipt`). */
struct ReceiptInfo
{
    /** The helper holds a receipt for the product: it can be removed automatically. A product
        installed before receipts were kept, or without a product id, has none.
    */
    bool exists = false;

    /** The files the receipt holds and their size together. */
    int files = 0;
    juce::int64 bytes = 0;

    /** When the receipt was written (the product's last install); the epoch when unknown. */
    juce::Time written;

    /** Not empty when the helper could not be asked, or refused to answer (its whole reply text,
        for example "3; The receipt of this product is damaged (...)"; `exists` stays true then).
    */
    juce::String error;
};

/** What an uninstall did (`TarvexInstaller::uninstall`). */
struct UninstallResult
{
    /** The helper removed by the receipt; `kept` may still name what it had to leave. False with
        `error` when it refused (no receipt, a damaged receipt, an install of the product running)
        or could not be asked: then nothing was removed.
    */
    bool ok = false;
    juce::String error;

    /** Paths removed, as the system sees them ("/usr/local/lib/vst3/Foo.vst3"). */
    juce::StringArray removed;

    /** Paths left in place, each as "path: reason" ("...: changed since the install"). */
    juce::StringArray kept;
};
