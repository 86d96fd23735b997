// The settings file: whatever it holds, loading keeps what it can, and what is saved loads back
// the same.
#include "app/DownloaderSettings.h"
#include "fuzz/JuceFuzzSupport.h"

using namespace downloader;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    const auto file = fuzzsupport::home().getChildFile ("Tarvex/settings.xml");
    fuzzsupport::writeBytes (file, data, size);

    juce::ValueTree first;

    {
        DownloaderSettings settings (file);
        first = settings.tree.createCopy();
        (void) settings.tree.getProperty ("vst2").toString();
    } // saves

    const DownloaderSettings reloaded (file);

    if (! reloaded.tree.isEquivalentTo (first))
    {
        fprintf (stderr, "settings changed by a save and a load:\n%s\n--- became ---\n%s\n",
                 first.toXmlString().toRawUTF8(), reloaded.tree.toXmlString().toRawUTF8());
        std::abort();
    }

    return 0;
}
