#include "platform/DeviceIdentity.h"

#include "platform/ProgramRun.h"

namespace platform
{
namespace
{
    juce::String readFile (const char* path)
    {
        return juce::File (path).loadFileAsString();
    }

    /** What `program` (an absolute path) writes to its standard output, run with the C locale
        and nothing else of this process's environment (labels in English whatever the user's
        language, as the identifier has always read them); empty when it cannot be run.
    */
    juce::String outputOf (const char* program)
    {
        const juce::StringArray environment { "LC_ALL=C" };
        return ProgramRun::run ({ program }, &environment).output;
    }
} // namespace

juce::String DeviceIdentity::fromFacts (const juce::String& boardSerial, const juce::StringArray& firmware,
                                        const juce::String& cpuDescription)
{
    // The board's serial is enough on its own; without it, the firmware's facts.
    auto data = boardSerial.isNotEmpty() ? boardSerial : firmware.joinIntoString ({});

    if (cpuDescription.isNotEmpty())
    {
        const auto field = [&cpuDescription] (const char* key) -> juce::String
        {
            const auto index = cpuDescription.indexOf (key);

            if (index < 0)
                return {};

            const auto start = cpuDescription.indexOf (index, ":");
            const auto end = cpuDescription.indexOf (start, "\n");
            return cpuDescription.substring (start + 1, end).trim();
        };

        data += field ("CPU family:");
        data += field ("Model:");
        data += field ("Model name:");
        data += field ("Vendor ID:");
    }

    return juce::String ((juce::uint64) data.hashCode64());
}

juce::String DeviceIdentity::uniqueDeviceId()
{
    static const auto identifier = workOut();
    return identifier;
}

juce::String DeviceIdentity::workOut()
{
    const auto serial = readFile ("/sys/class/dmi/id/board_serial");
    juce::StringArray firmware;

    if (serial.isEmpty())
        for (auto* path : { "/sys/class/dmi/id/bios_date", "/sys/class/dmi/id/bios_release",
                            "/sys/class/dmi/id/bios_vendor", "/sys/class/dmi/id/bios_version" })
            firmware.add (readFile (path));

    return fromFacts (serial, firmware, outputOf ("/usr/bin/lscpu"));
}
} // namespace platform
