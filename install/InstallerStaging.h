#pragma once

#include "core/UserInteraction.h"
#include "install/PackageInstaller.h"
#include "install/TarvexInstaller.h"
#include "platform/Paths.h"

/** The steps between a finished installer download and the privileged helper, shared by catalogue
    products and beta builds. All of them run on the message thread; each reports its own failures
    to the user (the UserInteraction given), to the log and to analytics, so callers only test the outcome.
*/
namespace downloader
{
/** Ok when the downloaded file may be an installer. Files under 100,000 bytes are looked at: an
    HTML page (the server's answer to an expired session) or anything else that small fails, with
    a message meant for the user.
*/
juce::Result validateDownloadedFile (const juce::File& file, const juce::String& productName);

/** Moves (or, failing that, copies) `downloaded` into the staging folder under `installerFileName`,
    replacing an older file of that name and deleting staged files older than seven days. Returns
    the staged file, or an empty juce::File when staging failed. A name that is not a plain file
    name (a path, "." or "..", or one starting with "~", which JUCE reads as a home folder) is
    refused, so nothing from the server can leave the folder.
*/
juce::File prepareInstaller (const juce::File& downloaded, const juce::String& installerFileName,
                             const juce::String& productName, UserInteraction& user,
                             const juce::File& stagingFolder = platform::Paths::stagingFolder());

/** Asks the helper, through the shared TarvexInstaller, to install the staged package, for the
    catalogue's product `productId` (empty for a beta build: no receipt is kept then). The
    request's id when it went out: its result then reaches `requester` alone, on the message
    thread. 0 (the user told) when there is no helper connection.
*/
TarvexInstaller::RequestId runInstaller (const juce::File& stagedInstaller, TarvexInstaller::Listener& requester,
                                         const juce::String& productName, UserInteraction& user,
                                         const juce::String& productId = {});

/** The same with the installer the setting chose (PackageInstaller::obtain). */
TarvexInstaller::RequestId runInstaller (const juce::File& stagedInstaller, PackageInstaller& installer,
                                         TarvexInstaller::Listener& requester, const juce::String& productName,
                                         UserInteraction& user, const juce::String& productId = {});

/** A new, not yet created file in the private cache folder that receives an installer download
    (never the shared temporary folder: the download may be a private file).
*/
std::unique_ptr<juce::TemporaryFile> makeTemporaryDownload();

/** Deletes the temporary download's file and releases it. */
void discardTemporaryDownload (std::unique_ptr<juce::TemporaryFile>& download);
} // namespace downloader
