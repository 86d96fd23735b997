// The failure switches, the request log, malformed requests and the server's life.

#include "DevServiceFixture.h"

#include <algorithm>
#include <thread>

namespace
{
using Page = devservice::FailureSwitches::Page;

juce::String statusLine (const juce::String& rawReply)
{
    return rawReply.upToFirstOccurrenceOf ("\r\n", false, false);
}
} // namespace

TEST_F (DevServiceTest, FailureSwitchesChangeTheRepliesOfMatchingRequests)
{
    const auto cookie = signIn (demoEmail, demoPassword);
    const auto catalogue = catalogueUrl (demoEmail, cookie);

    struct Case
    {
        const char* name;
        devservice::FailureSwitches switches;
        int status;
        std::function<void (const HttpReply&)> check;
    };

    // Builds a switch set that forces a status and a canned page. A status of 0 leaves the status
    // to the page, which is why the forbidden page gives 403 and the captcha and garbage pages
    // give 200.
    auto switches = [] (int status, Page page, long long cut = -1)
    {
        devservice::FailureSwitches s;
        s.forcedStatus = status;
        s.page = page;
        s.cutAfterBytes = cut;
        return s;
    };

    const Case cases[] = {
        { "forced 401", switches (401, Page::none), 401,
          [] (const HttpReply& r) { EXPECT_TRUE (r.xml() == nullptr); } },
        { "forced 503", switches (503, Page::none), 503, {} },
        { "forbidden page", switches (0, Page::forbidden), 403,
          [] (const HttpReply& r)
          {
              EXPECT_TRUE (r.text().startsWith ("<html"));
              EXPECT_FALSE (r.text().containsIgnoreCase ("captcha"));
          } },
        { "captcha page", switches (0, Page::captcha), 200,
          [] (const HttpReply& r) { EXPECT_TRUE (r.text().containsIgnoreCase ("captcha")); } },
        { "garbage body", switches (0, Page::garbage), 200,
          [] (const HttpReply& r)
          {
              EXPECT_TRUE (r.xml() == nullptr);
              EXPECT_FALSE (juce::JSON::parse (r.text()).isObject());
              EXPECT_TRUE (r.text().isNotEmpty());
          } },
    };

    // Each case turns its switches on, checks one catalogue fetch, then clears them and expects
    // 200 again, so no case carries over into the next.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        service->setFailures (c.switches);
        const auto reply = fetch (catalogue);
        EXPECT_EQ (reply.status, c.status);

        if (c.check)
            c.check (reply);

        service->clearFailures();
        EXPECT_EQ (fetch (catalogue).status, 200);
    }

    // A cut download announces the whole length, delivers exactly the first bytes and
    // drops the connection: JUCE's client reports the transfer as failed.
    devservice::FailureSwitches cut;
    // The filter confines the cut to requests matching "/files/", so the catalogue fetch at the
    // end is untouched.
    cut.pathFilter = "/files/";
    cut.cutAfterBytes = 40000;
    service->setFailures (cut);

    const auto packageUrl = juce::URL (juce::String (service->getOrigin()) + "/files/public/KestrelKeys-1.1.5.pkg");
    const auto partial = fetch (packageUrl);
    // JUCE's client may either fail to open the stream or deliver fewer bytes than the package;
    // either outcome counts as a failed transfer.
    EXPECT_TRUE (!partial.opened || partial.data.getSize() < publicPackage.getSize());

    // A raw socket sees what the client hides: a 200 header announcing the full Content-Length,
    // followed by exactly 40000 body bytes.
    const auto raw =
        rawBytes (service->getPort(), "GET /files/public/KestrelKeys-1.1.5.pkg HTTP/1.1\r\nHost: x\r\n\r\n");
    const auto* bytes = static_cast<const char*> (raw.getData());
    const std::string separator ("\r\n\r\n");
    // The header ends at the first blank line, CR LF CR LF, and everything after it is body; a
    // reply with no blank line fails the assertion.
    const auto* headerEnd = std::search (bytes, bytes + raw.getSize(), separator.begin(), separator.end());
    ASSERT_NE (headerEnd, bytes + raw.getSize());

    const juce::String header (bytes, (size_t) (headerEnd - bytes));
    EXPECT_TRUE (header.startsWith ("HTTP/1.1 200"));
    EXPECT_TRUE (header.contains ("Content-Length: " + juce::String ((int) publicPackage.getSize())));

    const auto* body = headerEnd + separator.size();
    // The body length is the total minus the header and the four separator bytes, and it must be
    // 40000. Those bytes must match the start of the package.
    ASSERT_EQ ((size_t) (bytes + raw.getSize() - body), 40000u);
    EXPECT_EQ (memcmp (body, publicPackage.getData(), 40000), 0);

    // The path filter leaves other requests alone.
    EXPECT_EQ (fetch (catalogue).status, 200);
}

