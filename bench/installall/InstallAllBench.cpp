// "Install all" of ten products: the install queue downloads each installer from the simulator and
// has the real helper (under --root, in a temporary system root) install it, one product after
// another. In the same run, as its baseline, the two halves alone: the ten downloads one after
// another (the install road's hashing download, checked against the vendor's size and checksum),
// and the ten installs one after another (validation, staging, the helper's request and its
// result, as the install road does them once a download is in). A queue that downloads the next
// product while the helper installs the current one finishes in about the longer of the two
// halves; a queue that walks strictly in turn needs their sum.
//
// The simulator sends the installers at a limited rate, by default one that makes a download last
// about as long as the install of what it brought (measured first), so that neither half hides
// the other; at full speed when the downloads are the longer half even so.
//
// Each figure is the best of a few runs.
//
// Usage: tarvex_install_all_bench [MiB]   (size of each package's incompressible payload, default 32;
//        also TARVEX_BENCH_INSTALL_ALL_MIB)
//        TARVEX_BENCH_INSTALL_ALL_RATE=MiB/s sets the simulator's sending rate; 0 sends at full speed.
//        TARVEX_BENCH_INSTALL_ALL_RUNS=N sets the number of runs (default 3).
// Exit status 1 when a product could not be downloaded or installed.

#include "RecordingUserInteraction.h"
#include "catalogue/InstallerChecksum.h"
#include "catalogue/PluginInstallCheck.h"
#include "catalogue/StandardItem.h"
#include "core/DownloaderConfiguration.h"
#include "core/DownloaderSettings.h"
#include "devservice/DevService.h"
#include "install/BackgroundDownload.h"
#include "install/HelperSystemRoot.h"
#include "install/InstallJob.h"
#include "install/InstallQueue.h"
#include "install/InstallerCache.h"
#include "install/InstallerStaging.h"

#include <JuceHeader.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace
{
constexpr int productCount = 10;

/** One product of the bench: its package as served, and the vendor's figures for it. */
struct Product
{
    juce::String name, bundle, fileName;
    juce::File served;
    juce::String sha256;
    juce::int64 size = 0;
};

class Stopwatch
{
public:
    double seconds() const { return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count(); }

private:
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
};

juce::int64 settingFrom (int argc, char** argv, const char* variable, juce::int64 fallback)
{
    if (argc > 1)
        return std::atoll (argv[1]);

    if (const char* value = std::getenv (variable))
        return std::atoll (value);

    return fallback;
}

/** Writes `bytes` of noise that no compressor shrinks, different for every `seed`. */
bool writeNoise (const juce::File& file, juce::int64 bytes, juce::uint64 seed)
{
    juce::FileOutputStream out (file);

    if (!out.openedOk())
        return false;

    constexpr int blockSize = 1 << 20;
    juce::HeapBlock<char> block (blockSize);
    auto state = seed * 0x9e3779b97f4a7c15ull + 1;

    for (juce::int64 written = 0; written < bytes; written += blockSize)
    {
        for (int i = 0; i < blockSize; i += 8)
        {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy (block + i, &state, 8);
        }

        if (!out.write (block, (size_t) juce::jmin ((juce::int64) blockSize, bytes - written)))
            return false;
    }

    return true;
}

/** A signed package, written to `out`, that installs the plug-in bundle `bundle` (version 1.0.0)
    carrying `bytes` of noise.
*/
juce::Result buildPackage (const installtest::HelperSystemRoot& system, const juce::String& bundle, juce::int64 bytes,
                           juce::uint64 seed, const juce::File& out)
{
    const auto payload = system.packages.getChildFile (bundle + ".payload");
    const auto contents = payload.getChildFile ("usr/local/lib/vst3/" + bundle + ".vst3/Contents");

    if (!contents.getChildFile ("Resources").createDirectory() ||
        !contents.getChildFile ("Info.plist")
             .replaceWithText ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                               "<key>CFBundleShortVersionString</key><string>1.0.0</string></dict></plist>\n") ||
        !writeNoise (contents.getChildFile ("Resources/" + bundle + ".bin"), bytes, seed))
        return juce::Result::fail ("cannot write the payload of " + bundle);

    const auto certs = installtest::devCertificates();
    juce::ChildProcess build;
    const bool ran = build.start (
        juce::StringArray { installtest::builtTool ("tarvex-pkgbuild").getFullPathName(), "--root",
                            payload.getFullPathName(), "--cert", certs.getChildFile ("installer.pem").getFullPathName(),
                            "--key", certs.getChildFile ("installer.key").getFullPathName(), "--chain",
                            certs.getChildFile ("chain.pem").getFullPathName(), "--out", out.getFullPathName() });
    const auto output = ran ? build.readAllProcessOutput() : juce::String();
    const bool built = ran && build.waitForProcessToFinish (60000) && build.getExitCode() == 0;
    (void) payload.deleteRecursively();

    return built && out.existsAsFile() ? juce::Result::ok()
                                       : juce::Result::fail ("tarvex-pkgbuild failed for " + bundle + ": " + output);
}

