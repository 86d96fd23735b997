#include "platform/DeviceIdentity.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform
{
namespace
{
    juce::String readFile (const char* path)
    {
        return juce::File (path).loadFileAsString();
    }

    /** What `program` (an absolute path) writes to its standard output, run with the C locale
        and nothing else of this process's environment; empty when it cannot be run.
    */
    juce::String outputOf (const char* program)
    {
        int pipeEnds[2];

        if (::pipe2 (pipeEnds, O_CLOEXEC) != 0)
            return {};

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_adddup2 (&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

        // Labels in English whatever the user's language, as the identifier has always read them.
        char* const arguments[] = { const_cast<char*> (program), nullptr };
        char* const environment[] = { const_cast<char*> ("LC_ALL=C"), nullptr };
        pid_t child = -1;
        const bool started = ::posix_spawn (&child, program, &actions, nullptr, arguments, environment) == 0;
        posix_spawn_file_actions_destroy (&actions);
        ::close (pipeEnds[1]);

        juce::MemoryOutputStream output;

        if (started)
        {
            char block[4096];

            for (;;)
            {
                const auto got = ::read (pipeEnds[0], block, sizeof (block));

                if (got > 0)
                    output.write (block, (size_t) got);
                else if (got == 0 || errno != EINTR)
                    break;
            }

            int status = 0;

            while (::waitpid (child, &status, 0) < 0 && errno == EINTR)
            {
            }
        }

        ::close (pipeEnds[0]);
        return output.toString();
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
