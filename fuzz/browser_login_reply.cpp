// The browser sign-in's replies: the token request's, then each poll's. The first byte picks
// which one the rest is.
#include "account/BrowserLogin.h"
#include "core/XmlReader.h"
#include "fuzz/JuceFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    if (size == 0)
        return 0;

    const auto reply = downloader::XmlReader::parse (fuzzsupport::textFrom (data + 1, size - 1));

    if (data[0] % 2 == 0)
    {
        const auto read = BrowserLogin::readTokenReply (reply.get());

        // A token always comes with its page; without one there is an error to show.
        if (read.token.isNotEmpty() ? read.page.isEmpty() : read.page.isNotEmpty())
            std::abort();

        if (read.token.isNotEmpty())
            (void) juce::URL (read.page).getDomain();
    }
    else
    {
        (void) BrowserLogin::readPollReply (reply.get());
    }

    return 0;
}