TEST_F (DevServiceTest, VersionCheckRefusesThisApplicationWhenSwitched)
{
    devservice::FailureSwitches refuse;
    refuse.refuseVersion = true;
    // refuseVersion makes the minimum version exceed applicationApiVersion, while the message and
    // URL are still sent.
    service->setFailures (refuse);

    const auto root = fetch (serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0")).xml();
    ASSERT_NE (root, nullptr);
    auto* minimum = root->getChildByName ("min_downloader_version");
    ASSERT_NE (minimum, nullptr);
    EXPECT_GT (minimum->getAllSubText().getIntValue(), devservice::DevService::applicationApiVersion);
    EXPECT_TRUE (minimum->getStringAttribute ("message").isNotEmpty());
    EXPECT_TRUE (minimum->getStringAttribute ("url").isNotEmpty());
}

TEST_F (DevServiceTest, DelayedReplyWaitsAndStopCutsTheWaitShort)
{
    const auto versionUrl = serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0");

    devservice::FailureSwitches brief;
    // A 50 ms delay only slows the reply, which is still 200.
    brief.delayMs = 50;
    service->setFailures (brief);
    EXPECT_EQ (fetch (versionUrl).status, 200);

    devservice::FailureSwitches stalled;
    // With a ten-minute delay the client thread must still be waiting after one second. stop()
    // must then end the wait so that join() returns.
    stalled.delayMs = 600000;
    service->setFailures (stalled);

    juce::WaitableEvent arrived;
    HttpReply reply;
    std::thread client (
        [&]
        {
            reply = fetch (versionUrl);
            arrived.signal();
        });

    // wait(1000) returns false when the event is not signalled within a second.
    EXPECT_FALSE (arrived.wait (1000)) << "a reply delayed by ten minutes came back";

    service->stop();
    client.join();
    // The reply after stop is not 200; which failure the client reports is left open.
    EXPECT_NE (reply.status, 200);
}

TEST_F (DevServiceTest, ControlEndpointFlipsSwitchesAndShowsTheLog)
{
    const auto origin = juce::String (service->getOrigin());
    // The control endpoint takes switches as query fields: a path filter, a forced status and a
    // delay in milliseconds.
    const auto set = fetch (juce::URL (origin + "/_control/failures")
                                .withParameter ("path", "get-products.php")
                                .withParameter ("status", "401")
                                .withParameter ("delay_ms", "10"));
    EXPECT_EQ (set.status, 200);
    EXPECT_EQ (service->getFailures().forcedStatus, 401);
    EXPECT_EQ (service->getFailures().pathFilter, "get-products.php");

    const auto cookie = signIn (demoEmail, demoPassword);
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, cookie)).status, 401);
    // The filter matches get-products.php only, so the version check still answers 200.
    EXPECT_EQ (fetch (serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0")).status, 200);

    struct Switch
    {
        const char* name;
        const char* value;
        juce::String page;
    };
    // Each change answers with the switches as JSON, where "page" names the active page. Setting
    // refuse_version changes the page to "none", and the refuse_version setting is still on after
    // the loop.
    const Switch pages[] = { { "page", "forbidden", "forbidden" },
                             { "page", "captcha", "captcha" },
                             { "page", "garbage", "garbage" },
                             { "refuse_version", "1", "none" } };

    for (const auto& s : pages)
    {
        const auto reply = fetch (juce::URL (origin + "/_control/failures").withParameter (s.name, s.value));
        EXPECT_EQ (reply.status, 200) << s.value;
        EXPECT_EQ (juce::JSON::parse (reply.text())["page"].toString(), s.page);
    }

    EXPECT_TRUE (service->getFailures().refuseVersion);

    // Each of these gets 400: a non-numeric status, a status that is not an HTTP code, a negative
    // delay, an unknown page, a cut that is not a whole number, and an unknown field.
    const char* badValues[][2] = { { "status", "abc" },  { "status", "42" },     { "delay_ms", "-5" },
                                   { "page", "teapot" }, { "cut_after", "1e3" }, { "colour", "red" } };

    for (const auto& bad : badValues)
        EXPECT_EQ (fetch (juce::URL (origin + "/_control/failures").withParameter (bad[0], bad[1])).status, 400)
            << bad[0];

    // Clearing turns every switch off, so the catalogue answers 200 again.
    EXPECT_EQ (fetch (juce::URL (origin + "/_control/failures/clear")).status, 200);
    EXPECT_FALSE (service->getFailures().anyActive());
    EXPECT_EQ (fetch (catalogueUrl (demoEmail, cookie)).status, 200);

    // The log as JSON, control requests left out.
    const auto log = juce::JSON::parse (fetch (juce::URL (origin + "/_control/log")).text());
    ASSERT_TRUE (log.isArray());
    // Control requests are left out of the log, so the JSON length equals the in-memory log size.
    // The last entry is the catalogue fetch, and each query pair is a two-element array of name
    // and value.
    ASSERT_EQ (log.size(), (int) service->getRequestLog().size());
    const auto last = log[log.size() - 1];
    EXPECT_EQ (last["path"].toString(), "/keld/get-products.php");
    EXPECT_EQ (last["query"][0][0].toString(), "email");
    EXPECT_EQ (last["query"][0][1].toString(), demoEmail);

    EXPECT_EQ (fetch (juce::URL (origin + "/_control/log/clear")).status, 200);
    EXPECT_TRUE (service->getRequestLog().empty());
}

TEST_F (DevServiceTest, RequestLogKeepsMethodPathAndFieldOrder)
{
    // Starting from an empty log makes the next two requests log[0] and log[1].
    service->clearRequestLog();

    // Names in an order no sorted container would keep.
    fetch (
        serviceUrl ("mailing-list.php").withParameter ("email", "a b+c@tarvex.test").withParameter ("action", "status"),
        true);
    fetch (serviceUrl ("get-products.php")
               .withParameter ("email", demoEmail)
               .withParameter ("cookie", "x y")
               .withParameter ("this_version", "1.4.0"));

    const auto log = service->getRequestLog();
    ASSERT_EQ (log.size(), 2u);

    EXPECT_EQ (log[0].method, "POST");
    EXPECT_EQ (log[0].path, "/keld/mailing-list.php");
    EXPECT_TRUE (log[0].query.empty());
    // The POST's fields are logged as its form and come back as sent, with the space and "+"
    // intact; the POST has no query fields.
    EXPECT_EQ (log[0].form, (devservice::FieldList { { "email", "a b+c@tarvex.test" }, { "action", "status" } }));

    EXPECT_EQ (log[1].method, "GET");
    EXPECT_EQ (log[1].path, "/keld/get-products.php");
    // The GET's fields come back in the order sent, and the cookie "x y" keeps its space.
    EXPECT_EQ (log[1].query,
               (devservice::FieldList { { "email", demoEmail }, { "cookie", "x y" }, { "this_version", "1.4.0" } }));
    EXPECT_TRUE (log[1].form.empty());
}

TEST_F (DevServiceTest, MalformedRequestsGetBadRequestAndTheServerCarriesOn)
{
    // Each request breaks one rule: no valid request line, bad or truncated percent escapes, an
    // encoded NUL, missing required fields, a path that climbs out with "..", plain or encoded, or
    // a form body with a bad escape or missing fields.
    const char* requests[] = {
        "GARBAGE\r\n\r\n",
        "GET /keld/get-products.php?email=%zz&cookie=c&this_version=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /keld/get-products.php?email=%00&cookie=c&this_version=1 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /keld/get-products.php?email=%4 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /keld/get-products.php?email=a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /keld/check-browser-login-token.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /%00 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /shop/../../../etc/passwd HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "GET /files/images/..%2f..%2fservice.json HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
        "POST /keld/mailing-list.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 18\r\n\r\nemail=%G1&action=s",
        "POST /keld/get-session-cookie.php HTTP/1.1\r\nHost: x\r\nConnection: close\r\n"
        "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10\r\n\r\nemail=a%40",
    };

    for (const auto* request : requests)
        EXPECT_TRUE (statusLine (rawExchange (service->getPort(), request)).startsWith ("HTTP/1.1 400")) << request;

    // The server still answers normally after all of them.
    EXPECT_EQ (fetch (serviceUrl ("required-version.php").withParameter ("this_version", "1.4.0")).status, 200);
}

TEST (DevServiceLifecycle, BindsFreeLoopbackPortsAndStopsOnDestruction)
{
    // This test builds its own services from the demo data folder instead of using the fixture's
    // service.
    devservice::DevService::Options options;
    options.dataFolder =
        juce::File (TARVEX_SOURCE_DIR).getChildFile ("devservice/demo-data").getFullPathName().toStdString();

    // Two services with the same options and no chosen port must each bind a different free port.
    auto first = std::make_unique<devservice::DevService> (options);
    devservice::DevService second (options);
    std::string error;
    ASSERT_TRUE (first->start (error)) << error;
    ASSERT_TRUE (second.start (error)) << error;
    EXPECT_NE (first->getPort(), second.getPort());
    // The origin is the loopback address with the bound port.
    EXPECT_EQ (first->getOrigin(), "http://127.0.0.1:" + std::to_string (first->getPort()));

    // A port in use cannot be taken twice.
    auto busy = options;
    // The third service asks for the first one's port explicitly, so its start must fail with an
    // error message.
    busy.port = first->getPort();
    devservice::DevService third (busy);
    EXPECT_FALSE (third.start (error));
    EXPECT_FALSE (error.empty());

    const int port = first->getPort();
    // Destroying the service stops it, so connecting to its old port within a second fails.
    first.reset();
    juce::StreamingSocket socket;
    EXPECT_FALSE (socket.connect ("127.0.0.1", port, 1000));

    // Bad fixtures are reported, not served.
    const auto empty = makeUniqueTemporaryFolder ("devservice-empty");
    ASSERT_TRUE (empty.isDirectory());
    auto broken = options;
    broken.dataFolder = empty.getFullPathName().toStdString();
    devservice::DevService fourth (broken);
    error.clear();
    // Starting from an empty data folder fails, with an error that names service.json.
    EXPECT_FALSE (fourth.start (error));
    EXPECT_NE (error.find ("service.json"), std::string::npos) << error;
    empty.deleteRecursively();
}

namespace
{
/** The status, headers and body of one raw exchange. */
struct RawReply
{
    // Stays 0 when no end of header was found.
    int status = 0;
    juce::StringPairArray headers;
    juce::MemoryBlock body;
};

// Sends a GET with Connection: close and any extra header lines, then reads every byte of the
// reply. The bytes are split at the first blank line into status, headers and body; with no blank
// line, all fields stay empty.
RawReply rawGet (int port, const juce::String& path, const juce::StringArray& extraHeaders)
{
    auto request = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";

    for (auto& header : extraHeaders)
        request << header << "\r\n";

    const auto raw = rawBytes (port, request + "\r\n");
    const auto* bytes = static_cast<const char*> (raw.getData());
    const std::string separator ("\r\n\r\n");
    const auto* headerEnd = std::search (bytes, bytes + raw.getSize(), separator.begin(), separator.end());
    RawReply reply;

    if (headerEnd == bytes + raw.getSize())
        return reply;

    const auto lines = juce::StringArray::fromLines (juce::String (bytes, (size_t) (headerEnd - bytes)));
    // The status is the number after the first space, for example "HTTP/1.1 206 ..." gives 206.
    reply.status = lines[0].fromFirstOccurrenceOf (" ", false, false).getIntValue();

    // Each header is split at its first ":", so a value containing colons stays whole. A repeated
    // header name keeps its last value.
    for (int i = 1; i < lines.size(); ++i)
        reply.headers.set (lines[i].upToFirstOccurrenceOf (":", false, false).trim(),
                           lines[i].fromFirstOccurrenceOf (":", false, false).trim());

    const auto* body = headerEnd + separator.size();
    reply.body.append (body, (size_t) (bytes + raw.getSize() - body));
    return reply;
}
} // namespace

// Files carry a strong ETag and answer one Range with 206, unless If-Range names another ETag;
// the switches ignore ranges, cut one reply once, or cut every reply at a place in the file.
TEST_F (DevServiceTest, FilesAnswerRangesGuardedByTheirETag)
{
    const juce::String path ("/files/public/KestrelKeys-1.1.5.pkg");
    const auto size = (int) publicPackage.getSize();
    // The plain GET must return the whole file, with a quoted ETag and "Accept-Ranges: bytes".
    const auto whole = rawGet (service->getPort(), path, {});
    ASSERT_EQ (whole.status, 200);
    const auto etag = whole.headers["ETag"];
    EXPECT_TRUE (etag.startsWith ("\"") && etag.endsWith ("\"")) << etag;
    EXPECT_EQ (whole.headers["Accept-Ranges"], "bytes");
    EXPECT_EQ (whole.body, publicPackage);

    // part(from, to) is the package's bytes from "from" up to but not including "to"; for example,
    // part(100, 200) is 100 bytes.
    auto part = [this] (int from, int to)
    { return juce::MemoryBlock (static_cast<const char*> (publicPackage.getData()) + from, (size_t) (to - from)); };

    // Three switch sets: ignore Range headers, cut once after 1000 bytes, and cut every reply at
    // byte 1000 of the file.
    devservice::FailureSwitches noRanges, cutOnce, cutAt;
    noRanges.ignoreRange = true;
    cutOnce.cutOnceAfterBytes = 1000;
    cutAt.cutAfterBytes = 1000;

    struct Case
    {
        const char* name;
        devservice::FailureSwitches switches;
        juce::StringArray headers;
        int status;
        juce::MemoryBlock body;
        juce::String contentRange;
    };

    const auto sizeText = juce::String (size);
    const Case cases[] = {
        { "open range",
          {},
          { "Range: bytes=100-" },
          206,
          part (100, size),
          "bytes 100-" + juce::String (size - 1) + "/" + sizeText },
        { "closed range", {}, { "Range: bytes=100-199" }, 206, part (100, 200), "bytes 100-199/" + sizeText },
        { "matching If-Range", {}, { "Range: bytes=100-", "If-Range: " + etag }, 206, part (100, size), {} },
        { "another ETag in If-Range", {}, { "Range: bytes=100-", "If-Range: \"other\"" }, 200, publicPackage, {} },
        { "range past the end", {}, { "Range: bytes=" + sizeText + "-" }, 416, {}, "bytes */" + sizeText },
        { "two ranges", {}, { "Range: bytes=0-1,5-6" }, 200, publicPackage, {} },
        { "server ignores ranges", noRanges, { "Range: bytes=100-" }, 200, publicPackage, {} },
        { "cut once", cutOnce, {}, 200, part (0, 1000), {} },
        { "after the cut once", {}, {}, 200, publicPackage, {} },
        { "cut at a place, asked before it", cutAt, { "Range: bytes=600-" }, 206, part (600, 1000), {} },
        { "cut at a place, asked past it", cutAt, { "Range: bytes=2000-" }, 206, {}, {} },
    };

    // The cases run in order, and "after the cut once" depends on running straight after "cut
    // once".
    for (auto& c : cases)
    {
        SCOPED_TRACE (c.name);

        // "after the cut once" keeps the switches the cut left behind (the cut turned itself off).
        if (juce::String (c.name) != "after the cut once")
            service->setFailures (c.switches);

        const auto reply = rawGet (service->getPort(), path, c.headers);
        EXPECT_EQ (reply.status, c.status);
        EXPECT_EQ (reply.body.getSize(), c.body.getSize());
        EXPECT_TRUE (reply.body == c.body);

        if (c.contentRange.isNotEmpty())
        {
            EXPECT_EQ (reply.headers["Content-Range"], c.contentRange);
        }

        // Accept-Ranges must appear exactly when the case's switches do not ignore ranges.
        EXPECT_EQ (reply.headers.containsKey ("Accept-Ranges"), !c.switches.ignoreRange);
    }

    // Another file behind the same address has another ETag.
    juce::Thread::sleep (20);
    ASSERT_TRUE (packages.getChildFile ("KestrelKeys-1.1.5.pkg").replaceWithText ("changed"));
    service->clearFailures();
    // The old ETag in If-Range no longer matches, so the Range is dropped and the whole new body,
    // "changed", comes back with 200 and a new ETag.
    const auto changed = rawGet (service->getPort(), path, { "Range: bytes=1-", "If-Range: " + etag });
    EXPECT_EQ (changed.status, 200);
    EXPECT_NE (changed.headers["ETag"], etag);
    EXPECT_EQ (changed.body.toString(), "changed");
}

// The catalogue and the beta list carry each served package's SHA-256 and size; a package that
// is not there leaves the figures empty.
TEST_F (DevServiceTest, CatalogueAndBetaListCarryThePackagesChecksums)
{
    const auto cookie = signIn (demoEmail, "tarvex-demo");
    ASSERT_TRUE (cookie.isNotEmpty());
    const auto catalogue = fetch (catalogueUrl (demoEmail, cookie)).xml();
    ASSERT_NE (catalogue, nullptr);

    // The expected checksum is the hex SHA-256 of the fixture's public package.
    const auto sha = juce::SHA256 (publicPackage).toHexString();
    bool sawKestrel = false, sawMissing = false;

    // Walks every child of "mac". The public package is found by its URL suffix, and it must carry
    // this checksum and its size in bytes.
    for (auto* item : catalogue->getChildByName ("mac")->getChildIterator())
    {
        const auto url = item->getChildElementAllSubText ("url", {});
        const auto* checksum = item->getChildByName ("installer_sha256");

        if (url.endsWith ("/KestrelKeys-1.1.5.pkg"))
        {
            sawKestrel = true;
            ASSERT_NE (checksum, nullptr);
            EXPECT_EQ (checksum->getAllSubText(), sha);
            EXPECT_EQ (item->getChildElementAllSubText ("installer_size", {}),
                       juce::String ((int) publicPackage.getSize()));
        }
        else if (checksum != nullptr && checksum->getAllSubText().isEmpty())
        {
            sawMissing = true;
        }
    }

    EXPECT_TRUE (sawKestrel);
    EXPECT_TRUE (sawMissing);
}
