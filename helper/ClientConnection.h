#pragma once

#include <string>

#include <sys/types.h>

#include "HelperConfig.h"
#include "PeerIdentity.h"
#include "UniqueFd.h"

namespace tarvexhelper
{

/** Serves one client socket: reads JSON requests, one a line, and answers each in order.

    Requests: {"id":1,"method":"install","path":P} (with an optional "product":ID),
    {"id":2,"method":"fixFileOwnership","path":P,"user":U}, {"id":3,"method":"ping"},
    {"id":4,"method":"receipt","product":ID}, {"id":5,"method":"uninstall","product":ID}.
    Replies carry the request's id: {"id":1,"reply":"0; success"}, or {"id":3} for a ping; the
    receipt requests add their fields beside "reply" (HelperService). A line that is not such a request,
    or longer than the limit, gets {"id":null,"error":"bad request"} and ends the connection;
    so does waiting longer than the idle deadline for a complete request, or for the client to
    take a reply (a client that never reads cannot hold a thread for ever).

    Runs on the connection's own thread.
*/
class ClientConnection
{
public:
    ClientConnection (const HelperConfig& config, UniqueFd socket, PeerIdentity peer);

    /** Serves requests until the client leaves, breaks a rule or stays idle too long. */
    void serve();

    /** The reply line for one request line, without its "\n"; sets keepOpen to false when the
        connection must end after it.
    */
    std::string handleLine (const std::string& line, bool& keepOpen) const;

private:
    bool send (const std::string& line) const;

    const HelperConfig& config;
    UniqueFd socket;
    PeerIdentity peer;
};

} // namespace tarvexhelper
