// The beta service's JSON reply, and what the list then asks of each beta build.
#include "fuzz/JuceFuzzSupport.h"
#include "install/BetaServerClient.h"

using namespace downloader;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    // Static, so the configuration and the client are built once per process and reused for every
    // input.
    static Configuration configuration (
        [] {
            return juce::StringArray { "--url=http://127.0.0.1:9/keld/", "--site=http://127.0.0.1:9" };
        });
    static BetaServerClient client (configuration);

    juce::OwnedArray<BetaItem> items;
    int userId = 0;

    // Items are inspected only when parsing reports success. The calls below exercise each
    // accessor the list uses, and their results are discarded.
    if (client.readProducts (fuzzsupport::textFrom (data, size), items, userId).wasOk())
    {
        for (auto* item : items)
        {
            (void) item->getName();
            (void) item->getLatestVersion().toString();
            (void) item->isInstallable();
            (void) item->getUiData ("description");
            (void) item->getUiData ("size");
            (void) item->getShopUrl().toString (true);
        }
    }

    return 0;
}