juce::File installedBundle (const Product& product)
{
    return platform::Paths::systemRoot().getChildFile ("usr/local/lib/vst3/" + product.bundle + ".vst3");
}

bool allInstalled (const std::vector<Product>& products)
{
    for (auto& product : products)
        if (!installedBundle (product).getChildFile ("Contents/Resources/" + product.bundle + ".bin").existsAsFile())
            return false;

    return true;
}

void uninstallAll (const std::vector<Product>& products)
{
    for (auto& product : products)
        (void) installedBundle (product).deleteRecursively();
}

/** Hears the end of one download on the download's thread. */
class DownloadWaiter : public juce::URL::DownloadTask::Listener
{
public:
    void finished (juce::URL::DownloadTask*, bool ok) override
    {
        success = ok;
        done.signal();
    }

    juce::WaitableEvent done;
    std::atomic<bool> success { false };
};

/** Takes the helper's answer to one install request, on the message thread. */
struct ResultWaiter : TarvexInstaller::Listener
{
    void installationFinished (juce::Result r) override { result = r; }

    std::optional<juce::Result> result;
};

/** The downloaded installers, in the private cache folder as the install road leaves them. */
using Downloads = std::vector<std::unique_ptr<juce::TemporaryFile>>;

/** Downloads `product` into a new temporary file of the private cache folder, hashed as it
    arrives and checked against the vendor's size and SHA-256, and adds the file to `downloads`.
*/
juce::Result download (const Product& product, const juce::String& origin, Downloads& downloads)
{
    auto file = downloader::makeTemporaryDownload();
    downloader::BackgroundDownload::Plan plan;
    plan.url = juce::URL (origin + "/files/public/" + product.fileName);
    plan.target = file->getFile();
    plan.validatorFile = file->getFile().withFileExtension ("validator");
    plan.hash = true;

    DownloadWaiter waiter;
    auto task = downloader::BackgroundDownload::start (plan, &waiter);

    if (task == nullptr)
        return juce::Result::fail ("cannot start the download of " + product.name);

    waiter.done.wait();
    (void) plan.validatorFile.deleteFile();

    if (!waiter.success || task->getLengthDownloaded() != product.size || task->getSha256() != product.sha256)
        return juce::Result::fail ("the download of " + product.name + " did not arrive whole");

    downloads.push_back (std::move (file));
    return juce::Result::ok();
}

/** Validates and stages `downloaded`, has the helper install it and waits for the answer; the
    staged file goes afterwards. The install road's steps once a download is in.
*/
juce::Result install (const Product& product, const juce::File& downloaded, downloader::UserInteraction& user)
{
    if (auto valid = downloader::validateDownloadedFile (downloaded, product.name); valid.failed())
        return valid;

    const auto staged = downloader::prepareInstaller (downloaded, product.fileName, product.name, user);
    ResultWaiter waiter;

    const auto request = staged == juce::File() ? TarvexInstaller::RequestId()
                                                : downloader::runInstaller (staged, waiter, product.name, user);

    if (request == 0)
        return juce::Result::fail ("cannot hand " + product.name + " to the helper");

    const bool answered = testutils::pumpUntil ([&waiter] { return waiter.result.has_value(); }, 60000);
    (void) staged.deleteFile();

    if (!answered)
    {
        // A late answer must not reach the waiter, which is gone by then.
        juce::SharedResourcePointer<TarvexInstaller>()->forgetRequest (request);
        return juce::Result::fail ("no answer from the helper for " + product.name);
    }

    if (waiter.result->failed())
        return juce::Result::fail ("the helper did not install " + product.name + ": " +
                                   waiter.result->getErrorMessage());

    return juce::Result::ok();
}

