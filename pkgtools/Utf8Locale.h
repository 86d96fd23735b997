#pragma once

#include <string>

namespace pkgtools
{

/** Makes the process read and write file names as UTF-8, whatever locale its environment names
    (the helper starts the tools with an empty one, which means the 7-bit "C" locale).

    libarchive translates names between a payload's UTF-8 headers and the current locale; without
    a UTF-8 locale a bundle named "Café Reverb.vst3" can be neither packaged nor installed.
*/
class Utf8Locale
{
public:
    /** Switches the character type of the whole process to UTF-8. Call at the start of main,
        before any other thread exists. False, with a reason, when the system has no UTF-8 locale.
    */
    static bool use (std::string& error);
};

} // namespace pkgtools
