/*
 * Builds support bundles from prepared contents and checks the zip that SupportBundle::write
 * leaves. It checks that the entries come in the order entryNames gives and that the fixed texts
 * are copied in. The log and settings files must be scrubbed of the listed secrets, and of the
 * account e-mail everywhere but the summary. The file must be owner-only, and a failed write must
 * leave nothing. A second test holds every open of a file in the bundle's folder through fanotify
 * permission events, so it sees each file's mode at the moment another process could open it,
 * including files that exist only during writing.
 */
#include "TestUtils.h"
#include "ZipContents.h"
#include "support/SupportBundle.h"

#include <atomic>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

using downloader::SupportBundle;

TEST (SupportBundle, HoldsEveryPartAndNoSecret)
{
    const auto folder = testutils::makeUniqueTemporaryFolder ("tvx-bundle");
    const auto log = folder.getChildFile ("log.txt");
    const auto settings = folder.getChildFile ("settings.xml");
    // The log carries the session value as a query parameter and in prose, a form password, and
    // JSON tokens in double and single quotes. It also holds the e-mail percent-encoded and in
    // mixed case. Its last line holds names that must survive.
    ASSERT_TRUE (log.replaceWithText ("Downloading A from http://h/f.pkg?email=me%40x.y&cookie=SESSIONVALUE123&n=1\n"
                                      "Session file holds SESSIONVALUE123\n"
                                      "form password=hunter2&email=me@x.y\n"
                                      "reply {\"token\": \"tok-987\", \"auth_code\":'c0de'}\n"
                                      "Signed in as Me@X.y\n"
                                      "Helper status: tool=exists, plist=exists, needsUpgrade=no\n"));
    // The upper-case e-mail checks that removing it ignores letter case.
    ASSERT_TRUE (settings.replaceWithText ("<SETTINGS email=\"ME@X.Y\" vst2=\"/opt/vst\"/>"));

    SupportBundle::Contents contents;
    contents.accountEmail = "me@x.y";
    // With no products the table is just its header row, as the products.txt check below expects.
    contents.products = SupportBundle::productTable ({});
    contents.helperStatus = "helper installed: yes\n";
    contents.system.set ("os", "Linux");
    contents.logFile = log;
    contents.settingsFile = settings;
    // Only this value is given as a secret; hunter2, tok-987 and c0de must be caught by their
    // field names.
    contents.secrets.add ("SESSIONVALUE123");

    const auto zip = folder.getChildFile ("bundle.zip");
    ASSERT_TRUE (SupportBundle::write (contents, zip).wasOk());

    juce::StringArray order;
    auto entries = testutils::readZip (zip, &order);
    // Compares names and order together, so an entry that is added, dropped or moved fails here.
    EXPECT_EQ (order, SupportBundle::entryNames());

    EXPECT_TRUE (entries["summary.txt"].contains ("Signed in as: me@x.y"));
    EXPECT_TRUE (entries["summary.txt"].contains ("Tarvex Software Manager 1.4.0"));
    EXPECT_EQ (entries["products.txt"], "name\tsection\towned\tinstalled\tlatest\n");
    EXPECT_EQ (entries["helper.txt"], "helper installed: yes\n");
    EXPECT_EQ (entries["system.txt"], "os = Linux\n");
    EXPECT_TRUE (entries["log.txt"].contains ("Helper status: tool=exists, plist=exists, needsUpgrade=no"));
    EXPECT_TRUE (entries["log.txt"].contains ("cookie=[removed]&n=1"));
    EXPECT_TRUE (entries["settings.xml"].contains ("vst2=\"/opt/vst\""));

    for (auto& [name, text] : entries)
    {
        for (auto* secret : { "SESSIONVALUE123", "hunter2", "tok-987", "c0de" })
            EXPECT_FALSE (text.contains (secret)) << name << " holds " << secret;

        // Only the summary names the signed-in account; every other entry is checked for the
        // e-mail in any letter case or with "@" percent-encoded.
        if (name != "summary.txt")
        {
            EXPECT_FALSE (text.containsIgnoreCase ("me@x.y") || text.contains ("me%40x.y")) << name;
        }
    }

    // The bundle is its owner's alone.
    struct stat info;
    ASSERT_EQ (::stat (zip.getFullPathName().toRawUTF8(), &info), 0);
    // Masks the permission bits, so 0600 means read and write for the owner and nothing for group
    // or others.
    EXPECT_EQ (info.st_mode & 0777, 0600u);

    // A place that cannot take it fails with the reason, and leaves nothing.
    const auto nowhere = folder.getChildFile ("missing/bundle.zip");
    // The parent folder does not exist, and nothing creates it first, so the write must fail.
    const auto failed = SupportBundle::write (contents, nowhere);
    EXPECT_TRUE (failed.failed());
    EXPECT_TRUE (
        failed.getErrorMessage().startsWith ("Could not write the support bundle " + nowhere.getFullPathName()));
    // No partial file may remain at the target.
    EXPECT_FALSE (nowhere.exists());

    (void) folder.deleteRecursively();
}

