#pragma once

#include "TestUtils.h"
#include "core/DownloaderSettings.h"
#include "platform/Paths.h"

#include <cerrno>
#include <cstring>
#include <string>

#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace faulttest
{
/** The user's own files: the settings file and the account folder, as path below the support
    folder and content. A fault must leave them exactly as they were.
*/
inline juce::StringPairArray userFiles()
{
    juce::StringPairArray files;
    const auto support = platform::Paths::supportFolder();

    for (auto& file : support.findChildFiles (juce::File::findFiles, true, "*"))
        files.set (file.getRelativePathFrom (support), file.loadFileAsString());

    return files;
}

/** Writes a settings file and a signed-in account (session and e-mail) as the application would. */
inline void writeUserFiles (const juce::String& email, const juce::String& cookie)
{
    const auto account = platform::Paths::accountFolder();
    (void) account.createDirectory();
    (void) account.getChildFile ("session").replaceWithText (cookie);
    (void) account.getChildFile ("email").replaceWithText (email);

    downloader::DownloaderSettings settings (platform::Paths::settingsFile());
    settings.tree.setProperty ("accepted_eula_version", 1, nullptr);
    settings.tree.setProperty ("accepted_nda_version", 1, nullptr);
    settings.save();
}

/** Files left in the cache folder (temporary downloads) and in the staging folder below it. */
inline juce::StringArray leftoverFiles()
{
    juce::StringArray found;

    for (auto& file : platform::Paths::cacheFolder().findChildFiles (juce::File::findFiles, true, "*"))
        if (!file.hasFileExtension ("log"))
            found.add (file.getFullPathName());

    return found;
}

/** One connection to the helper of the system root, speaking its line protocol. */
class HelperClient
{
public:
    HelperClient()
    {
        fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        const auto path = platform::Paths::helperSocket().getFullPathName().toStdString();
        std::strncpy (address.sun_path, path.c_str(), sizeof (address.sun_path) - 1);

        // A generous deadline for every read, so a helper that stops answering fails the test
        // instead of hanging it.
        timeval deadline { 30, 0 };
        (void) ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof (deadline));
        connected = fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0;
    }

    ~HelperClient()
    {
        if (fd >= 0)
            ::close (fd);
    }

    bool send (const std::string& line)
    {
        const auto text = line + "\n";
        return connected && ::write (fd, text.data(), text.size()) == (ssize_t) text.size();
    }

    /** The next reply line without its newline; empty when the connection ended or stayed silent. */
    std::string readLine()
    {
        std::string line;
        char c = 0;

        while (connected && ::read (fd, &c, 1) == 1)
        {
            if (c == '\n')
                return line;

            line += c;
        }

        return {};
    }

    /** Sends a ping with `id` and reads its answer; true when the helper answered it. */
    bool ping (int id)
    {
        return send ("{\"id\":" + std::to_string (id) + ",\"method\":\"ping\"}") &&
               readLine() == "{\"id\":" + std::to_string (id) + "}";
    }

    int fd = -1;
    bool connected = false;
};

/** True when a new connection to the helper gets its ping answered. */
inline bool helperAnswers()
{
    HelperClient client;
    return client.ping (1);
}

/** A small tmpfs mounted over `folder` for the life of the object (needs the right to mount). */
class ScopedTmpfs
{
public:
    ScopedTmpfs (const juce::File& folderToCover, const juce::String& size) : folder (folderToCover)
    {
        (void) folder.createDirectory();
        const auto options = ("size=" + size + ",mode=0700").toStdString();
        mounted = ::mount ("tmpfs", folder.getFullPathName().toRawUTF8(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC,
                           options.c_str()) == 0;
        error = mounted ? std::string() : std::string (std::strerror (errno));
    }

    ~ScopedTmpfs()
    {
        if (mounted)
            (void) ::umount2 (folder.getFullPathName().toRawUTF8(), MNT_DETACH);
    }

    const juce::File folder;
    bool mounted = false;
    std::string error;
};
} // namespace faulttest
