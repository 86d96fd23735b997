/*
 * Turns a finished download into an installer the helper can run. validateDownloadedFile rejects
 * small downloads and tells an HTML error page apart from a short file. prepareInstaller moves the
 * download into a private staging folder, under a name checked to stay inside it, and clears stale
 * files first. runInstaller hands the staged file to the package installer and returns its request
 * id, or 0. Each failure is logged to analytics and shown to the user as a warning.
 */
#include "install/InstallerStaging.h"

#include "core/DeploymentSettings.h"
#include "core/DownloaderAnalytics.h"

#include <sys/stat.h>

namespace downloader
{
namespace
{
    constexpr juce::int64 examinedBelowBytes = 100000;
    constexpr int headerBytes = 255;
    constexpr juce::int64 staleAfterSeconds = 604800;

    void log (const juce::String& message)
    {
        juce::Logger::writeToLog (message);
    }

    // Rejects empty names, "." and "..", any path separator and names over 255 characters, so
    // getChildFile stays directly inside the staging folder.
    bool isPlainFileName (const juce::String& name)
    {
        // JUCE reads a leading "~" as a home folder, whatever follows.
        return name.isNotEmpty() && name != "." && name != ".." && !name.startsWithChar ('~') &&
               !name.containsAnyOf ("/\\") && name.length() <= 255;
    }

    juce::Result createPrivateFolder (const juce::File& folder)
    {
        // An existing folder is accepted with whatever permissions it has; only a folder created
        // here is made owner-only, and a failed chmod is ignored.
        if (folder.isDirectory())
            return juce::Result::ok();

        auto result = folder.createDirectory();

        if (result.wasOk())
            (void) ::chmod (folder.getFullPathName().toRawUTF8(), 0700);

        return result;
    }