/** A copy of each served package in the private cache folder, as its download would leave it. */
juce::Result copyServed (const std::vector<Product>& products, Downloads& downloads)
{
    for (auto& product : products)
    {
        downloads.push_back (downloader::makeTemporaryDownload());

        if (!product.served.copyFileTo (downloads.back()->getFile()))
            return juce::Result::fail ("cannot copy the package of " + product.name);
    }

    return juce::Result::ok();
}

/** A catalogue product for `product`, served by `origin`, with the vendor's size and checksum. */
std::unique_ptr<downloader::StandardItem> makeItem (const Product& product, const juce::String& origin)
{
    auto item = std::make_unique<downloader::StandardItem> ("", "", "");
    item->id = "tvx-" + product.bundle.toLowerCase();
    item->name = product.name;
    item->section = "Bench";
    item->downloadUrl = juce::URL (origin + "/files/public/" + product.fileName);
    item->installerName = product.fileName;
    item->installerSha256 = product.sha256;
    item->installerSize = product.size;
    item->latestVersion = downloader::VersionNumber ("1.0.0");
    item->owned = true;
    item->installChecker = std::make_unique<downloader::InstallChecker>();
    item->installChecker->add (std::make_unique<downloader::PluginInstallCheck> (
        product.bundle, "", downloader::VersionNumber ("1.0.0"), downloader::VersionNumber()));
    return item;
}

/** The products, the simulator serving them, and the real helper, installed into a temporary
    system root and connected as the application does; then the three timings, in this order.
*/
class InstallAllBench
{
public:
    explicit InstallAllBench (juce::int64 mebibytesPerPackage) : mebibytes (mebibytesPerPackage) {}

    ~InstallAllBench()
    {
        helper.reset();
        TarvexInstaller::setEnvironmentForNewInstances (std::nullopt);
    }

    /** Builds the ten packages, each with noise of its own so that no two share a checksum,
        starts the simulator and connects the helper; then installs one product, untimed, so that
        the helper's tools and the packages are warm for every figure.
    */
    juce::Result prepare()
    {
        (void) servedFolder.createDirectory();

        for (int i = 0; i < productCount; ++i)
        {
            Product product;
            product.bundle = "InstallAllBench" + juce::String (i + 1);
            product.name = product.bundle;
            product.fileName = product.bundle + "-1.0.0.pkg";
            product.served = servedFolder.getChildFile (product.fileName);

            if (auto built =
                    buildPackage (system, product.bundle, mebibytes << 20, (juce::uint64) i + 1, product.served);
                built.failed())
                return built;

            product.sha256 = downloader::InstallerChecksum::sha256OfFile (product.served);
            product.size = product.served.getSize();
            products.push_back (product);
        }

        if (std::string error; !service.start (error))
            return juce::Result::fail ("cannot start the simulator: " + juce::String (error));

        TarvexInstaller::setEnvironmentForNewInstances (system.environment());
        helper = std::make_unique<juce::SharedResourcePointer<TarvexInstaller>>();

        if (!testutils::pumpUntil ([this] { return (*helper)->isConnected(); }, 20000))
            return juce::Result::fail ("the helper did not connect");

        Downloads downloads;

        if (auto copied = copyServed (products, downloads); copied.failed())
            return copied;

        if (auto warm = install (products[0], downloads[0]->getFile(), user); warm.failed())
            return warm;

        uninstallAll (products);
        return juce::Result::ok();
    }

    /** The ten installs one after another, from the packages as their downloads would leave them. */
    juce::Result timeInstallsAlone (double& seconds)
    {
        Downloads downloads;

        if (auto copied = copyServed (products, downloads); copied.failed())
            return copied;

        const Stopwatch clock;

        for (size_t i = 0; i < products.size(); ++i)
            if (auto installed = install (products[i], downloads[i]->getFile(), user); installed.failed())
                return installed;

        seconds = clock.seconds();

        if (!allInstalled (products))
            return juce::Result::fail ("the installs alone left a bundle missing");

        uninstallAll (products);
        return juce::Result::ok();
    }

