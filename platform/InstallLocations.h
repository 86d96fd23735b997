#pragma once

#include <array>
#include <string_view>

namespace platform
{
/** One folder that products install into: which format lives there, where it is for everyone
    (relative to the system root) and for one user (relative to the home folder), and why there.
*/
struct InstallLocation
{
    enum class Format
    {
        audioUnit,
        vst3,
        vst2,
        lv2,
        clap,
        sharedData
    };

    Format format;

    /** The format's name for people ("VST3", "LV2", ...). */
    std::string_view formatName;

    /** The folder for everyone on the computer, relative to the system root. */
    std::string_view systemFolder;

    /** The folder for the current user alone, relative to the home folder. */
    std::string_view userFolder;

    /** The file name ending of the format's plug-ins ("" for the shared data folder). */
    std::string_view extension;

    /** False for a folder that install checks read but payloads never write (Audio Units). */
    bool payloadMayWrite;

    /** True when a payload writes only below a folder of its own vendor's. */
    bool vendorFoldersOnly;

    /** Why the folder is where it is. */
    std::string_view reason;

    /** The system folder: code that only needs the places iterates the list as plain folders. */
    constexpr operator std::string_view() const { return systemFolder; }
};

/** The folders that products install into, in the order install checks look at them.

    This is the one list of them: the application's install checks, the package installer's
    payload rules (for everyone and for one user), the ownership scan's reach, the install plan's
    free-space volumes and the Debian package's purge all read it. Plain C++, so that the package
    tools and the helper share it without the application's framework.
*/
struct InstallLocations
{
    static constexpr InstallLocation audioUnits {
        InstallLocation::Format::audioUnit,
        "Audio Unit",
        "usr/local/lib/components",
        "",
        ".component",
        false,
        false,
        "Audio Units exist only on macOS. The folder is where a catalogue's Audio Unit check looks, "
        "first as on macOS, so that the order of the plug-in checks holds; nothing installs there."
    };

    static constexpr InstallLocation vst3 {
        InstallLocation::Format::vst3,
        "VST3",
        "usr/local/lib/vst3",
        ".vst3",
        ".vst3",
        true,
        false,
        "VST3 hosts search ~/.vst3, /usr/lib/vst3 and /usr/local/lib/vst3; /usr/local is the "
        "administrator's, /usr/lib the distribution's packages'."
    };

    static constexpr InstallLocation vst2 {
        InstallLocation::Format::vst2,
        "VST2",
        "usr/local/lib/vst",
        ".vst",
        ".vst",
        true,
        false,
        "VST2 hosts have no fixed folder; /usr/local/lib/vst and ~/.vst are the folders they "
        "offer by default."
    };

    static constexpr InstallLocation lv2 {
        InstallLocation::Format::lv2,
        "LV2",
        "usr/local/lib/lv2",
        ".lv2",
        ".lv2",
        true,
        false,
        "LV2 hosts search LV2_PATH, by default ~/.lv2, /usr/local/lib/lv2 and /usr/lib/lv2; "
        "/usr/local is the administrator's, /usr/lib the distribution's packages'."
    };

    static constexpr InstallLocation clap {
        InstallLocation::Format::clap,
        "CLAP",
        "usr/lib/clap",
        ".clap",
        ".clap",
        true,
        false,
        "CLAP hosts search ~/.clap and /usr/lib/clap, plus CLAP_PATH: the CLAP headers name no "
        "/usr/local folder, so /usr/lib/clap is the only system folder every CLAP host finds."
    };

    static constexpr InstallLocation sharedData {
        InstallLocation::Format::sharedData,
        "shared data",
        "usr/local/share",
        ".local/share",
        "",
        true,
        true,
        "The folder the catalogue's \"$APP_DATA_DIR\" stands for (presets, samples, licences). Other "
        "programs read code and configuration from its other folders, so a payload writes only "
        "below its own vendor's folder."
    };

    /** Every install folder, in the order install checks look at them. */
    static constexpr std::array<InstallLocation, 6> all { audioUnits, vst3, vst2, lv2, clap, sharedData };

    /** The plug-in formats' folders alone, in the same order. */
    static constexpr std::array<InstallLocation, 5> pluginFormats { audioUnits, vst3, vst2, lv2, clap };

    static constexpr std::string_view componentsFolder = audioUnits.systemFolder;
    static constexpr std::string_view vst3Folder = vst3.systemFolder;
    static constexpr std::string_view vstFolder = vst2.systemFolder;
    static constexpr std::string_view lv2Folder = lv2.systemFolder;
    static constexpr std::string_view clapFolder = clap.systemFolder;
    static constexpr std::string_view appDataFolder = sharedData.systemFolder;
};
} // namespace platform
