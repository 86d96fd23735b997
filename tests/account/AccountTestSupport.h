#pragma once

#include "TestUtils.h"
#include "core/DownloaderConfiguration.h"
#include "devservice/DevService.h"

#include <httplib.h>

#include <sys/stat.h>

namespace accounttest
{
constexpr const char* demoEmail = "demo@tarvex.test";
constexpr const char* demoPassword = "tarvex-demo";

/** The web service simulator with the demo data, on a free loopback port. */
class Simulator
{
public:
    Simulator()
    {
        const auto data = juce::File (TARVEX_SOURCE_DIR).getChildFile ("devservice/demo-data");
        service = std::make_unique<devservice::DevService> (devservice::DevService::Options {
            data.getFullPathName().toStdString(), data.getFullPathName().toStdString(), {}, 0 });
        std::string error;
        started = service->start (error);
        EXPECT_TRUE (started) << error;
    }

    juce::String baseUrl() const { return service->getBaseUrl(); }
    juce::String origin() const { return service->getOrigin(); }

    /** The requests whose path ends with `name`, in order. */
    std::vector<devservice::RequestRecord> requestsTo (const std::string& name) const
    {
        std::vector<devservice::RequestRecord> found;

        for (auto& record : service->getRequestLog())
            if (juce::String (record.path).endsWith (name))
                found.push_back (record);

        return found;
    }

    std::unique_ptr<devservice::DevService> service;
    bool started = false;
};

/** A loopback server that answers every request with the body set for its path (404 for
    others) and records what it received, for replies the simulator does not give.
*/
class ScriptedServer
{
public:
    struct Received
    {
        std::string method, path, body;
        httplib::Params params;
    };

    ScriptedServer()
    {
        server.set_pre_routing_handler (
            [this] (const httplib::Request& request, httplib::Response& response)
            {
                std::string body;
                int status = 404;
                {
                    std::lock_guard<std::mutex> guard (lock);
                    received.push_back ({ request.method, request.path, request.body, request.params });
                    const auto reply = replies.find (request.path);

                    if (reply != replies.end())
                    {
                        body = reply->second;
                        status = 200;
                    }
                }
                response.status = status;
                response.set_content (body, "text/plain");
                return httplib::Server::HandlerResponse::Handled;
            });
        port = server.bind_to_any_port ("127.0.0.1");
        thread = std::thread ([this] { server.listen_after_bind(); });
    }

    ~ScriptedServer()
    {
        server.stop();
        thread.join();
    }

    /** Answers `path` (below the root, e.g. "/keld/x.php") with `body`. */
    void reply (const std::string& path, const std::string& body)
    {
        std::lock_guard<std::mutex> guard (lock);
        replies[path] = body;
    }

    std::vector<Received> requests()
    {
        std::lock_guard<std::mutex> guard (lock);
        return received;
    }

    size_t countRequestsTo (const std::string& path)
    {
        size_t n = 0;

        for (auto& r : requests())
            n += r.path == path ? 1 : 0;

        return n;
    }

    juce::String baseUrl() const { return "http://127.0.0.1:" + juce::String (port) + "/keld/"; }

private:
    httplib::Server server;
    int port = 0;
    std::thread thread;
    std::mutex lock;
    std::map<std::string, std::string> replies;
    std::vector<Received> received;
};

/** A configuration whose command line is `arguments`. */
inline std::unique_ptr<downloader::Configuration> configurationWith (juce::StringArray arguments)
{
    return std::make_unique<downloader::Configuration> ([arguments] { return arguments; });
}

/** A port on which nothing listens. */
inline int closedPort()
{
    juce::StreamingSocket probe;
    (void) probe.createListener (0, "127.0.0.1");
    const auto port = probe.getBoundPort();
    probe.close();
    return port;
}

/** The permission bits of a file. */
inline int modeOf (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 ? (int) (info.st_mode & 07777) : -1;
}

inline bool onMessageThread()
{
    return juce::MessageManager::getInstance()->isThisTheMessageThread();
}

/** Runs the message loop for `ms`, to give an unwanted callback its chance to arrive. */
inline void pumpFor (int ms)
{
    testutils::pumpUntil ([] { return false; }, ms);
}
} // namespace accounttest
