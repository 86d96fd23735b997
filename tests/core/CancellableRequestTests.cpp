// The one request type of every fetch, against the simulator and a loopback server whose reply
// stops halfway: what each outcome means, and that cancel() ends a request at once wherever it
// is, before it starts, while it waits for an answer and while it reads.

#include "TestUtils.h"
#include "core/CancellableRequest.h"
#include "devservice/DevService.h"

#include <httplib.h>

#include <condition_variable>
#include <future>

namespace
{
using Outcome = CancellableRequest::Outcome;

/** Far longer than any bound below: a request that waited for it would fail the test. */
constexpr int stallMs = 10 * 60 * 1000;

/** Generous for "returned at once", far short of the stall. */
constexpr int promptMs = 2000;

/** Answers /half with the first half of a body, then stalls until released. */
struct HalfwayServer
{
    // Registers the /half handler, binds to a free port chosen by the system, then serves on its
    // own thread; the spin on is_running() makes sure the server accepts connections before url()
    // is handed to a request.
    HalfwayServer()
    {
        server.Get ("/half",
                    [this] (const httplib::Request&, httplib::Response& response)
                    {
                        // The reply declares 16 bytes but only the first call, at offset 0, writes
                        // 8 of them; any later call blocks, so a client sees half a body and then
                        // silence until the destructor releases it.
                        response.set_content_provider (16, "application/octet-stream",
                                                       [this] (size_t offset, size_t, httplib::DataSink& sink)
                                                       {
                                                           if (offset == 0)
                                                               return sink.write ("12345678", 8);

                                                           std::unique_lock<std::mutex> guard (lock);
                                                           // The predicate form of wait() copes with spurious
                                                           // wakeups and with a release that came before the
                                                           // wait began.
                                                           released.wait (guard, [this] { return release; });
                                                           // Returning false ends the reply short of its
                                                           // declared 16 bytes, so even after the release the
                                                           // body never completes.
                                                           return false;
                                                       });
                    });

        // bind_to_any_port returns the chosen port, which url() builds the address from.
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });

        while (!server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    // Sets release under the lock and wakes every waiting handler before stopping, so no handler
    // is left blocked on the condition variable when stop() and join() run.
    ~HalfwayServer()
    {
        {
            const std::lock_guard<std::mutex> guard (lock);
            release = true;
        }

        released.notify_all();
        server.stop();
        thread.join();
    }

    juce::URL url() const { return juce::URL ("http://127.0.0.1:" + juce::String (port) + "/half"); }

    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::condition_variable released;
    bool release = false;
};

struct CancellableRequestTest : testing::Test
{
    // ASSERT_TRUE ends the test at once with the service's error text when the simulator cannot
    // start.
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE (service.start (error)) << error;
    }

    // Appends the path to the simulator's base URL as plain text, so callers pass paths without a
    // leading slash.
    juce::URL address (const juce::String& path) const
    {
        return juce::URL (juce::String (service.getBaseUrl()) + path);
    }

    // The simulator serves the demo data kept under the source tree.
    devservice::DevService service { { TARVEX_SOURCE_DIR "/devservice/demo-data", {}, {}, 0 } };
};
} // namespace

TEST_F (CancellableRequestTest, OutcomesOfWholeRefusedAndBrokenReplies)
{
    struct Case
    {
        const char* name;
        juce::URL url;
        long long cutAfterBytes;
        Outcome outcome;
        bool hasBody;
    };

    // A cutAfterBytes of -1 leaves the reply whole; 10 makes the simulator drop the connection
    // after 10 bytes, which must give brokenOff and keep no body.
    const Case cases[] = {
        { "a whole reply", address ("required-version.php").withParameter ("this_version", "1.4.0"), -1,
          Outcome::completed, true },
        { "an error status is still a reply", address ("no-such-page.php"), -1, Outcome::completed, true },
        { "nobody listening", juce::URL ("http://127.0.0.1:9/"), -1, Outcome::noConnection, false },
        { "dropped halfway", address ("required-version.php").withParameter ("this_version", "1.4.0"), 10,
          Outcome::brokenOff, false },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case starts from fresh switches and a fresh request, so one case's cut or outcome
        // cannot carry into the next.
        devservice::FailureSwitches switches;
        switches.cutAfterBytes = c.cutAfterBytes;
        service.setFailures (switches);

        CancellableRequest request;
        juce::MemoryBlock body;
        const auto reply = request.read (c.url, {}, body);

        EXPECT_EQ (reply.outcome, c.outcome);
        // An error status still counts as completed and keeps its body; only the missing or broken
        // connections keep nothing.
        EXPECT_EQ (body.getSize() > 0, c.hasBody);
    }

    // With the failures cleared, a plain read must also report status 200, the expected body text
    // and a Content-Type header.
    service.clearFailures();
    CancellableRequest request;
    juce::MemoryBlock body;
    const auto reply =
        request.read (address ("required-version.php").withParameter ("this_version", "1.4.0"), {}, body);
    EXPECT_EQ (reply.statusCode, 200);
    EXPECT_TRUE (CancellableRequest::textOf (body).contains ("min_downloader_version"));
    EXPECT_TRUE (reply.headers.getAllKeys().contains ("Content-Type", true)) << reply.headers.getDescription();
}

