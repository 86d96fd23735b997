// The catalogue request's reply: parsing, building the products, sorting, and what the list
// then asks of each product.
#include "catalogue/Catalogue.h"
#include "fuzz/JuceFuzzSupport.h"

using namespace downloader;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    static Configuration configuration (
        [] {
            return juce::StringArray { "--url=http://127.0.0.1:9/keld/", "--site=http://127.0.0.1:9" };
        });
    // The settings file sits under the scratch home, so initialise() must have run before this
    // static is first built.
    static DownloaderSettings settings (fuzzsupport::home().getChildFile ("settings.xml"));
    static Catalogue catalogue (configuration, settings);

    // The first byte picks the HTTP status the reply came with.
    static constexpr int statuses[] = { 200, 200, 200, 200, 200, 401, 403, 500 };
    // Five of the eight entries are 200, so most inputs are read as a success. A first byte of 13
    // gives 13 % 8 = 5, which is status 401. An empty input counts as 200 with empty text.
    const int status = size > 0 ? statuses[data[0] % std::size (statuses)] : 200;
    const auto text = size > 0 ? fuzzsupport::textFrom (data + 1, size - 1) : juce::String();

    // The catalogue is static, so emptying it first keeps each input's products apart from the
    // previous input's.
    juce::OwnedArray<downloader::Item> none;
    catalogue.replaceItems (none);
    (void) catalogue.readCatalogueReply (text, status);

    for (auto* item : catalogue.getItems())
    {
        (void) item->getName().hash();
        (void) item->getSection();
        (void) item->getLatestVersion().toString();
        (void) item->getInstalledVersion();
        (void) item->isInstalled();
        (void) item->isInstallable();
        (void) item->hasDemo();
        (void) item->getReplaces();
        (void) item->getUiData ("size");
        (void) item->getShopUrl().toString (true);

        // The replaced ids come from the fuzz input, so these lookups may find nothing.
        for (const auto& replaced : item->getReplaces())
            (void) catalogue.getItemById (replaced);
    }

    return 0;
}
