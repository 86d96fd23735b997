// The version check's reply.
#include "catalogue/Catalogue.h"
#include "fuzz/JuceFuzzSupport.h"

using namespace downloader;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    // message is an out-parameter that the reply reader may fill; both it and the return value are
    // ignored here.
    std::optional<juce::String> message;
    (void) Catalogue::readVersionReply (fuzzsupport::textFrom (data, size), message);
    return 0;
}
