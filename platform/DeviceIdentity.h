#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
/** The machine's identifier that the vendor's service knows the device by.

    It is the value juce::SystemStats::getUniqueDeviceID gives (a hash of the board's serial, or
    of the firmware's date, release, vendor and version, and of what lscpu says of the CPU), found
    without its way of starting programs: that forks the whole process and builds the program's
    arguments in the child, which can hang for good when another thread holds the allocator at
    that moment, and leaves the output pipe open to every program another thread starts meanwhile.
    Here the files are read directly and /usr/bin/lscpu is started with posix_spawn through a pipe
    that no other program inherits, by its absolute path and with the C locale alone as its
    environment: neither PATH nor the user's language (lscpu translates its labels) changes the
    identifier. Worked out once; callable from any thread.
*/
struct DeviceIdentity
{
    static juce::String uniqueDeviceId();

    /** The identifier worked out afresh from the machine, as uniqueDeviceId does the first time. */
    static juce::String workOut();

    /** The identifier made from what was read: the board's serial (or the firmware's four facts
        in order) and lscpu's output.
    */
    static juce::String fromFacts (const juce::String& boardSerial, const juce::StringArray& firmware,
                                   const juce::String& cpuDescription);
};
} // namespace platform
