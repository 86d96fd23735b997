/*
 * Test helpers for talking to the local service, plus the fixture that prepares it: `fetch` goes
 * through juce::URL, while `rawBytes`/`rawExchange` write a raw request over a loopback socket and
 * collect everything sent back. `SetUp` makes a private temporary packages folder, writes two
 * 150000-byte pseudo-random packages into it, then starts the service on that folder and the demo
 * data. `TearDown` destroys the service before deleting the folder. `signIn` and `catalogueUrl`
 * build on `serviceUrl`, which appends a script name to the service's base URL.
 */
#include "DevServiceFixture.h"

HttpReply fetch (const juce::URL& url, bool post, int redirectsToFollow)
{
    HttpReply reply;
    // With `post` the URL's parameters travel as the form body; otherwise they stay in the query
    // string.
    const auto handling = post ? juce::URL::ParameterHandling::inPostData : juce::URL::ParameterHandling::inAddress;
    auto options = juce::URL::InputStreamOptions (handling)
                       .withConnectionTimeoutMs (20000)
                       .withNumRedirectsToFollow (redirectsToFollow)
                       .withStatusCode (&reply.status)
                       .withResponseHeaders (&reply.headers);

    // When no stream opens, `opened` stays false and `data` stays empty.
    if (auto stream = url.createInputStream (options))
    {
        reply.opened = true;
        stream->readIntoMemoryBlock (reply.data);
    }

    return reply;
}

juce::MemoryBlock rawBytes (int port, const juce::String& request)
{
    juce::StreamingSocket socket;
    juce::MemoryOutputStream received;

    // An empty block means the connect (5 s timeout) or the write failed, and is indistinguishable
    // from an empty reply.
    if (!socket.connect ("127.0.0.1", port, 5000))
        return {};

    if (socket.write (request.toRawUTF8(), (int) request.getNumBytesAsUTF8()) < 0)
        return {};

    char buffer[8192];

    // Collection stops on a 10 s silence, a socket error, or the peer closing (a read of zero or
    // less).
    while (socket.waitUntilReady (true, 10000) == 1)
    {
        const auto count = socket.read (buffer, (int) sizeof (buffer), false);

        if (count <= 0)
            break;

        received.write (buffer, (size_t) count);
    }

    return received.getMemoryBlock();
}

juce::String rawExchange (int port, const juce::String& request)
{
    return rawBytes (port, request).toString();
}

juce::File makeUniqueTemporaryFolder (const juce::String& prefix)
{
    auto pattern = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile (prefix + "-XXXXXX")
                       .getFullPathName()
                       .toStdString();
    // mkdtemp rewrites the XXXXXX in place inside `pattern`, so on success `pattern` holds the
    // created path; on failure the empty File makes SetUp's isDirectory assertion fail.
    return ::mkdtemp (pattern.data()) != nullptr ? juce::File (juce::String (pattern)) : juce::File();
}

juce::File DevServiceTest::demoData()
{
    return juce::File (TARVEX_SOURCE_DIR).getChildFile ("devservice/demo-data");
}

void DevServiceTest::SetUp()
{
    packages = makeUniqueTemporaryFolder ("devservice-test-packages");
    ASSERT_TRUE (packages.isDirectory());

    // Bytes that differ along the file, so that a cut or shifted download shows.
    juce::Random random (1234);

    // One generator feeds both blocks in turn, so the two packages differ from each other yet are
    // the same on every run.
    for (auto* block : { &publicPackage, &privatePackage })
    {
        block->setSize (150000);

        for (size_t i = 0; i < block->getSize(); ++i)
            static_cast<char*> (block->getData())[i] = (char) random.nextInt (256);
    }

    ASSERT_TRUE (packages.getChildFile ("KestrelKeys-1.1.5.pkg")
                     .replaceWithData (publicPackage.getData(), publicPackage.getSize()));
    ASSERT_TRUE (packages.getChildFile ("OndineSynth-2.3.0.pkg")
                     .replaceWithData (privatePackage.getData(), privatePackage.getSize()));

    devservice::DevService::Options options;
    options.dataFolder = demoData().getFullPathName().toStdString();
    options.packagesFolder = packages.getFullPathName().toStdString();
    service = std::make_unique<devservice::DevService> (options);

    std::string error;
    ASSERT_TRUE (service->start (error)) << error;
    // The port is only meaningful after a successful start.
    ASSERT_GT (service->getPort(), 0);
}

void DevServiceTest::TearDown()
{
    service.reset();
    packages.deleteRecursively();
}

juce::URL DevServiceTest::serviceUrl (const juce::String& name) const
{
    return juce::URL (juce::String (service->getBaseUrl()) + name);
}

juce::URL DevServiceTest::siteUrl (const juce::String& path) const
{
    return juce::URL (juce::String (service->getOrigin()) + path);
}

juce::String DevServiceTest::signIn (const juce::String& email, const juce::String& password) const
{
    // Sent as POST so the credentials go in the form body rather than the URL.
    const auto reply = fetch (serviceUrl ("get-session-cookie.php")
                                  .withParameter ("email", email)
                                  .withParameter ("password", password)
                                  .withParameter ("mac", "test-device"),
                              true);
    const auto root = reply.xml();

    // An unparsable reply or any root other than <success> yields the empty cookie.
    if (root == nullptr || !root->hasTagName ("success"))
        return {};

    return root->getStringAttribute ("cookie");
}

juce::URL DevServiceTest::catalogueUrl (const juce::String& email, const juce::String& cookie) const
{
    return serviceUrl ("get-products.php")
        .withParameter ("email", email)
        .withParameter ("cookie", cookie)
        .withParameter ("this_version", "1.4.0");
}
