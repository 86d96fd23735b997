// The settings file: whatever it holds, loading keeps what it can, and every setting saved loads
// back the same.
#include "core/DownloaderSettings.h"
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

    // Every setting we could have written (a plain ASCII name) loads back with its value.
    for (int i = 0; i < first.getNumProperties(); ++i)
    {
        const auto name = first.getPropertyName (i);

        if (!name.toString().containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.:"))
            continue;

        if (reloaded.tree.getProperty (name).toString() != first.getProperty (name).toString())
        {
            fprintf (stderr, "setting %s changed by a save and a load:\n%s\n--- became ---\n%s\n",
                     name.toString().toRawUTF8(), first.toXmlString().toRawUTF8(),
                     reloaded.tree.toXmlString().toRawUTF8());
            std::abort();
        }
    }

    return 0;
}
