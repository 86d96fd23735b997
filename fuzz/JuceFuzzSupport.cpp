/*
 * Sets the fuzz targets' process up once and gives them small helpers. initialise moves HOME into
 * a scratch folder, unsets the XDG variables, silences JUCE logging and creates the message
 * manager. The helpers decode fuzz bytes as text and write them into files under that home.
 */
#include "fuzz/JuceFuzzSupport.h"

#include "core/XmlReader.h"

#include "fuzz/ScratchFolder.h"

namespace fuzzsupport
{
namespace
{
    class SilentLogger : public juce::Logger
    {
        void logMessage (const juce::String&) override {}
    };

    std::string homePath;
} // namespace

void initialise()
{
    // A function-local static runs this setup once per process; C++ runs its initialiser only
    // once, even when callers race.
    static const bool done = []
    {
        homePath = makeScratchFolder ("tarvex-fuzz");
        ::setenv ("HOME", homePath.c_str(), 1);

        for (auto* variable : { "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR" })
            ::unsetenv (variable);

        static SilentLogger logger;
        juce::Logger::setCurrentLogger (&logger);
        (void) juce::MessageManager::getInstance();
        return true;
    }();

    (void) done;
}

juce::String textFrom (const std::uint8_t* data, std::size_t size)
{
    return downloader::XmlReader::textFrom (data, size);
}

juce::File home()
{
    // homePath stays empty until initialise() has run, so call that first.
    return juce::File (homePath);
}

void writeBytes (const juce::File& file, const std::uint8_t* data, std::size_t size)
{
    (void) file.getParentDirectory().createDirectory();
    (void) file.replaceWithData (data, size);
}
} // namespace fuzzsupport