TEST (SupportBundle, IsItsOwnersAloneFromItsFirstByte)
{
    // A watcher that may stop every opening of a file in the folder, and sees its mode then:
    // what a process of another user could open at that moment.
    const int watcher = ::fanotify_init (FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_CLOEXEC);

    if (watcher < 0)
        GTEST_SKIP() << "fanotify permission events are not available here";

    const auto folder = testutils::makeUniqueTemporaryFolder ("tvx-bundle-mode");
    // FAN_EVENT_ON_CHILD extends the mark to files inside the folder, where the bundle and any
    // file made on the way to it appear.
    ASSERT_EQ (::fanotify_mark (watcher, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                folder.getFullPathName().toRawUTF8()),
               0);

    std::atomic<bool> done { false };
    // Filled only by the watcher thread and read only after join, which orders the two.
    std::vector<unsigned> modesSeen;
    std::thread watching (
        [&]
        {
            while (!done)
            {
                pollfd waiting { watcher, POLLIN, 0 };

                // The 50 ms timeout lets the loop notice done soon after the write returns.
                if (::poll (&waiting, 1, 50) <= 0)
                    continue;

                alignas (fanotify_event_metadata) char buffer[4096];
                auto got = ::read (watcher, buffer, sizeof (buffer));

                for (auto* event = reinterpret_cast<fanotify_event_metadata*> (buffer); FAN_EVENT_OK (event, got);
                     event = FAN_EVENT_NEXT (event, got))
                {
                    struct stat info
                    {
                    };

                    // Opens of the folder itself are skipped; only regular files count.
                    if (event->fd >= 0 && ::fstat (event->fd, &info) == 0 && S_ISREG (info.st_mode))
                        modesSeen.push_back (info.st_mode & 0777);

                    // Every permission event must be answered, or the process that opened the file
                    // stays blocked; FAN_ALLOW lets each open go ahead.
                    fanotify_response response { event->fd, FAN_ALLOW };
                    (void) ::write (watcher, &response, sizeof (response));

                    // Each event carries its own descriptor, which the watcher has to close.
                    if (event->fd >= 0)
                        ::close (event->fd);
                }
            }
        });

    SupportBundle::Contents contents;
    // Neither file exists; the test still expects the write to succeed.
    contents.logFile = folder.getChildFile ("absent.log");
    contents.settingsFile = folder.getChildFile ("absent.settings");
    const auto zip = folder.getChildFile ("bundle.zip");
    const auto result = SupportBundle::write (contents, zip);

    done = true;
    watching.join();
    ::close (watcher);

    EXPECT_TRUE (result.wasOk()) << result.getErrorMessage();
    // An empty list would mean no open was seen at all, which would prove nothing about modes.
    EXPECT_FALSE (modesSeen.empty()) << "the watcher saw the bundle being made";

    for (auto mode : modesSeen)
        EXPECT_EQ (mode, 0600u) << "a file of the bundle could be opened with mode " << std::oct << mode;

    // Only bundle.zip may remain, so any other file made during the write must be gone.
    EXPECT_EQ (folder.findChildFiles (juce::File::findFiles, false, "*", juce::File::FollowSymlinks::no).size(), 1);
    (void) folder.deleteRecursively();
}
