// The helper's request lines, as a client's socket delivers them: split into lines, parsed,
// checked and answered. The helper's root is an empty private folder and the client an
// unprivileged user without a home there, so no request can reach a real file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

#include "ClientConnection.h"
#include "HelperConfig.h"
#include "fuzz/ScratchFolder.h"

using namespace tarvexhelper;

namespace
{
const HelperConfig& config()
{
    static const HelperConfig made = []
    {
        HelperConfig c;
        c.root = fuzzsupport::makeScratchFolder ("tarvex-fuzz-helper");
        c.maxRequestLine = 1024; // small enough for the fuzzer to cross
        c.idleTimeoutSeconds = 1;
        return c;
    }();
    return made;
}

PeerIdentity nobody()
{
    PeerIdentity peer;
    peer.uid = 65534;
    peer.gid = 65534;
    return peer;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    int ends[2];

    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        std::abort();

    const int buffer = 1 << 20;
    (void) ::setsockopt (ends[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof (buffer));
    (void) ::setsockopt (ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof (buffer));

    // The client sends everything and leaves; the connection then serves what it got.
    if (size > 0 && ::write (ends[0], data, size) != (ssize_t) size)
        std::abort();

    ::shutdown (ends[0], SHUT_WR);
    ClientConnection (config(), UniqueFd (ends[1]), nobody()).serve();

    char replies[4096];

    while (::read (ends[0], replies, sizeof (replies)) > 0)
    {
    }

    ::close (ends[0]);
    return 0;
}
