/*
 * Works out, as juce::File values, the file and folder locations the program uses on Linux.
 * Per-user locations follow the XDG base-directory variables and fall back below the home folder.
 * The install, helper, service, socket and trust locations under the system all hang off
 * systemRoot, so setting the root variable moves them together. Only cacheFolder creates anything
 * on disk, and it restricts that folder to its owner on every call. So logFile, stagingFolder and
 * the fallback instanceSocket make sure the cache folder exists whenever they are asked for, while
 * the other paths are only computed.
 */
#include "platform/Paths.h"

#include "platform/InstallLocations.h"
#include "platform/PrivateFiles.h"

#include <sys/stat.h>

namespace platform
{
namespace
{
    // Returns the variable as a File only when it is a non-empty absolute path. Otherwise it
    // returns a default File, which callers compare against to choose a fallback.
    juce::File absoluteFromEnvironment (const char* name)
    {
        const juce::String value (juce::CharPointer_UTF8 (std::getenv (name)));

        if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
            return juce::File (value);

        return {};
    }

    // Example: with XDG_CACHE_HOME empty or relative and home at /home/u, the fallback ".cache"
    // gives /home/u/.cache.
    juce::File xdgFolder (const char* variable, const char* fallbackBelowHome)
    {
        auto folder = absoluteFromEnvironment (variable);

        if (folder == juce::File())
            folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackBelowHome);

        return folder;
    }

    /** Creates `folder` (and its parents) and restricts it to its owner, also when it exists. */
    juce::File privateFolder (const juce::File& folder)
    {
        (void) PrivateFiles::createPrivateFolder (folder);
        // The creation result is dropped. The folder is returned even when it could not be created
        // or made private, and writes into it then fail on their own.
        return folder;
    }

    // InstallLocations paths are joined to systemRoot, so these install folders move with it.
    juce::File systemFolder (std::string_view relative)
    {
        return Paths::systemRoot().getChildFile (juce::String (relative.data(), relative.size()));
    }
} // namespace

juce::File Paths::systemRoot()
{
    // When the variable gives no text the real root is used. An absolute value stands as it is,
    // and a relative one is taken from the current working directory, e.g. "sandbox" run from /tmp
    // gives /tmp/sandbox.
    const juce::String value (juce::CharPointer_UTF8 (std::getenv ("TARVEX_SYSTEM_ROOT")));

    if (value.isEmpty())
        return juce::File ("/");

    return juce::File::getCurrentWorkingDirectory().getChildFile (value);
}

juce::File Paths::cacheFolder()
{
    // Goes through privateFolder, so each call creates the folder if needed and resets its mode to
    // 0700. Every path derived from cacheFolder shares that side effect.
    return privateFolder (xdgFolder ("XDG_CACHE_HOME", ".cache").getChildFile ("Tarvex Software Manager"));
}

juce::File Paths::applicationSupportFolder()
{
    // Unlike cacheFolder, nothing here or in the folders below it is created.
    return xdgFolder ("XDG_CONFIG_HOME", ".config");
}

juce::File Paths::supportFolder()
{
    return applicationSupportFolder().getChildFile ("Tarvex");
}

juce::File Paths::settingsFile()
{
    return supportFolder().getChildFile ("SoftwareManager.settings");
}

juce::File Paths::accountFolder()
{
    return supportFolder().getChildFile ("KELD");
}

juce::File Paths::appDataFolder()
{
    return systemFolder (InstallLocations::appDataFolder);
}

juce::Array<juce::File> Paths::pluginFolders()
{
    juce::Array<juce::File> folders;

    // Every plugin format's system folder is listed, whatever its payloadMayWrite flag.
    for (const auto& location : InstallLocations::pluginFormats)
        folders.add (systemFolder (location.systemFolder));

    return folders;
}

juce::Array<juce::File> Paths::installFolders()
{
    juce::Array<juce::File> folders;

    // Only locations that a payload may write to are returned, each under systemRoot.
    for (const auto& location : InstallLocations::all)
        if (location.payloadMayWrite)
            folders.add (systemFolder (location.systemFolder));

    return folders;
}

juce::File Paths::homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

