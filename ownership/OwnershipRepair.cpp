/*
 * Scans a support folder for entries the user cannot write and repairs them one by one through the
 * helper. scan fills the problem list, and startRun resets the counters and calls fixNext, which
 * sends one ownership request and returns. Each answer arrives in installationFinished, which
 * counts it and schedules fixNext again from the message loop. When the list is done, endRun
 * reports and calls onRunFinished.
 */
#include "ownership/OwnershipRepair.h"

#include "core/DownloaderAnalytics.h"
#include "core/WhileAlive.h"

#include <pwd.h>
#include <sys/stat.h>

OwnershipRepair::OwnershipRepair (TarvexInstaller* installerToUse, juce::File supportFolder,
                                  std::function<bool (const juce::File&)> canWriteToUse, juce::String user)
    : installer (installerToUse), folder (std::move (supportFolder)), canWrite (std::move (canWriteToUse)),
      userName (std::move (user))
{
}

OwnershipRepair::~OwnershipRepair()
{
    // Removing the listener also withdraws its outstanding request, so no answer reaches a
    // destroyed object.
    if (installer != nullptr)
        installer->removeListener (this);
}

juce::String OwnershipRepair::ownerOf (const juce::File& file)
{
    struct stat info;

    // lstat reads a link's own owner, not its target's; a path that cannot be read gives
    // "unknown".
    if (::lstat (file.getFullPathName().toRawUTF8(), &info) != 0)
        return "unknown";

    passwd entry;
    passwd* found = nullptr;
    char buffer[4096];

    // A failed lookup, or a user id with no entry, also gives "unknown".
    if (::getpwuid_r (info.st_uid, &entry, buffer, sizeof (buffer), &found) != 0 || found == nullptr)
        return "unknown";

    return juce::String::fromUTF8 (found->pw_name);
}

bool OwnershipRepair::scan()
{
    // Cleared first, so a missing folder leaves an empty list and canRun false.
    problems.clear();

    if (!folder.exists())
        return false;

    const auto addIfUnwritable = [this] (const juce::File& file)
    {
        if (!canWrite (file))
            problems.add ({ file, ownerOf (file) });
    };

    addIfUnwritable (folder);

    // Depth first, parents before their contents; a symbolic link is neither listed nor followed,
    // since what it points to lies outside the support folder (and the helper refuses links).
    std::function<void (const juce::File&)> scanInside = [&] (const juce::File& parent)
    {
        for (const auto& entry :
             juce::RangedDirectoryIterator (parent, false, "*", juce::File::findFilesAndDirectories))
        {
            const auto file = entry.getFile();

            if (file.isSymbolicLink())
                continue;

            addIfUnwritable (file);

            if (entry.isDirectory())
                scanInside (file);
        }
    };

    scanInside (folder);

    if (!problems.isEmpty())
    {
        juce::StringArray samples;

        // At most three paths go into the event, whatever the number of problems.
        for (int i = 0; i < juce::jmin (3, problems.size()); ++i)
            samples.add (problems.getReference (i).file.getFullPathName());

        DownloaderAnalytics::logEssentialEvent ("ownership_issues_found",
                                                juce::String (problems.size()) +
                                                    " files, samples: " + samples.joinIntoString ("; "));
    }

    return true;
}

bool OwnershipRepair::startRun()
{
    if (!canRun())
        return false;

    // The counters are reset here, so each run reports only its own outcome.
    currentIndex = 0;
    fixedCount = 0;
    failedPaths.clear();
    DownloaderAnalytics::logEssentialEvent ("ownership_fix_started", juce::String (problems.size()) + " files");
    fixNext();
    return true;
}

void OwnershipRepair::fixNext()
{
    while (currentIndex < problems.size())
    {
        const auto& problem = problems.getReference (currentIndex);

        // A return of 0 means no request went out, so the entry counts as failed and the loop
        // moves on. Without a connection the whole list fails this way, and endRun runs before
        // startRun returns.
        if (installer != nullptr && installer->fixFileOwnership (problem.file, userName, *this) != 0)
            return; // the answer arrives in installationFinished

        failedPaths.add (problem.file.getFullPathName());
        ++currentIndex;
    }

    endRun();
}

void OwnershipRepair::endRun()
{
    auto value = juce::String (fixedCount) + " fixed";

    if (!failedPaths.isEmpty())
    {
        juce::StringArray samples;

        for (int i = 0; i < juce::jmin (2, failedPaths.size()); ++i)
            samples.add (failedPaths[i]);

        value << ", " << failedPaths.size() << " failed, samples: " << samples.joinIntoString ("; ");
    }

    DownloaderAnalytics::logEssentialEvent ("ownership_fix_completed", value);

    // A copy: the owner may destroy this object from inside the callback.
    if (auto finished = onRunFinished)
        finished();
}

void OwnershipRepair::installationFinished (juce::Result result)
{
    if (result.failed())
    {
        // The guard keeps a failed answer from reading past the list when currentIndex lies
        // outside it.
        if (juce::isPositiveAndBelow (currentIndex, problems.size()))
            failedPaths.add (problems.getReference (currentIndex).file.getFullPathName());
    }
    else
    {
        ++fixedCount;
    }

    ++currentIndex;

    // The next request goes out from the message loop, after the installer has finished with
    // this answer.
    juce::MessageManager::callAsync (downloader::whileAlive (this, [] (OwnershipRepair& repair) { repair.fixNext(); }));
}
