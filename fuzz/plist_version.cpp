// A bundle's Info.plist, an LV2 bundle's manifest, a CLAP plug-in's version file and the version
// strings read from them: the first byte picks whether the rest is a property list, a version
// string, a manifest or a version file.
#include "catalogue/PluginVersionReader.h"
#include "core/VersionNumber.h"
#include "fuzz/JuceFuzzSupport.h"

using namespace downloader;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    if (size == 0)
        return 0;

    juce::String text;

    if (data[0] % 4 == 0)
    {
        const auto bundle = fuzzsupport::home().getChildFile ("Plugin.vst3");
        fuzzsupport::writeBytes (bundle.getChildFile ("Contents/Info.plist"), data + 1, size - 1);
        text = PluginVersionReader::readBundleShortVersionString (bundle);
    }
    else if (data[0] % 4 == 2)
    {
        const auto bundle = fuzzsupport::home().getChildFile ("Plugin.lv2");
        fuzzsupport::writeBytes (bundle.getChildFile ("manifest.ttl"), data + 1, size - 1);
        text = PluginVersionReader::readLv2Version (bundle);
    }
    else if (data[0] % 4 == 3)
    {
        const auto plugin = fuzzsupport::home().getChildFile ("Plugin.clap");
        fuzzsupport::writeBytes (PluginVersionReader::clapVersionFile (plugin), data + 1, size - 1);
        text = PluginVersionReader::readClapVersion (plugin);
    }
    else
    {
        text = fuzzsupport::textFrom (data + 1, size - 1);
    }

    const VersionNumber version (text);

    // A known version printed and read back is the same version, and the order is strict.
    if (version.isValid())
    {
        const VersionNumber again (version.toString());

        if (again != version || version < again || again < version)
            std::abort();
    }

    return 0;
}