    /** From now on the simulator sends installers at `bytesPerSecond`; 0: as fast as it can. */
    void limitRate (juce::int64 bytesPerSecond)
    {
        devservice::FailureSwitches throttle;
        throttle.pathFilter = "/files/";
        throttle.throttleBytesPerSecond = bytesPerSecond;
        service.setFailures (throttle);
    }

    /** The ten downloads one after another, each file deleted after its checks. */
    juce::Result timeDownloadsAlone (double& seconds)
    {
        Downloads downloads;
        const Stopwatch clock;

        for (auto& product : products)
            if (auto downloaded = download (product, origin(), downloads); downloaded.failed())
                return downloaded;

        seconds = clock.seconds();
        return juce::Result::ok();
    }

    /** "Install all": the ten products queued in order and the queue run until it is empty, with
        nothing in the cache of verified installers, so that every product is downloaded.
    */
    juce::Result timeInstallAll (double& seconds)
    {
        downloader::InstallerCache().clear();
        (void) downloader::InstallJob::partialDownloadsFolder().deleteRecursively();

        juce::TemporaryFile settingsFile;
        downloader::Configuration configuration;
        downloader::DownloaderSettings settings (settingsFile.getFile());
        downloader::Catalogue catalogue (configuration, settings);
        std::vector<std::unique_ptr<downloader::StandardItem>> items;

        for (auto& product : products)
            items.push_back (makeItem (product, origin()));

        service.clearRequestLog();

        bool emptied = false;

        {
            downloader::InstallQueue queue (catalogue, user);
            const Stopwatch clock;

            for (auto& item : items)
                queue.enqueue (item.get());

            emptied = testutils::pumpUntil (
                [&queue] { return queue.queuedItems.isEmpty() && queue.currentItem == nullptr; }, 120000);
            seconds = clock.seconds();
        }

        for (auto& box : user.boxes)
            std::fprintf (stderr, "%s: %s\n", box.title.toRawUTF8(), box.message.toRawUTF8());

        if (!emptied)
            return juce::Result::fail ("the install queue did not empty within two minutes");

        juce::StringArray missing;

        for (auto& item : items)
            if (!item->isInstalled())
                missing.add (item->getName());

        if (!missing.isEmpty() || !allInstalled (products))
            return juce::Result::fail ("the install queue left products not installed: " +
                                       missing.joinIntoString (", "));

        // Every installer came over the network: the figure is not one of installs from the cache.
        int fetched = 0;

        for (auto& request : service.getRequestLog())
            fetched += request.path.rfind ("/files/public/", 0) == 0 ? 1 : 0;

        if (fetched < productCount)
            return juce::Result::fail ("the install queue downloaded " + juce::String (fetched) + " of the " +
                                       juce::String (productCount) + " installers");

        uninstallAll (products);
        return juce::Result::ok();
    }

    /** The bytes of the ten packages. */
    juce::int64 totalBytes() const
    {
        juce::int64 total = 0;

        for (auto& product : products)
            total += product.size;

        return total;
    }

private:
    juce::String origin() const { return service.getOrigin(); }

    const juce::int64 mebibytes;
    installtest::HelperSystemRoot system;
    testutils::RecordingUserInteraction user;
    const juce::File servedFolder = system.home.folder.getChildFile ("served");
    std::vector<Product> products;
    devservice::DevService service {
        { TARVEX_SOURCE_DIR "/devservice/demo-data", servedFolder.getFullPathName().toStdString(), {}, 0 }
    };
    std::unique_ptr<juce::SharedResourcePointer<TarvexInstaller>> helper;
};

/** Prints the last lines of the install road's log, for a failure. */
void printLogTail (const installtest::CapturingLogger& logger)
{
    const auto lines = logger.get();

    for (int i = juce::jmax (0, lines.size() - 40); i < lines.size(); ++i)
        std::fprintf (stderr, "  log: %s\n", lines[i].toRawUTF8());
}
} // namespace

/** The fastest of each figure over the runs. */
struct Figures
{
    double downloadsAlone = 1e30, installsAlone = 1e30, pipelined = 1e30;

