// The session request's reply.
#include "account/keld_client.h"
#include "core/XmlReader.h"
#include "fuzz/JuceFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    fuzzsupport::initialise();

    const auto reply = downloader::XmlReader::parse (fuzzsupport::textFrom (data, size));
    const auto read = KeldClient::readSessionReply (reply.get());

    // A reply either signs in or says why not, never both.
    if (read.error != KeldClient::noError && read.cookie.isNotEmpty())
        std::abort();

    return 0;
}
