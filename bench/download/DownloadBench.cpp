// Downloads one large package from the simulator the way a product's install does (a JUCE
// download task to a file) and prints its throughput next to curl fetching the same file, in
// the same run. Usage: tarvex_download_bench [MiB] (default 1024).
#include "devservice/DevService.h"

#include "install/BackgroundDownload.h"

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

double seconds (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const juce::int64 mebibytes = argc > 1 ? juce::jmax (1, std::atoi (argv[1])) : 1024;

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

    devservice::DevService service (
        { TARVEX_SOURCE_DIR "/devservice/demo-data", packages.getFullPathName().toStdString(), {}, 0 });
    std::string error;

    if (!service.start (error))
    {
        std::fprintf (stderr, "cannot start the simulator: %s\n", error.c_str());
        return 1;
    }

    const auto address = service.getOrigin() + "/files/public/Large-1.0.0.pkg";
    const auto target = folder.getFile().getChildFile ("download");
    const double megabytes = (double) mebibytes * 1.048576;

    // Baseline: curl to a file.
    auto start = std::chrono::steady_clock::now();
    juce::ChildProcess curl;
    curl.start (juce::StringArray { "curl", "-s", "-o", target.getFullPathName(), juce::String (address) }, 0);
    curl.waitForProcessToFinish (-1);
    const auto curlSeconds = seconds (start);
    (void) target.deleteFile();

    // The items' path: the background download writing the file.
    Waiter waiter;
    start = std::chrono::steady_clock::now();
    auto task = downloader::BackgroundDownload::start (juce::URL (address), target, &waiter);
    waiter.done.wait();
    const auto taskSeconds = seconds (start);
    const bool complete = waiter.success && target.getSize() == mebibytes << 20;

    std::printf ("download of %lld MiB from the simulator on loopback\n", (long long) mebibytes);
    std::printf ("  baseline: curl              %7.2f s  %8.1f MB/s\n", curlSeconds, megabytes / curlSeconds);
    std::printf ("  background download         %7.2f s  %8.1f MB/s  %s\n", taskSeconds, megabytes / taskSeconds,
                 complete ? "" : "(INCOMPLETE)");
    std::printf ("  ratio of curl's rate        %7.2f   (goal: at least 0.80)\n", curlSeconds / taskSeconds);
    return complete ? 0 : 1;
}