    static void keepBest (double& best, double seconds) { best = juce::jmin (best, seconds); }
};

/** The sending rate that makes a download last about as long as the install of what it brought
    (from one round of each at full speed), or 0 when the downloads are the longer half even so.
*/
juce::Result findRate (InstallAllBench& bench, Figures& figures, juce::int64& rate)
{
    double installs = 0, downloads = 0;

    if (auto outcome = bench.timeInstallsAlone (installs); outcome.failed())
        return outcome;

    Figures::keepBest (figures.installsAlone, installs);
    bench.limitRate (0);

    if (auto outcome = bench.timeDownloadsAlone (downloads); outcome.failed())
        return outcome;

    rate = downloads < installs ? (juce::int64) ((double) bench.totalBytes() / installs) : 0;

    if (rate == 0)
        Figures::keepBest (figures.downloadsAlone, downloads);

    return juce::Result::ok();
}

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto mebibytes = settingFrom (argc, argv, "TARVEX_BENCH_INSTALL_ALL_MIB", 32);
    const char* runsAsked = std::getenv ("TARVEX_BENCH_INSTALL_ALL_RUNS");
    const int runs = runsAsked != nullptr ? std::atoi (runsAsked) : 3;
    const char* rateAsked = std::getenv ("TARVEX_BENCH_INSTALL_ALL_RATE");

    if (mebibytes <= 0 || runs <= 0)
    {
        std::fprintf (stderr, "usage: tarvex_install_all_bench [MiB per package, at least 1]\n");
        return 2;
    }

    // The install road's log lines are kept, and shown only when something fails.
    installtest::CapturingLogger logger;
    Figures figures;
    juce::int64 rate = 0;

    {
        InstallAllBench bench (mebibytes);
        auto outcome = bench.prepare();

        if (outcome.wasOk())
        {
            if (rateAsked != nullptr)
                rate = juce::jmax ((juce::int64) 0, (juce::int64) (std::atof (rateAsked) * 1048576.0));
            else
                outcome = findRate (bench, figures, rate);
        }

        bench.limitRate (rate);

        for (int run = 0; run < runs && outcome.wasOk(); ++run)
        {
            double seconds = 0;
            outcome = bench.timeInstallsAlone (seconds);
            Figures::keepBest (figures.installsAlone, seconds);

            if (outcome.wasOk())
            {
                outcome = bench.timeDownloadsAlone (seconds);
                Figures::keepBest (figures.downloadsAlone, seconds);
            }

            if (outcome.wasOk())
            {
                outcome = bench.timeInstallAll (seconds);
                Figures::keepBest (figures.pipelined, seconds);
            }
        }

        if (outcome.failed())
        {
            printLogTail (logger);
            std::fprintf (stderr, "tarvex_install_all_bench: %s\n", outcome.getErrorMessage().toRawUTF8());
            return 1;
        }
    }

    const auto sum = figures.downloadsAlone + figures.installsAlone;
    const auto longer = juce::jmax (figures.downloadsAlone, figures.installsAlone);

    std::printf ("\"Install all\" of %d products, %lld MiB each, from the simulator on loopback, best of %d\n",
                 productCount, (long long) mebibytes, runs);

    if (rate > 0)
        std::printf ("  simulator's sending rate                   %7.1f MiB/s%s\n", (double) rate / 1048576.0,
                     rateAsked != nullptr ? "" : "  (a download about as long as its install)");
    else
        std::printf ("  simulator's sending rate                   unlimited%s\n",
                     rateAsked != nullptr ? "" : "  (the downloads are the longer half even so)");

    std::printf ("  baseline: the downloads alone              %7.2f s\n", figures.downloadsAlone);
    std::printf ("  baseline: the installs alone               %7.2f s\n", figures.installsAlone);
    std::printf ("  the two one after the other (their sum)    %7.2f s   ratio %.2f\n", sum, sum / longer);
    std::printf ("  \"Install all\" through the install queue    %7.2f s\n", figures.pipelined);
    std::printf ("  ratio pipelined / max(downloads, installs) %7.2f   (goal: 1.15 or better)\n",
                 figures.pipelined / longer);
    return 0;
}
