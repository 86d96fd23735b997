// Builds the downloads list for a catalogue of 2,000 products served by the simulator and paints
// its visible rows at 1000 x 900 while scrolling, reporting the creation time and the time per
// frame; then types into the search, reporting the time a keystroke takes to filter the products
// and make the rows, and to paint them. Run under an X display (scripts/xvfb-run-with-atoms).
// Usage: tarvex_list_bench [products]  (the search's goal is for 10,000)
#include "app/CommonObjects.h"
#include "devservice/DevService.h"
#include "ui/DefaultRemoteImage.h"
#include "ui/DownloadsList.h"
#include "ui/SystemUserInteraction.h"

#include <chrono>
#include <cstdio>

namespace juce
{
// Declared here so main can fill them with a made-up command line carrying the simulator's
// addresses.
extern const char* const* juce_argv;
extern int juce_argc;
} // namespace juce

namespace
{
// Drops every message. main installs it as the current logger, so the catalogue's log lines for
// each product never reach the output.
class SilentLogger : public juce::Logger
{
    void logMessage (const juce::String&) override {}
};

// Milliseconds elapsed since start, on the monotonic clock.
double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

/** The demo data set with its catalogue replaced by `products` generated entries. */
juce::File makeDataFolder (const juce::File& folder, int products)
{
    // The demo data is copied first, and then only its catalogue.xml is replaced by the generated
    // one.
    const auto data = folder.getChildFile ("data");
    (void) juce::File (TARVEX_SOURCE_DIR "/devservice/demo-data").copyDirectoryTo (data);

    // The pictures cycle by index, so six images serve every row.
    const char* pictures[] = { "tvx-ondine", "tvx-kestrel", "tvx-loam", "tvx-corvid", "tvx-brisk", "tvx-gauge" };
    juce::MemoryOutputStream out;
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalogue>\n<mac>\n";

    // Product i = 123 gets id bench-123, version 1.3.0, Section 1 with order 1, the picture at
    // index 3 and private_download yes, since 123 % 3 == 0. Sections hold 100 products each, so
    // 2000 products make 20 sections.
    for (int i = 0; i < products; ++i)
    {
        const auto id = "bench-" + juce::String (i);
        out << "<item><id>" << id << "</id><name>Product " << i << "</name><version>1." << (i % 10) << ".0</version>"
            << "<url>{{SERVER}}/files/public/" << id << ".pkg</url><private_download>" << (i % 3 == 0 ? "yes" : "no")
            << "</private_download><shop_url>{{SERVER}}/shop/?product=" << id << "</shop_url>"
            << "<ui><section_title>Section " << (i / 100) << "</section_title><section_order_id>" << (i / 100)
            << "</section_order_id><image>{{SERVER}}/files/images/" << pictures[i % 6] << ".png</image>"
            << "<description>A product with a description of a realistic length for a row.</description>"
            << "<notes>Version notes.</notes><size>" << (1000000 + i) << "</size></ui>"
            << "<install_checks><plugin name=\"Bench " << i << "\"/></install_checks></item>\n";
    }

    out << "</mac>\n</catalogue>\n";
    (void) data.getChildFile ("catalogue.xml").replaceWithText (out.toString());
    return data;
}
} // namespace

