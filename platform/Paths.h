#pragma once

#include <juce_core/juce_core.h>

namespace platform
{
struct InstallLocation;

/** Every place on disk the application uses. No other code builds these paths.

    System places are prefixed by the environment variable TARVEX_SYSTEM_ROOT when it is set,
    so the tests and the demo can run the whole system, helper included, inside a folder.
    All functions may be called from any thread.
*/
struct Paths
{
    /** The folder that stands for "/" ($TARVEX_SYSTEM_ROOT, or the real root). */
    static juce::File systemRoot();

    /** The application's private cache folder (created 0700): holds the log and the staging folder. */
    static juce::File cacheFolder();

    /** The user's application-data folder ($XDG_CONFIG_HOME, default ~/.config). */
    static juce::File applicationSupportFolder();

    /** The company's support folder inside the application-data folder. */
    static juce::File supportFolder();

    /** The settings file in the support folder. */
    static juce::File settingsFile();

    /** The account folder in the support folder. */
    static juce::File accountFolder();

    /** The shared data folder that the catalogue's "$APP_DATA_DIR" stands for (this and the plug-in
        folders are platform::InstallLocations under the system root).
    */
    static juce::File appDataFolder();

    /** The system plug-in folders, in the order they are checked: components, VST3, VST, LV2, CLAP. */
    static juce::Array<juce::File> pluginFolders();

    /** Every folder for everyone that a product's payload may write into: the plug-in folders
        (not the Audio Units') and the shared data folder.
    */
    static juce::Array<juce::File> installFolders();

    /** The home folder, in which the install folders for the current user alone are. */
    static juce::File homeFolder();

    /** An install folder of platform::InstallLocations: for everyone (under the system root), or
        for the current user (in the home folder; none when the location has no folder for one user).
    */
    static juce::File installFolder (const InstallLocation& location, bool forUser);

    /** The user's shared data folder, where "$APP_DATA_DIR" is for an install for one user. */
    static juce::File userAppDataFolder();

    /** Every folder for the current user alone that a product's payload may write into. */
    static juce::Array<juce::File> userInstallFolders();

    /** The package trust that ships beside the application's executable (used by installs for
        one user, which do not go through the installed helper).
    */
    static juce::File bundledTrustFile();

    /** An id of the file system that holds `file`, or its nearest existing parent folder: two
        files with the same id are on the same volume. -1 when nothing of the path exists.
    */
    static juce::int64 volumeOf (const juce::File& file);

    /** The log file in the cache folder. */
    static juce::File logFile();

    /** The staging folder for downloaded installers, in the cache folder. */
    static juce::File stagingFolder();

    /** The helper copy that ships beside the application's executable. */
    static juce::File bundledHelper();

    /** The folder of the installed helper and its package tools. */
    static juce::File installedHelperFolder();

    /** The installed helper executable. */
    static juce::File installedHelper();

    /** The service job file that starts the installed helper. */
    static juce::File helperJobFile();

    /** The socket job file through which systemd starts the helper when a client connects. */
    static juce::File helperSocketJobFile();

    /** The helper's Unix socket. */
    static juce::File helperSocket();

    /** The certificates the helper trusts for packages. */
    static juce::File installerTrustFile();

    /** The per-user socket through which a second launch reaches the running instance. */
    static juce::File instanceSocket();

    /** The per-user lock that keeps one instance of the application per user. */
    static juce::File instanceLockFile();

    /** The per-user folder of desktop entries. */
    static juce::File desktopEntriesFolder();

    /** The system's folders of desktop entries, from $XDG_DATA_DIRS (default /usr/local/share
        and /usr/share), most important first.
    */
    static juce::Array<juce::File> systemDesktopEntriesFolders();
};
} // namespace platform
