#pragma once

#include <string>

namespace pkgtools
{

/** Where the checking tools find their trust file.

    The tools are installed as ROOT/usr/local/libexec/tarvex/<tool>; the system root ROOT is the
    folder four levels above their own folder, and the trust file is
    ROOT/etc/tarvex/installer-trust.pem.
*/
class ToolLocation
{
public:
    /** The trust file for a tool whose executable is at executablePath. */
    static std::string trustFileFor (const std::string& executablePath);

    /** The trust file for the running executable (from /proc/self/exe). */
    static std::string defaultTrustFile();

    /** The last component of a path, for messages and reports. */
    static std::string fileName (const std::string& path);
};

} // namespace pkgtools
