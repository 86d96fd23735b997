// Downloads one large package from the simulator the way a product's install does (the
// background download hashing what it writes with SHA-256, then the size and checksum checks and
// the staging move) and prints its throughput next to curl fetching the same file, in the same
// run. A second figure: the same download cut at its midpoint and resumed with a ranged request,
// and the bytes that crossed the network in all, against the file's size.
// Usage: tarvex_download_bench [MiB] (default 1024).
#include "catalogue/InstallerChecksum.h"
#include "core/UserInteraction.h"
#include "devservice/DevService.h"
#include "install/BackgroundDownload.h"
#include "install/InstallerStaging.h"

#include <JuceHeader.h>

#include <chrono>
#include <cstdio>

namespace
{
class Waiter : public juce::URL::DownloadTaskListener
{
public:
    void finished (juce::URL::DownloadTask*, bool ok) override
    {
        success = ok;
        done.signal();
    }

    juce::WaitableEvent done;
    bool success = false;
};

/** Staging reports its failures here; the bench prints them. */
class PrintingUser : public downloader::UserInteraction
{
public:
    void showMessage (Icon, const juce::String& title, const juce::String& message) override
    {
        std::fprintf (stderr, "%s: %s\n", title.toRawUTF8(), message.toRawUTF8());
    }
    void askChoice (Icon icon, const juce::String& title, const juce::String& message, const juce::StringArray&,
                    std::function<void (int)>) override
    {
        showMessage (icon, title, message);
    }
    bool openUrl (const juce::String&) override { return false; }
    void chooseFolder (const juce::String&, const juce::File&, std::function<void (const juce::File&)> chosen) override
    {
        chosen ({});
    }

    void chooseFileToSave (const juce::String&, const juce::File&, const juce::String&,
                           std::function<void (const juce::File&)> chosen) override
    {
        chosen ({});
    }
};

double seconds (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Downloads `plan` to its end; the task, for its figures. */
std::unique_ptr<downloader::BackgroundDownload> runDownload (const downloader::BackgroundDownload::Plan& plan,
                                                             Waiter& waiter)
{
    waiter.done.reset();
    auto task = downloader::BackgroundDownload::start (plan, &waiter);

    if (task != nullptr)
        waiter.done.wait();

    return task;
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::int64 mebibytes = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 1024;
    const auto size = mebibytes << 20;

    juce::TemporaryFile folder;
    const auto packages = folder.getFile().getChildFile ("packages");
    (void) packages.createDirectory();
    const auto package = packages.getChildFile ("Large-1.0.0.pkg");

    {
        juce::FileOutputStream out (package);
        juce::HeapBlock<char> block (1 << 20);
        juce::Random random (1);

        for (int i = 0; i < (1 << 20); ++i)
            block[i] = (char) random.nextInt (256);

        for (juce::int64 i = 0; i < mebibytes; ++i)
            out.write (block, 1 << 20);
    }

    // The vendor's checksum, as the catalogue would carry it (not timed).
    const auto expectedSha = downloader::InstallerChecksum::sha256OfFile (package);

    devservice::DevService service (
        { TARVEX_SOURCE_DIR "/devservice/demo-data", packages.getFullPathName().toStdString(), {}, 0 });
    std::string error;

    if (!service.start (error))
    {
        std::fprintf (stderr, "cannot start the simulator: %s\n", error.c_str());
        return 1;
    }

    const auto address = service.getOrigin() + "/files/public/Large-1.0.0.pkg";
    const auto target = folder.getFile().getChildFile ("download.part");
    const auto staging = folder.getFile().getChildFile ("Installers");
    const double megabytes = (double) mebibytes * 1.048576;
    PrintingUser user;

    // Baseline: curl to a file.
    auto start = std::chrono::steady_clock::now();
    juce::ChildProcess curl;
    curl.start (juce::StringArray { "curl", "-s", "-o", target.getFullPathName(), juce::String (address) }, 0);
    curl.waitForProcessToFinish (-1);
    const auto curlSeconds = seconds (start);
    (void) target.deleteFile();

    // The item's path: the hashing download, the size and checksum checks, staging.
    downloader::BackgroundDownload::Plan plan;
    plan.url = juce::URL (address);
    plan.target = target;
    plan.hash = true;
    plan.validatorFile = folder.getFile().getChildFile ("download.validator");

    Waiter waiter;
    start = std::chrono::steady_clock::now();
    auto task = runDownload (plan, waiter);
    const bool verified =
        waiter.success && task != nullptr && task->getLengthDownloaded() == size && task->getSha256() == expectedSha;
    const auto staged =
        verified ? downloader::prepareInstaller (target, "Large-1.0.0.pkg", "Large", user, staging) : juce::File();
    const auto itemSeconds = seconds (start);
    const bool complete = verified && staged.getSize() == size;
    (void) staged.deleteFile();
    task.reset();

    // For comparison: the same download without hashing.
    auto unhashed = plan;
    unhashed.hash = false;
    start = std::chrono::steady_clock::now();
    task = runDownload (unhashed, waiter);
    const auto unhashedSeconds = seconds (start);
    task.reset();
    (void) target.deleteFile();

    // Cut at the midpoint, then resumed with Range/If-Range.
    devservice::FailureSwitches cut;
    cut.pathFilter = "/files/";
    cut.cutOnceAfterBytes = size / 2;
    service.setFailures (cut);
    plan.timing.retryPausesMs = { 0, 0, 0 };
    task = runDownload (plan, waiter);
    const bool resumedWhole = waiter.success && task != nullptr && task->getSha256() == expectedSha;
    const auto transferred = task != nullptr ? task->getBytesTransferred() : 0;
    const auto requests = service.getRequestLog();
    const bool ranged = !requests.empty() && requests.back().range == "bytes=" + std::to_string (size / 2) + "-";
    task.reset();
    (void) target.deleteFile();

    std::printf ("download of %lld MiB from the simulator on loopback\n", (long long) mebibytes);
    std::printf ("  baseline: curl                          %7.2f s  %8.1f MB/s\n", curlSeconds,
                 megabytes / curlSeconds);
    std::printf ("  item's path (SHA-256, size, staging)    %7.2f s  %8.1f MB/s  %s\n", itemSeconds,
                 megabytes / itemSeconds, complete ? "" : "(INCOMPLETE OR NOT VERIFIED)");
    std::printf ("  ratio of curl's rate                    %7.2f   (goal: at least 0.90)\n",
                 curlSeconds / itemSeconds);
    std::printf ("  for comparison, the download unhashed   %7.2f s  %8.1f MB/s  ratio %.2f\n", unhashedSeconds,
                 megabytes / unhashedSeconds, curlSeconds / unhashedSeconds);
    std::printf ("  cut at the midpoint, resumed: %lld bytes over the network for a %lld-byte file\n",
                 (long long) transferred, (long long) size);
    std::printf ("  ratio of the file's size                %7.3f   (goal: at most 1.05)%s\n",
                 (double) transferred / (double) size, resumedWhole && ranged ? "" : "  (NOT RESUMED OR NOT VERIFIED)");
    return complete && resumedWhole && ranged ? 0 : 1;
}