juce::File Paths::installFolder (const InstallLocation& location, bool forUser)
{
    // A system install ignores userFolder. A per-user request for a location with no userFolder
    // has nowhere to go and yields a default File.
    if (!forUser)
        return systemFolder (location.systemFolder);

    if (location.userFolder.empty())
        return {};

    return homeFolder().getChildFile (juce::String (location.userFolder.data(), location.userFolder.size()));
}

juce::File Paths::userAppDataFolder()
{
    return installFolder (InstallLocations::sharedData, true);
}

juce::Array<juce::File> Paths::userInstallFolders()
{
    juce::Array<juce::File> folders;

    // Locations without a per-user folder are skipped, so no default File from installFolder
    // enters the list.
    for (const auto& location : InstallLocations::all)
        if (location.payloadMayWrite && !location.userFolder.empty())
            folders.add (installFolder (location, true));

    return folders;
}

juce::File Paths::bundledTrustFile()
{
    return bundledHelper().getSiblingFile ("installer-trust.pem");
}

juce::int64 Paths::volumeOf (const juce::File& file)
{
    // Climbs from the file towards the root until stat succeeds, so a path not yet created reports
    // the volume of its nearest existing ancestor. Example: /data/new/file with only /data present
    // gives /data's device number. The result is -1 only when even the root cannot be stat'ed.
    for (auto place = file;; place = place.getParentDirectory())
    {
        struct stat info;

        if (::stat (place.getFullPathName().toRawUTF8(), &info) == 0)
            return (juce::int64) info.st_dev;

        if (place.getParentDirectory() == place)
            return -1;
    }
}

juce::File Paths::logFile()
{
    return cacheFolder().getChildFile ("Tarvex Software Manager.log");
}

juce::File Paths::stagingFolder()
{
    return cacheFolder().getChildFile ("Installers");
}

juce::File Paths::bundledHelper()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile)
        .getSiblingFile ("com.tarvex.tarvexhelper");
}

juce::File Paths::installedHelperFolder()
{
    return systemRoot().getChildFile ("usr/local/libexec/tarvex");
}

juce::File Paths::installedHelper()
{
    return installedHelperFolder().getChildFile ("com.tarvex.tarvexhelper");
}

juce::File Paths::helperJobFile()
{
    return systemRoot().getChildFile ("etc/systemd/system/com.tarvex.tarvexhelper.service");
}

juce::File Paths::helperSocketJobFile()
{
    return helperJobFile().getSiblingFile ("com.tarvex.tarvexhelper.socket");
}

juce::File Paths::helperSocket()
{
    return systemRoot().getChildFile ("run/com.tarvex.tarvexhelper.sock");
}

juce::File Paths::installerTrustFile()
{
    return systemRoot().getChildFile ("etc/tarvex/installer-trust.pem");
}

juce::File Paths::instanceSocket()
{
    // The runtime folder is used only when it is an absolute path that exists as a directory.
    // Otherwise the socket goes into the private cache folder.
    const auto runtime = absoluteFromEnvironment ("XDG_RUNTIME_DIR");

    if (runtime != juce::File() && runtime.isDirectory())
        return runtime.getChildFile ("tarvex-software-manager.sock");

    return cacheFolder().getChildFile ("instance.sock");
}

juce::File Paths::instanceLockFile()
{
    // The lock sits beside whichever socket was chosen, so both fall back together.
    return instanceSocket().getSiblingFile ("tarvex-software-manager.lock");
}

juce::File Paths::desktopEntriesFolder()
{
    return xdgFolder ("XDG_DATA_HOME", ".local/share").getChildFile ("applications");
}

juce::Array<juce::File> Paths::systemDesktopEntriesFolders()
{
    juce::String value (juce::CharPointer_UTF8 (std::getenv ("XDG_DATA_DIRS")));

    // An empty value takes the base-directory specification's default list.
    if (value.isEmpty())
        value = "/usr/local/share:/usr/share";

    juce::Array<juce::File> folders;

    // Relative or empty entries are dropped. Example: "/opt/share:rel:/usr/share" yields
    // /opt/share/applications and /usr/share/applications.
    for (auto& folder : juce::StringArray::fromTokens (value, ":", {}))
        if (juce::File::isAbsolutePath (folder))
            folders.add (juce::File (folder).getChildFile ("applications"));

    return folders;
}
} // namespace platform
