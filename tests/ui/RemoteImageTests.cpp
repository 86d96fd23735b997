/*
 * Checks that remote pictures load, scale and place themselves correctly, and that
 * ImageButtonWrapper frames a picture, grows it under the pointer and passes clicks on. A local
 * DevService and a scripted server answer the downloads. The Pictures fixture owns a four-thread
 * pool and starts the service before each test. Each picture's job runs on that pool, so the tests
 * ask the pool whether a download has ended. The tests pump the message loop until a condition
 * holds, then render components into transparent images and sample pixels to check size and
 * placement.
 */
#include "TestServer.h"
#include "TestUtils.h"
#include "UiTestSupport.h"
#include "devservice/DevService.h"
#include "ui/DefaultRemoteImage.h"
#include "ui/ImageButtonWrapper.h"

using downloader::DefaultRemoteImage;
using downloader::ImageButtonWrapper;

namespace
{
// Treats whatever create returns as a DefaultRemoteImage so the tests can reach its pool and job
// members. Ownership moves from the released pointer straight into the new unique_ptr.
std::unique_ptr<DefaultRemoteImage> picture (juce::ThreadPool& pool, const juce::String& url,
                                             int timeoutMs = DefaultRemoteImage::defaultTimeoutMs)
{
    return std::unique_ptr<DefaultRemoteImage> (
        static_cast<DefaultRemoteImage*> (DefaultRemoteImage::create (pool, url, timeoutMs).release()));
}

/** True once the picture's job has left the pool, done or given up. */
bool settled (DefaultRemoteImage& p)
{
    return !p.pool.contains (&p.job);
}

juce::Image render (juce::Component& c)
{
    // jmax keeps a zero-sized component from asking for a 0x0 image. The image starts fully
    // transparent, so any pixel the component leaves unpainted reads alpha 0, which many checks
    // rely on.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, c.getWidth()), juce::jmax (1, c.getHeight()), true);
    juce::Graphics g (image);
    // Paints the component with its children, ignoring its alpha level, as the screen would show
    // it.
    c.paintEntireComponent (g, true);
    return image;
}

/** A unique address for the same picture, so that no other test's cache entry answers. */
juce::String uniqueAddress (const std::string& origin, const char* name)
{
    // The cache test looks pictures up by the address's hashCode64. A fresh Uuid in the query
    // gives each call a key that no earlier picture filled. The service still sees the same path,
    // as its request log shows.
    return juce::String (origin) + "/files/images/" + name + "?n=" + juce::Uuid().toString();
}

juce::File writePng (const juce::File& folder, const juce::String& name, int w, int h, juce::Colour colour)
{
    // A single flat colour means any covered pixel must read exactly that colour. The stream is
    // closed when the function returns, before any picture reads the file.
    juce::Image image (juce::Image::ARGB, w, h, true);
    image.clear (image.getBounds(), colour);
    auto file = folder.getChildFile (name);
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

struct Pictures : testing::Test
{
    void SetUp() override
    {
        std::string error;
        // A failed start stops the test here, with the service's error message, rather than
        // letting every download time out.
        ASSERT_TRUE (service.start (error)) << error;
    }

    // Four threads: the stall test counts on exactly four jobs running while a fifth waits in the
    // queue.
    juce::ThreadPool pool { 4 };
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
};
} // namespace

TEST_F (Pictures, ALocalFileLoadsAndIsScaledToFitAtTheTopCentred)
{
    testutils::TemporaryHome home;
    const auto banner = writePng (home.folder, "banner.png", 300, 100, juce::Colours::red);
    const auto small = writePng (home.folder, "small.png", 20, 40, juce::Colours::blue);

    // Worked numbers for the banner: 300x100 fitted into 200x200 scales by 2/3 to 200x67 at the
    // top. So (100, 2) and (197, 60) are red and (100, 70) is empty.
    auto wide = picture (pool, juce::URL (banner).toString (false));
    // The 20x40 picture fitted into 200x200 scales by min(10, 5) = 5 to 100x200, centred across at
    // x 50 to 150. So x 60 is blue and x 30 and 170 are empty.
    auto tall = picture (pool, juce::URL (small).toString (false));
    ASSERT_TRUE (testutils::pumpUntil ([&] { return wide->hasImage() && tall->hasImage(); }));

    // A wide banner in a square: the area's width, at the top, nothing below.
    wide->setSize (200, 200);
    auto image = render (*wide);
    EXPECT_EQ (image.getPixelAt (100, 2), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (197, 60), juce::Colours::red);
    EXPECT_EQ (image.getPixelAt (100, 70).getAlpha(), 0);

    // A small picture grows to fit, centred across.
    tall->setSize (200, 200);
    image = render (*tall);
    EXPECT_EQ (image.getPixelAt (100, 199), juce::Colours::blue);
    EXPECT_EQ (image.getPixelAt (60, 100), juce::Colours::blue);
    EXPECT_EQ (image.getPixelAt (30, 100).getAlpha(), 0);
    EXPECT_EQ (image.getPixelAt (170, 100).getAlpha(), 0);

    // Clicks pass through to the frame.
    EXPECT_FALSE (uitest::interceptsClicks (*wide).first);
    EXPECT_FALSE (uitest::interceptsClicks (*wide).second);
}

TEST_F (Pictures, FromTheServiceThenFromTheCacheForASecondComponent)
{
    const auto address = uniqueAddress (service.getOrigin(), "tvx-ondine.png");
    auto first = picture (pool, address);
    ASSERT_TRUE (testutils::pumpUntil ([&] { return first->hasImage(); }, 10000));
    // The service logs the path without the query, so the unique address still asks for the demo
    // file.
    EXPECT_EQ (first->job.getJobName(), "DefaultRemoteImage");
    ASSERT_FALSE (service.getRequestLog().empty());
    EXPECT_EQ (service.getRequestLog().back().path, "/files/images/tvx-ondine.png");

    // The repaint after loading arrives on its own.
    first->setSize (100, 100);
    // No explicit repaint is requested: a painted pixel near the top shows the component already
    // holds the image when it is drawn.
    EXPECT_GT (render (*first).getPixelAt (50, 10).getAlpha(), 0);

    // The picture enters the cache on the message thread, after the job has it.
    ASSERT_TRUE (
        testutils::pumpUntil ([&] { return juce::ImageCache::getFromHashCode (address.hashCode64()).isValid(); }));
    // Clearing the log here means any request the second picture makes would show up below.
    service.clearRequestLog();
    auto second = picture (pool, address);
    ASSERT_TRUE (testutils::pumpUntil ([&] { return second->hasImage(); }, 10000));
    EXPECT_TRUE (service.getRequestLog().empty()) << "the second picture comes from the cache";
}

TEST_F (Pictures, MissingBrokenAndUnreachablePicturesStayEmpty)
{
    testutils::ScriptedServer scripted;
    scripted.set ("/text.png", { 200, "this is not a picture", "image/png" });
    scripted.set ("/error.png", { 500, "<html>error</html>", "text/html" });

    // Each address fails a different way: no address, a body that is not a PNG, an error status, a
    // path the scripted server was not given, a closed port and a missing local file.
    const juce::String cases[] = {
        {},
        juce::String (scripted.origin()) + "/text.png",
        juce::String (scripted.origin()) + "/error.png",
        juce::String (scripted.origin()) + "/missing.png",
        "http://127.0.0.1:1/unreachable.png",
        "file:///nonexistent/folder/picture.png",
    };

    for (auto& address : cases)
    {
        SCOPED_TRACE (address);
        auto p = picture (pool, address);
        p->setSize (50, 50);
        // Waits until the job leaves the pool. Then a further short pump lets any message posted
        // by the job arrive before hasImage is checked.
        ASSERT_TRUE (testutils::pumpUntil ([&] { return settled (*p); }, 20000));
        testutils::pumpUntil ([] { return false; }, 20);
        EXPECT_FALSE (p->hasImage());
        // An empty picture keeps its bounds and paints nothing in them.
        EXPECT_TRUE (render (*p).getBounds() == juce::Rectangle<int> (0, 0, 50, 50));
        EXPECT_EQ (render (*p).getPixelAt (25, 25).getAlpha(), 0);
    }
}

TEST_F (Pictures, DestroyingAPictureWhosePictureServerStallsReturnsPromptly)
{
    devservice::FailureSwitches stall;
    stall.pathFilter = "/files/images/";
    stall.delayMs = 60000;
    service.setFailures (stall);

    // Four downloads stall on the pool's four threads; a fifth waits its turn.
    std::vector<std::unique_ptr<DefaultRemoteImage>> stalled;

    // Each address is unique, so none of the five can be answered from the cache, and each needs a
    // server request.
    for (int i = 0; i < 5; ++i)
        stalled.push_back (picture (pool, uniqueAddress (service.getOrigin(), "tvx-gauge.png")));

    ASSERT_TRUE (testutils::pumpUntil (
        [&]
        {
            int running = 0;
            for (auto& p : stalled)
                running += p->job.isRunning() ? 1 : 0;
            return running == 4;
        }));
    testutils::pumpUntil ([] { return false; }, 300); // let the requests reach the server

    const auto start = juce::Time::getMillisecondCounter();
    // Destroys all five pictures, four of them mid-download and one still queued. Finishing well
    // under the minute-long stall shows no destructor waited for its download.
    stalled.clear();
    const auto elapsed = juce::Time::getMillisecondCounter() - start;

    EXPECT_LT (elapsed, 5000u) << "destruction waited for the stalled downloads";
    // The queued fifth job was taken out of the pool too, not left to start later.
    EXPECT_EQ (pool.getNumJobs(), 0);
    testutils::pumpUntil ([] { return false; }, 50); // no late repaint reaches the dead components
}

TEST_F (Pictures, AStalledDownloadGivesUpAfterItsTimeOut)
{
    devservice::FailureSwitches stall;
    stall.pathFilter = "/files/images/";
    stall.delayMs = 60000;
    service.setFailures (stall);

    // A short time-out in place of the usual ten seconds: the stall lasts a minute, so only the
    // time-out can end the download within the wait.
    auto p = picture (pool, uniqueAddress (service.getOrigin(), "tvx-gauge.png"), 300);
    // The wait is far longer than the 300 ms time-out but shorter than the stall, so only the
    // time-out can settle the job.
    ASSERT_TRUE (testutils::pumpUntil ([&] { return settled (*p); }, 40000));
    EXPECT_FALSE (p->hasImage());
}

TEST (ImageButtonWrapper, FramesItsPictureGrowsUnderThePointerAndClicks)
{
    int clicks = 0;
    auto content = std::make_unique<juce::Component>();
    auto* contentPointer = content.get();
    ImageButtonWrapper wrapper ("Learn more", std::move (content), [&] { ++clicks; });

    EXPECT_EQ (wrapper.getName(), "Learn more");
    EXPECT_EQ (wrapper.getContent(), contentPointer);
    EXPECT_TRUE (contentPointer->isVisible());
    EXPECT_TRUE (uitest::interceptsClicks (wrapper).first);
    EXPECT_FALSE (uitest::interceptsClicks (wrapper).second);

    // The odd size shows the content takes the wrapper's exact bounds, with no rounding to even
    // numbers.
    wrapper.setSize (201, 101);
    EXPECT_EQ (contentPointer->getBounds(), juce::Rectangle<int> (0, 0, 201, 101));

    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const juce::MouseEvent event (source, { 10.0f, 10.0f }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &wrapper, &wrapper,
                                  juce::Time::getCurrentTime(), { 10.0f, 10.0f }, juce::Time::getCurrentTime(), 0,
                                  false);
    wrapper.mouseEnter (event);
    // Hovering scales by 1.02 on both axes. The point (100, 50) maps to itself, so the growth is
    // centred there rather than at the origin.
    EXPECT_EQ (wrapper.getTransform().mat00, 1.02f);
    EXPECT_EQ (wrapper.getTransform().mat11, 1.02f);
    const auto centre = juce::Point<float> (100.0f, 50.0f).transformedBy (wrapper.getTransform());
    EXPECT_FLOAT_EQ (centre.x, 100.0f);
    EXPECT_FLOAT_EQ (centre.y, 50.0f);

    wrapper.mouseExit (event);
    EXPECT_TRUE (wrapper.getTransform().isIdentity());

    // A plain Component paints nothing, so the centre stays transparent: the wrapper draws nothing
    // over its content.
    EXPECT_EQ (render (wrapper).getPixelAt (100, 50).getAlpha(), 0) << "a framed picture paints itself";

    wrapper.triggerClick();
    // The click callback runs later, from the message loop, so the test pumps until it has run.
    EXPECT_TRUE (testutils::pumpUntil ([&] { return clicks == 1; }));
}

TEST (ImageButtonWrapper, AnEmptyFrameShowsAFaintWord)
{
    // With no content the wrapper paints a placeholder word itself.
    ImageButtonWrapper wrapper ("Learn more", nullptr, [] {});
    wrapper.setSize (200, 120);
    const auto image = render (wrapper);

    int marked = 0;
    juce::uint8 strongest = 0;

    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (auto alpha = image.getPixelAt (x, y).getAlpha(); alpha > 0)
            {
                ++marked;
                strongest = juce::jmax (strongest, alpha);
                // Every visible pixel must fall in the central box x 60 to 140, y 40 to 80 of the
                // 200x120 frame.
                EXPECT_TRUE (juce::Rectangle<int> (60, 40, 80, 40).contains (x, y)) << x << "," << y;
            }

    EXPECT_GT (marked, 20);
    // 0x1A is the highest alpha allowed anywhere, so the word stays faint.
    EXPECT_LE (strongest, 0x1A);
}