int main (int argc, char** argv)
{
    // Starts JUCE's GUI support and message manager, which the list, its images and the dispatch
    // loops below need.
    juce::ScopedJuceInitialiser_GUI juce;
    SilentLogger silent;
    juce::Logger::setCurrentLogger (&silent);
    // The minimum of 10 also covers text that atoi reads as 0: "abc" gives 10 products.
    const int products = argc > 1 ? juce::jmax (10, std::atoi (argv[1])) : 2000;

    juce::TemporaryFile folder;
    (void) folder.getFile().createDirectory();
    ::setenv ("HOME", folder.getFile().getFullPathName().toRawUTF8(), 1);

    devservice::DevService service (
        { makeDataFolder (folder.getFile(), products).getFullPathName().toStdString(), {}, {}, 0 });
    std::string error;

    if (!service.start (error))
    {
        std::fprintf (stderr, "cannot start the simulator: %s\n", error.c_str());
        return 1;
    }

    // Both strings live until main returns, because arguments keeps pointers into them.
    const std::string url = "--url=" + service.getBaseUrl(), site = "--site=" + service.getOrigin();
    const char* arguments[] = { "tarvex_list_bench", url.c_str(), site.c_str() };
    // The fake command line has three entries, matching juce_argc.
    juce::juce_argv = arguments;
    juce::juce_argc = 3;

    {
        // The inner scope destroys the list and these objects before juce_argv and the logger are
        // cleared.
        downloader::CommonObjects common (folder.getFile().getChildFile ("settings"));
        common.remoteImageFactory = [&pool = common.pool] (const juce::String& image)
        { return downloader::DefaultRemoteImage::create (pool, image); };

        // Set by the catalogue's completion callback; the wait loop below watches it.
        bool downloaded = false;
        common.catalogue.startDownload ("demo@tarvex.test", service.openSession ("demo@tarvex.test"),
                                        [&] (auto, auto, auto) { downloaded = true; });

        // Waits at most 6000 × 5 ms = 30 s for the catalogue, then carries on with whatever has
        // arrived.
        for (int i = 0; i < 6000 && !downloaded; ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        // The creation time covers only constructing the list and sizing it, not the picture
        // loading that follows.
        const auto start = std::chrono::steady_clock::now();
        downloader::SystemUserInteraction user;
        auto list = std::make_unique<downloader::DownloadsList> (common.getListServices(), user);
        list->setSize (1000, 900);
        const auto creation = millisecondsSince (start);

        // Let the pictures of the first screen arrive, as a user would see them.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1500);

        // Each frame scrolls 45 px further, so the last frame shows the list from y = 119 × 45 =
        // 5355.
        constexpr int frames = 120;
        double total = 0, worst = 0;
        auto* viewport = list->getViewport();

        for (int frame = 0; frame < frames; ++frame)
        {
            viewport->setViewPosition (0, frame * 45);
            const auto frameStart = std::chrono::steady_clock::now();
            // Painting into a snapshot image happens synchronously, so the time taken is the paint
            // of the visible rows.
            const auto image = list->createComponentSnapshot (list->getLocalBounds());
            const auto ms = millisecondsSince (frameStart);
            juce::ignoreUnused (image);
            total += ms;
            worst = juce::jmax (worst, ms);
        }

        // Typing into the search and taking it back again, one keystroke at a time: each filters
        // every product and makes the rows that match; the paint that follows is counted apart.
        const juce::String typed ("product 12");
        // Ten growing prefixes of "product 12" (from "p" to the whole text) and then ten shrinking
        // ones (nine characters down to the empty string) make 20 keystrokes.
        std::vector<juce::String> keystrokes;

        for (int length = 1; length <= typed.length(); ++length)
            keystrokes.push_back (typed.substring (0, length));

        for (int length = typed.length() - 1; length >= 0; --length)
            keystrokes.push_back (typed.substring (0, length));

        double filterTotal = 0, filterWorst = 0, paintTotal = 0;

        for (auto& text : keystrokes)
        {
            const auto filterStart = std::chrono::steady_clock::now();
            // Each call filters the whole catalogue with Show::all; its time is kept apart from
            // the paint that follows.
            list->setFilter (text, downloader::ItemFilter::Show::all);
            const auto ms = millisecondsSince (filterStart);
            filterTotal += ms;
            filterWorst = juce::jmax (filterWorst, ms);

            const auto paintStart = std::chrono::steady_clock::now();
            const auto image = list->createComponentSnapshot (list->getLocalBounds());
            juce::ignoreUnused (image);
            paintTotal += millisecondsSince (paintStart);
        }

        // Averages divide by the keystroke count, 20 for the text above.
        const auto strokes = (double) keystrokes.size();
        std::printf ("downloads list of %d products at 1000 x 900\n", products);
        std::printf ("  creation of the list            %8.2f ms  (goal: under 100 ms)\n", creation);
        std::printf ("  paint of the visible rows       %8.2f ms a frame on average, %.2f ms worst, over %d frames "
                     "(goal: under 8 ms)\n",
                     total / frames, worst, frames);
        std::printf ("  search: filter and rows a key   %8.2f ms on average, %.2f ms worst, over %d keystrokes "
                     "(goal for 10,000 products: under 2 ms)\n",
                     filterTotal / strokes, filterWorst, (int) keystrokes.size());
        std::printf ("  search: paint after a key       %8.2f ms on average\n", paintTotal / strokes);
        // The list goes first, while the common objects it was built from are still alive.
        list.reset();
    }

    // Cleared before returning, since juce_argv points into strings local to main.
    juce::juce_argv = nullptr;
    juce::juce_argc = 0;
    juce::Logger::setCurrentLogger (nullptr);
    return 0;
}
