/*
 * A loopback HTTP server on its own thread that answers GET requests from a map of path to reply
 * and records every requested path. The handler thread and the test share that map and list,
 * guarded by one mutex. The constructor returns only once the server is listening, and origin()
 * gives the address to point a client at.
 */
#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace testutils
{
/** A loopback HTTP server answering fixed replies by path, for replies the simulator has no
    fixture for (odd version checks, malformed catalogues). Unknown paths get 404.
*/
class ScriptedServer
{
public:
    struct Reply
    {
        // Sent for a path that has been set; a path never set gets 404 with no body.
        int status = 200;
        std::string body;
        std::string contentType = "text/xml";
    };

    ScriptedServer()
    {
        // ".*" routes every GET path to this handler, which looks replies up by exact path.
        server.Get (".*",
                    [this] (const httplib::Request& request, httplib::Response& response)
                    {
                        std::lock_guard<std::mutex> guard (lock);
                        requested.push_back (request.path);
                        const auto found = replies.find (request.path);

                        if (found == replies.end())
                        {
                            response.status = 404;
                            return;
                        }

                        response.status = found->second.status;
                        response.set_content (found->second.body, found->second.contentType.c_str());
                    });

        // A port chosen by the system, on the loopback interface only.
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });

        // Waits here so that the test's first request does not race the listener thread's start.
        while (!server.is_running())
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    ~ScriptedServer()
    {
        // stop() has to come before join(), because listen_after_bind() returns only once the
        // server is stopped.
        server.stop();
        thread.join();
    }

    void set (const std::string& path, Reply reply)
    {
        std::lock_guard<std::mutex> guard (lock);
        // A later set() for the same path replaces the earlier reply.
        replies[path] = std::move (reply);
    }

    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard (lock);
        // Returns a copy taken under the lock, so the caller can read it while requests keep
        // arriving.
        return requested;
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string (port); }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::map<std::string, Reply> replies;
    std::vector<std::string> requested;
};
} // namespace testutils
