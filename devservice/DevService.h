#pragma once

#include "FailureSwitches.h"
#include "Fixtures.h"
#include "RequestLog.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib
{
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace devservice
{

struct ServiceReply;

/**
    A simulator of the vendor web service, serving over real HTTP on 127.0.0.1 from
    the fixtures of a data folder (see Fixtures).

    Under the base path (default "/keld/"): get-session-cookie.php,
    create-browser-login-token.php, check-browser-login-token.php, login (the page a
    browser opens), required-version.php, get-products.php, get-beta-products.php,
    mailing-list.php and nda/info.xml. At the site root: /eula/info.xml, /write_log.php,
    /files/public/NAME and /files/private/NAME (packages), /files/images/NAME, the
    pages of the data folder's "site" tree, and the control endpoint /_control/.

    Tests start it in-process:
    @code
    devservice::DevService service ({ dataFolder });
    std::string error;
    ASSERT_TRUE (service.start (error)) << error;
    juce::URL url (service.getBaseUrl() + "get-products.php");
    @endcode

    The control endpoint (any method; fields from the query or a form body):
    - /_control/failures: without fields, shows the switches as JSON; with fields, replaces
      them all: "path" (filter), "status", "page" (none, forbidden, captcha, garbage),
      "delay_ms", "cut_after", "cut_once_after", "throttle" (bytes a second), "ignore_range" (0 or 1), "refuse_version"
      (0 or 1). A bad name or value gets 400.

    Files are served with a strong ETag (their size and modification time) and answer a
    single `Range` ("bytes=FIRST-" or "bytes=FIRST-LAST") with 206, unless an `If-Range`
    names another ETag; "{{SHA256:NAME}}" and "{{SIZE:NAME}}" in the catalogue and the beta
    list become the SHA-256 and the size of the package NAME.
    - /_control/failures/clear, /_control/log (JSON), /_control/log/clear,
      /_control/reset (switches and log).

    start() and stop() belong to the owner's thread; every other public member may be
    called from any thread. The state the request handlers share is guarded by `lock`.
*/
class DevService
{
public:
    struct Options
    {
        std::string dataFolder;     /**< the fixtures */
        std::string packagesFolder; /**< empty: dataFolder + "/packages" */
        std::string basePath;       /**< empty: the data folder's "base_path" */
        int port = 0;               /**< 0: any free port */
    };

    explicit DevService (Options options);

    /** Stops the server. */
    ~DevService();

    /** Loads the fixtures, binds 127.0.0.1 and starts serving on a thread of its own.
        Returns false with a message in error when the data folder cannot be read or
        the port cannot be bound.
    */
    bool start (std::string& error);

    /** Stops serving and waits for the server thread; delayed replies are cut short. */
    void stop();

    /** The bound port, 0 before start(). */
    int getPort() const;

    /** "http://127.0.0.1:PORT" */
    std::string getOrigin() const;

    /** getOrigin() followed by the base path, ending in "/". */
    std::string getBaseUrl() const;

    /** The folder the package files are served from. */
    std::string getPackagesFolder() const { return options.packagesFolder; }

    /** The loaded fixtures (valid after a successful start()). */
    const Fixtures& getFixtures() const { return fixtures; }

    /** The demo account: the first account of the data folder. */
    const Account& getDemoAccount() const;

    //==============================================================================
    /** Replaces the failure switches; they apply from the next request on. */
    void setFailures (const FailureSwitches& newFailures);

    /** The failure switches now in force. */
    FailureSwitches getFailures() const;

    /** Turns every failure switch off. */
    void clearFailures();

    //==============================================================================
    /** Every request served so far (the control endpoint's own excepted), in order. */
    std::vector<RequestRecord> getRequestLog() const;

    /** Forgets the request log. */
    void clearRequestLog();

    //==============================================================================
    /** Opens a session for an account as a successful sign-in would, and returns its
        cookie; empty when there is no such account.
    */
    std::string openSession (const std::string& email);

    /** Forgets every session, so that every cookie handed out so far is refused. */
    void closeAllSessions();

    /** Whether this address is on the mailing list now. */
    bool isSubscribed (const std::string& email) const;

    /** Changes the display message that the version check sends (empty: none). */
    void setDisplayMessage (const std::string& message);

    /** Publishes a new version and page address of the licence agreement. */
    void setEulaInfo (const AgreementInfo& info);

    /** Publishes a new version and page address of the non-disclosure agreement. */
    void setNdaInfo (const AgreementInfo& info);

    /** The API version the version check accepts by default (the application's). */
    static constexpr int applicationApiVersion = 6;

private:
    struct BrowserToken
    {
        std::chrono::steady_clock::time_point created;
        std::string returnUrl;
        std::string completedEmail;
        std::string completedCookie;
    };

    void handle (const httplib::Request& request, httplib::Response& response);
    ServiceReply route (const RequestRecord& record);
    ServiceReply routeService (const RequestRecord& record, const std::string& name);
    ServiceReply handleControl (const RequestRecord& record);
    ServiceReply serveFile (const std::string& folder, const std::string& name);
    void applyRange (const httplib::Request& request, ServiceReply& reply, httplib::Response& response,
                     bool ignoreRange);
    bool takeCutOnce();
    static std::string entityTag (const std::string& path);
    std::string substituteChecksums (std::string text) const;
    ServiceReply serveSitePage (const std::string& path);
    bool waitFor (int milliseconds);
    std::string newSession (const std::string& email);
    const Account* accountForSession (const std::string& email, const std::string& cookie) const;
    std::string makeSecret();

    Options options;
    Fixtures fixtures;
    RequestLog requestLog;
    std::unique_ptr<httplib::Server> server;
    std::thread serverThread;
    std::atomic<int> port { 0 };

    mutable std::mutex lock;
    std::condition_variable stopCondition;
    bool stopping = false;
    FailureSwitches failures;
    std::map<std::string, std::string> sessions;       // cookie -> lower-case e-mail
    std::map<std::string, BrowserToken> browserTokens; // token -> state
    std::map<std::string, bool> subscriptions;         // lower-case e-mail -> on the list
    std::string displayMessage;
    AgreementInfo eulaInfo, ndaInfo;

    DevService (const DevService&) = delete;
    DevService& operator= (const DevService&) = delete;
};

} // namespace devservice