TEST_F (CancellableRequestTest, PostSendsTheParametersAsAForm)
{
    CancellableRequest request;
    // The true argument makes readXml post the parameters as a form; the space and ampersand in
    // "mac" check that values are encoded.
    const auto reply = request.readXml (address ("get-session-cookie.php")
                                            .withParameter ("email", "demo@tarvex.test")
                                            .withParameter ("password", "tarvex-demo")
                                            .withParameter ("mac", "a b&c"),
                                        true);
    ASSERT_NE (reply, nullptr);
    EXPECT_EQ (reply->getTagName(), "success");
    EXPECT_TRUE (reply->getStringAttribute ("cookie").isNotEmpty());
    // The last entry in the simulator's log is the request just made.
    EXPECT_EQ (service.getRequestLog().back().method, "POST");
}

TEST_F (CancellableRequestTest, AtMostTheBytesAskedForAreKept)
{
    CancellableRequest request;
    juce::MemoryBlock body;
    // The last argument caps the kept body at 5 bytes, and the reply still counts as completed
    // rather than broken off.
    const auto reply =
        request.read (address ("required-version.php").withParameter ("this_version", "1.4.0"), {}, body, 5);
    EXPECT_TRUE (reply.completed());
    EXPECT_EQ (body.getSize(), 5u);
}

// Cancelled before it starts, while it waits for a stalled answer, and halfway through reading
// a body: each returns at once, keeps nothing, and the next request is refused until reset().
TEST_F (CancellableRequestTest, CancelEndsTheRequestAtOnceWhereverItIs)
{
    // Every simulator reply stalls far past any bound of the test, so the first two cases can only
    // end by cancel().
    devservice::FailureSwitches stalled;
    stalled.delayMs = stallMs;
    service.setFailures (stalled);
    HalfwayServer halfway;

    struct Case
    {
        const char* name;
        juce::URL url;
        bool cancelFirst;
        // bytesBeforeCancel is how many body bytes the callback must have seen before cancel() is
        // called, and exactly how many it may see in all.
        size_t bytesBeforeCancel;
    };

    const Case cases[] = {
        { "before it starts", address ("required-version.php"), true, 0 },
        { "waiting for a stalled answer", address ("required-version.php"), false, 0 },
        { "halfway through the body", halfway.url(), false, 8 },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CancellableRequest request;
        std::atomic<size_t> received { 0 };
        std::atomic<bool> sending { false };

        if (c.cancelFirst)
            request.cancel();

        // send runs on its own thread so that this thread stays free to call cancel() and time how
        // long the return takes.
        auto result =
            std::async (std::launch::async,
                        [&]
                        {
                            sending = true;
                            // The callback counts each chunk and returns true to go on reading, so
                            // only cancel() can stop the third case.
                            return request.send (c.url, {},
                                                 [&] (const void*, size_t size, const CancellableRequest::Reply&)
                                                 {
                                                     received += size;
                                                     return true;
                                                 });
                        });

        // Waits until the worker has begun and, in the halfway case, until the 8 bytes the server
        // sends have arrived.
        ASSERT_TRUE (
            testutils::pumpUntil ([&] { return sending.load() && received.load() >= c.bytesBeforeCancel; }, 20000));

        if (!c.cancelFirst)
            juce::Thread::sleep (200); // let it connect and wait

        // The clock starts at cancel(), so the bound measures only how quickly the request gives
        // up.
        const auto start = juce::Time::getMillisecondCounter();
        request.cancel();
        ASSERT_EQ (result.wait_for (std::chrono::milliseconds (promptMs)), std::future_status::ready);
        EXPECT_LT (juce::Time::getMillisecondCounter() - start, (juce::uint32) promptMs);

        const auto reply = result.get();
        EXPECT_EQ (reply.outcome, Outcome::cancelled);
        // No byte may arrive after cancel(): the count stays at what was seen before it.
        EXPECT_EQ (received.load(), c.bytesBeforeCancel);
        EXPECT_TRUE (request.isCancelled());

        juce::MemoryBlock body;
        // A cancelled request stays cancelled: a further read is refused without reaching the
        // server.
        EXPECT_EQ (request.read (address ("required-version.php"), {}, body).outcome, Outcome::cancelled);
    }

    service.clearFailures();
    CancellableRequest request;
    request.cancel();
    // reset() clears the cancel, after which the same request reads normally again.
    request.reset();
    juce::String text;
    EXPECT_TRUE (
        request.readText (address ("required-version.php").withParameter ("this_version", "1.4.0"), false, text));
    EXPECT_TRUE (text.contains ("min_downloader_version"));
}
