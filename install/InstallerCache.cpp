/*
 * Keeps verified installers in one folder, each named by its SHA-256 digest, under a size limit
 * that every instance shares through one process-wide policy. find hashes a cached file again
 * before handing it out, and deletes it on a mismatch. keep moves a verified download in and then
 * calls trimTo. Both stamp the file's modification time on use, and that time is the order in
 * which trimTo drops files, oldest first. installers lists only files whose name passes fileFor,
 * so other files in the folder are never counted, trimmed or cleared.
 */
#include "install/InstallerCache.h"

#include "catalogue/InstallerChecksum.h"
#include "platform/Paths.h"

namespace downloader
{
namespace
{
    InstallerCache::Policy& currentPolicy()
    {
        // One policy for every cache, created on first use with Policy's defaults and kept until
        // setPolicy replaces it.
        static InstallerCache::Policy policy;
        return policy;
    }
} // namespace

InstallerCache::InstallerCache (juce::File cacheFolder) : folder (std::move (cacheFolder)) {}

juce::File InstallerCache::defaultFolder()
{
    return platform::Paths::cacheFolder().getChildFile ("Verified installers");
}

void InstallerCache::setPolicy (const Policy& policy)
{
    currentPolicy() = policy;
}

InstallerCache::Policy InstallerCache::getPolicy()
{
    return currentPolicy();
}

juce::File InstallerCache::fileFor (const juce::String& sha256) const
{
    // Only a well-formed digest names a file: nothing else reaches the path.
    if (InstallerChecksum::readSha256 (sha256) != sha256 || sha256.isEmpty())
        return {};

    return folder.getChildFile (sha256 + ".pkg");
}

juce::File InstallerCache::find (const juce::String& sha256) const
{
    const auto file = fileFor (sha256);

    if (file == juce::File() || !file.existsAsFile())
        return {};

    if (InstallerChecksum::sha256OfFile (file) != sha256)
    {
        juce::Logger::writeToLog ("Cached installer does not match its checksum, deleting: " + file.getFullPathName());
        (void) file.deleteFile();
        return {};
    }

    // Used now: the last to be dropped.
    (void) file.setLastModificationTime (juce::Time::getCurrentTime());
    return file;
}

bool InstallerCache::keep (const juce::File& verified, const juce::String& sha256) const
{
    const auto policy = getPolicy();
    const auto target = fileFor (sha256);

    // A file larger than the whole limit is refused here, since trimTo would otherwise drop every
    // other file and then this one too.
    if (!policy.keepInstallers || target == juce::File() || verified.getSize() > policy.limitBytes)
        return false;

    if (!folder.createDirectory() || !verified.moveFileTo (target))
        return false;

    (void) target.setLastModificationTime (juce::Time::getCurrentTime());
    // The new file was stamped just before, so trimming drops it last.
    trimTo (policy.limitBytes);
    return true;
}

juce::Array<juce::File> InstallerCache::installers() const
{
    juce::Array<juce::File> found;

    for (auto& file : folder.findChildFiles (juce::File::findFiles, false, "*.pkg"))
        if (fileFor (file.getFileNameWithoutExtension()) == file)
            found.add (file);

    return found;
}

juce::int64 InstallerCache::getSize() const
{
    juce::int64 total = 0;

    for (auto& file : installers())
        total += file.getSize();

    return total;
}

void InstallerCache::clear() const
{
    for (auto& file : installers())
        (void) file.deleteFile();
}

void InstallerCache::trimTo (juce::int64 limitBytes) const
{
    auto files = installers();
    std::sort (files.begin(), files.end(),
               [] (const juce::File& a, const juce::File& b)
               { return a.getLastModificationTime() < b.getLastModificationTime(); });

    auto total = getSize();

    // Example: with a limit of 10 MB and files of 6, 5 and 4 MB, oldest first, the total is 15 >
    // 10, so the 6 MB file goes and 9 ≤ 10 stops the loop. A file that fails to delete keeps its
    // size in the total.
    for (auto& file : files)
    {
        if (total <= limitBytes)
            break;

        const auto size = file.getSize();

        if (file.deleteFile())
        {
            juce::Logger::writeToLog ("Dropped cached installer: " + file.getFullPathName());
            total -= size;
        }
    }
}
} // namespace downloader
