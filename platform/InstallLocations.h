#pragma once

#include <array>
#include <string_view>

namespace platform
{
/** The folders that products install into, relative to the system root: the three plug-in
    folders (components, VST3, VST, in the order their installed versions are checked) and the
    shared data folder that the catalogue's "$APP_DATA_DIR" stands for.

    This is the one list of them: the application reads installed products from these folders,
    and the package installer writes a payload only inside them. Plain C++, so that the package
    tools can share it without the application's framework.
*/
struct InstallLocations
{
    static constexpr std::string_view componentsFolder = "usr/local/lib/components";
    static constexpr std::string_view vst3Folder = "usr/local/lib/vst3";
    static constexpr std::string_view vstFolder = "usr/local/lib/vst";
    static constexpr std::string_view appDataFolder = "usr/local/share";

    /** Every folder a payload may write into. */
    static constexpr std::array<std::string_view, 4> all { componentsFolder, vst3Folder, vstFolder, appDataFolder };
};
} // namespace platform
