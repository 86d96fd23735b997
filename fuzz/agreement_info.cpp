// The agreement's info file: its version and the address of its page.
#include "agreements/EULAManager.h"
#include "fuzz/JuceFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    static int accepted = 0;
    static EULAManager manager ({ "Licence agreement", juce::URL ("http://127.0.0.1:9/eula/info.xml"), "eula",
                                  "http://127.0.0.1:9/eula/", [] { return accepted; },
                                  [] (int version) { accepted = version; }, [] (int) {}, [] (int) {} });

    const auto text = fuzzsupport::textFrom (data, size);

    if (text.isNotEmpty())
        manager.readEulaInfo (text);

    // What was taken must be a usable agreement: a version and an address.
    const auto latest = manager.getLatestInfo();

    if (latest.version != 0 && (latest.version < 0 || latest.url.isEmpty()))
        std::abort();

    return 0;
}