    void deleteStaleFiles (const juce::File& staging)
    {
        const auto now = juce::Time::getCurrentTime();

        // Only files directly in the folder are looked at, judged by modification time; a file
        // that cannot be deleted is logged and the rest are still tried.
        for (auto& file : staging.findChildFiles (juce::File::findFiles, false, "*"))
        {
            const auto age = now - file.getLastModificationTime();

            if (age.inSeconds() > (double) staleAfterSeconds && !file.deleteFile())
                log ("Failed to delete stale installer: " + file.getFullPathName());
        }
    }
} // namespace

juce::Result validateDownloadedFile (const juce::File& file, const juce::String& productName)
{
    const auto size = file.existsAsFile() ? file.getSize() : (juce::int64) 0;
    log ("Validating downloaded file: " + file.getFullPathName() + " (" + juce::String (size) + " bytes)");

    // Anything at or above examinedBelowBytes passes unread; every smaller file fails, and the
    // header only chooses which message it gets.
    if (size >= examinedBelowBytes)
        return juce::Result::ok();

    if (auto stream = file.createInputStream())
    {
        // The buffer is one byte longer than the read, so it always ends in zero; a failed read
        // leaves it empty.
        char buffer[headerBytes + 1] = {};

        if (stream->read (buffer, headerBytes) < 0)
            buffer[0] = 0;

        // Each byte is one character, up to the first zero byte.
        juce::String header;

        for (int i = 0; i < headerBytes && buffer[i] != 0; ++i)
            header += juce::String::charToString ((juce::juce_wchar) (unsigned char) buffer[i]);

        if (header.containsIgnoreCase ("<!DOCTYPE") || header.containsIgnoreCase ("<html"))
        {
            DownloaderAnalytics::logError ("Download returned HTML instead of installer", productName);
            return juce::Result::fail ("The server returned an error page instead of the installer. "
                                       "Your session may have expired - please try logging in again.");
        }
    }

    // Also reached when the file cannot be opened. The size shows in whole KB, rounded down: 2047
    // bytes gives 1 KB.
    DownloaderAnalytics::logError ("Download too small", productName + " size: " + juce::String (size));
    return juce::Result::fail ("The downloaded file is too small to be a valid installer (" +
                               juce::String (size / 1024) + " KB). Please try again.");
}

juce::File prepareInstaller (const juce::File& downloaded, const juce::String& installerFileName,
                             const juce::String& productName, UserInteraction& user, const juce::File& staging)
{
    if (auto created = createPrivateFolder (staging); created.failed())
    {
        const auto error = created.getErrorMessage();
        DownloaderAnalytics::logError ("Error creating staging folder", error + " " + staging.getFullPathName());
        user.showWarning ("Tarvex Software Manager", "Error preparing installer for " + productName + ": " + error);
        return {};
    }

    // Runs before the new installer is staged, so it only sweeps files left from earlier installs.
    deleteStaleFiles (staging);

    // The name comes from the server: it must name a file directly inside the staging folder.
    if (!isPlainFileName (installerFileName))
    {
        DownloaderAnalytics::logError ("Error staging installer",
                                       "Refused installer file name '" + installerFileName + "'");
        user.showWarning ("Tarvex Software Manager", "Error preparing installer for " + productName);
        return {};
    }

    const auto target = staging.getChildFile (installerFileName);

    // A file of the same name from an earlier staging must go; if it cannot be deleted, staging
    // stops rather than leave an old installer under the new name.
    if (target.existsAsFile() && !target.deleteFile())
    {
        DownloaderAnalytics::logError ("Error replacing staged installer", target.getFullPathName());
        user.showWarning ("Tarvex Software Manager", "Error preparing installer for " + productName);
        return {};
    }

    // Across file systems a move is a copy, and JUCE's copy does not notice a failed write (a full
    // disk): a staged file shorter than the download is a failed staging, not an installer.
    const auto downloadedSize = downloaded.getSize();
    // Compares against the size measured before the move, since after a successful move the
    // download no longer exists.
    const auto stagedWhole = [&] { return target.existsAsFile() && target.getSize() == downloadedSize; };

    if (!downloaded.moveFileTo (target) || !stagedWhole())
    {
        log ("Failed to move " + downloaded.getFullPathName() + " to " + target.getFullPathName() + ", trying copy");

        // When both paths name the same file, deleting the target would delete the download too,
        // so the copy is skipped and the file already in place is returned.
        if (!downloaded.getFullPathName().equalsIgnoreCase (target.getFullPathName()))
        {
            // The target is deleted first so a partial file from the failed move does not remain;
            // deleteFile also succeeds when nothing is there, and the download is checked again
            // after that.
            const bool copied = downloaded.existsAsFile() && target.deleteFile() && downloaded.existsAsFile() &&
                                downloaded.copyFileTo (target) && stagedWhole();

            if (!copied)
            {
                // A short or partial copy is removed so no truncated installer stays staged.
                if (target.existsAsFile())
                    (void) target.deleteFile();

                const auto message =
                    "Failed to copy " + downloaded.getFullPathName() + " to " + target.getFullPathName();
                DownloaderAnalytics::logError ("Error staging installer", message);
                user.showWarning ("Tarvex Software Manager", message);
                return {};
            }
        }
    }

    log ("Installer staged at: " + target.getFullPathName());
    return target;
}

TarvexInstaller::RequestId runInstaller (const juce::File& stagedInstaller, TarvexInstaller::Listener& requester,
                                         const juce::String& productName, UserInteraction& user,
                                         const juce::String& productId)
{
    return runInstaller (stagedInstaller, PackageInstaller::obtain (InstallFor::everyone)->get(), requester,
                         productName, user, productId);
}

TarvexInstaller::RequestId runInstaller (const juce::File& stagedInstaller, PackageInstaller& installer,
                                         TarvexInstaller::Listener& requester, const juce::String& productName,
                                         UserInteraction& user, const juce::String& productId)
{
    // A nonzero request id means the helper accepted the package; callers read 0 as nothing
    // started.
    if (const auto request = installer.installPackage (stagedInstaller, requester, productId))
    {
        log ("Started installer for " + productName);
        return request;
    }
    DownloaderAnalytics::logError ("Failed to start installer - no helper?", productName);
    user.showWarning ("Tarvex Software Manager",
                      "Error installing " + productName + " perhaps the helper tool is not installed. " +
                          "Restart the app to reinstall it. " + "If this error persists, please contact " +
                          deployment::supportEmail + ".");
    return 0;
}

std::unique_ptr<juce::TemporaryFile> makeTemporaryDownload()
{
    // TemporaryFile picks a unique name derived from this file in the cache folder.
    return std::make_unique<juce::TemporaryFile> (platform::Paths::cacheFolder().getChildFile ("download"));
}

void discardTemporaryDownload (std::unique_ptr<juce::TemporaryFile>& download)
{
    // A null pointer is accepted, and the reset leaves the pointer null, so a repeated call does
    // nothing more.
    if (download == nullptr)
        return;

    (void) download->deleteTemporaryFile();
    download.reset();
}
} // namespace downloader
