#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>
#include <sys/types.h>

namespace tarvextest
{

/** How a test helper runs. */
struct HelperOptions
{
    int idleTimeoutSeconds = 0;     ///< 0: the helper's default
    int copyTimeoutSeconds = 0;     ///< 0: the helper's default
    long long maxPackageMib = 0;    ///< 0: the helper's default
    std::optional<uid_t> runAsUser; ///< run unprivileged (the test must be root)
};

/** The real helper executable, running inside a root folder until destroyed. */
class HelperProcess
{
public:
    using Options = HelperOptions;

    /** Starts the helper with --root root and waits until its socket accepts connections. */
    explicit HelperProcess (const std::string& root, Options options = {});

    /** Stops it with SIGTERM. */
    ~HelperProcess();

    /** Ends it at once with SIGKILL, as a crash would, and waits until it has gone. */
    void kill();

    std::string socketPath() const { return root + "/run/com.tarvex.tarvexhelper.sock"; }
    bool isRunning();

    HelperProcess (const HelperProcess&) = delete;
    HelperProcess& operator= (const HelperProcess&) = delete;

private:
    std::string root;
    pid_t pid = -1;
};

/** One connection to the helper's socket. */
class HelperClient
{
public:
    explicit HelperClient (const std::string& socketPath);

    /** Takes over a connected socket. */
    static std::unique_ptr<HelperClient> adopt (int connectedSocket);

    ~HelperClient();

    bool isConnected() const noexcept { return fd >= 0; }

    bool send (const std::string& data);

    /** The next line without its "\n"; nothing on end of stream or after timeoutMs. */
    std::optional<std::string> readLine (int timeoutMs = 60000);

    /** True when the helper closes the connection within timeoutMs (data before the end is skipped). */
    bool waitForClose (int timeoutMs = 10000);

    /** True if nothing at all can be read at this moment. */
    bool nothingPending();

    /** Sends the request and parses the reply line; a null json if none came. */
    nlohmann::json request (const nlohmann::json& request, int timeoutMs = 60000);

    void close();

    int descriptor() const noexcept { return fd; }

private:
    HelperClient() = default;

    int fd = -1;
    std::string pending;
};

/** A connection made by a child process running as uid and gid (the test must be root) and
    handed back: the helper sees that user as the peer for as long as the connection lasts.
    Nothing if the child could not connect.
*/
std::unique_ptr<HelperClient> connectAs (const std::string& socketPath, uid_t uid, gid_t gid);

/** Runs body in a child process with the given user and group ids (the test must be root) and
    returns what body returned.
*/
std::string runAsUser (uid_t uid, gid_t gid, const std::function<std::string()>& body);

} // namespace tarvextest
