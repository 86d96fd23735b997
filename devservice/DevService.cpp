#include "DevService.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <sys/socket.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <sstream>

namespace devservice
{

/** One answer before it is written to the wire. */
struct ServiceReply
{
    // handle turns a zero status into a 404 reply, and route treats zero from routeService as a
    // cue to try its other paths.
    int status = 0; // 0: not handled here
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    std::string location;
    // A non-empty etag on a 200 reply is what makes handle call applyRange.
    std::string etag;         // a served file's validator; empty for other replies
    // Set by applyRange to the first byte of a 206 body; handle subtracts it from a cut so that
    // cuts count from the file's start.
    long long rangeStart = 0; // where in the file the body starts
};

namespace
{
    using Reply = ServiceReply;

    constexpr const char* xmlType = "text/xml; charset=utf-8";
    constexpr const char* htmlType = "text/html; charset=utf-8";
    constexpr const char* jsonType = "application/json";
    // A return_url must begin with this prefix to be kept for a browser token; any other
    // return_url is replaced by defaultReturnUrl.
    constexpr const char* appScheme = "tarvexsoftwaremanager:";
    constexpr const char* defaultReturnUrl = "tarvexsoftwaremanager://complete";
    // How long a browser token stays usable after creation; both the check endpoint and the login
    // endpoint measure it.
    constexpr auto browserTokenLifetime = std::chrono::minutes (10);

    // Builds a reply with the default plain-text content type; typed and the error helpers all
    // build on it.
    Reply text (int status, std::string body)
    {
        Reply reply;
        reply.status = status;
        reply.body = std::move (body);
        return reply;
    }

    Reply typed (int status, const char* type, std::string body)
    {
        auto reply = text (status, std::move (body));
        reply.contentType = type;
        return reply;
    }

    Reply badRequest (const std::string& why)
    {
        return text (400, "Bad request: " + why + "\n");
    }
    Reply notFound()
    {
        return text (404, "Not found\n");
    }
    Reply wrongMethod()
    {
        return text (405, "Method not allowed\n");
    }

    // Replaces the five characters with XML meaning by entity references, so a value can sit in
    // element text or in a quoted attribute; every other byte, including UTF-8 sequences, is
    // copied unchanged.
    std::string escapeXml (const std::string& raw)
    {
        std::string result;

        for (const auto c : raw)
        {
            switch (c)
            {
                case '&':
                    result += "&amp;";
                    break;
                case '<':
                    result += "&lt;";
                    break;
                case '>':
                    result += "&gt;";
                    break;
                case '"':
                    result += "&quot;";
                    break;
                case '\'':
                    result += "&apos;";
                    break;
                default:
                    result.push_back (c);
                    break;
            }
        }

        return result;
    }

    // Prefixes one element with an XML declaration and answers 200 with the XML content type.
    Reply xml (const std::string& element)
    {
        return typed (200, xmlType, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + element + "\n");
    }

    // Title and message go through escapeXml, whose entities HTML understands as well, so text
    // from accounts or messages cannot add markup.
    std::string htmlPage (const std::string& title, const std::string& message)
    {
        return "<!DOCTYPE html>\n<html>\n<head><meta charset=\"utf-8\"><title>" + escapeXml (title) +
               "</title></head>\n<body>\n<h1>" + escapeXml (title) + "</h1>\n<p>" + escapeXml (message) +
               "</p>\n</body>\n</html>\n";
    }

    // What a content-delivery network answers when it refuses a client: status 403 and a
    // page that begins with "<html" exactly.
    const std::string forbiddenPage =
        "<html>\n<head><title>403 Forbidden</title></head>\n<body>\n<center><h1>403 Forbidden</h1></center>\n"
        "<hr><center>edge-proxy</center>\n</body>\n</html>\n";

    // A filter's challenge page, answered with status 200.
    const std::string captchaPage =
        "<!DOCTYPE html>\n<html>\n<head><title>Just a moment...</title></head>\n<body>\n"
        "<p>Please prove you are human: solve the CAPTCHA below to continue to the site.</p>\n"
        "<div class=\"captcha-box\"></div>\n</body>\n</html>\n";

    // Body for the garbage page switch: plain text with stray brackets that parses as neither XML
    // nor JSON.
    const std::string garbageBody = "Service temporarily unavailable: upstream returned nothing usable }{ ]\n";

    // stat follows symbolic links, so a link to a regular file counts as a regular file.
    bool isRegularFile (const std::string& path)
    {
        struct stat info
        {
        };
        return ::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode);
    }

    bool isDirectory (const std::string& path)
    {
        struct stat info
        {
        };
        return ::stat (path.c_str(), &info) == 0 && S_ISDIR (info.st_mode);
    }

    long long fileSize (const std::string& path)
    {
        struct stat info
        {
        };
        // Gives -1 when stat fails; substituteChecksums only calls it after isRegularFile has
        // succeeded.
        return ::stat (path.c_str(), &info) == 0 ? static_cast<long long> (info.st_size) : -1;
    }

    // Streams the file through OpenSSL's SHA-256 in 1 MiB blocks and returns the lowercase hex
    // digest of 64 characters; a failure to open, init, update or finish yields an empty string,
    // which substituteChecksums inserts as it is.
    std::string sha256OfFile (const std::string& path)
    {
        std::ifstream stream (path, std::ios::binary);
        std::unique_ptr<EVP_MD_CTX, decltype (&EVP_MD_CTX_free)> context (EVP_MD_CTX_new(), EVP_MD_CTX_free);

        if (!stream || context == nullptr || EVP_DigestInit_ex (context.get(), EVP_sha256(), nullptr) != 1)
            return {};

        std::vector<char> block (1 << 20);

        // The loop ends when a read sets failbit, which happens together with eofbit at end of
        // file; the last short block is still hashed because gcount is checked before the stream
        // state.
        while (stream)
        {
            stream.read (block.data(), static_cast<std::streamsize> (block.size()));

            if (stream.gcount() > 0 &&
                EVP_DigestUpdate (context.get(), block.data(), static_cast<size_t> (stream.gcount())) != 1)
                return {};
        }

        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;

        // A stream that stopped without reaching end of file hit a read error, so the partial
        // digest is thrown away.
        if (!stream.eof() || EVP_DigestFinal_ex (context.get(), digest, &length) != 1)
            return {};

        static const char* hex = "0123456789abcdef";
        std::string text;

        for (unsigned int i = 0; i < length; ++i)
        {
            // Each byte becomes two hex digits, high nibble first: 0xa7 gives "a7".
            text += hex[digest[i] >> 4];
            text += hex[digest[i] & 15];
        }

        return text;
    }

    // Reads the whole file into memory at once; served files and site pages are held entirely in
    // the reply body.
    bool readWholeFile (const std::string& path, std::string& content)
    {
        std::ifstream stream (path, std::ios::binary);

        if (!stream)
            return false;

        std::ostringstream buffer;
        buffer << stream.rdbuf();
        content = buffer.str();
        return true;
    }

    const char* contentTypeFor (const std::string& name)
    {
        // Matches the lower-cased tail of the name, so "Logo.PNG" maps to image/png; a name
        // shorter than the suffix never matches.
        auto endsWith = [&name] (const std::string& suffix)
        { return name.size() >= suffix.size() && toLowerAscii (name.substr (name.size() - suffix.size())) == suffix; };

        if (endsWith (".png"))
            return "image/png";
        if (endsWith (".jpg") || endsWith (".jpeg"))
            return "image/jpeg";
        if (endsWith (".html") || endsWith (".htm"))
            return htmlType;
        if (endsWith (".xml"))
            return xmlType;
        if (endsWith (".json"))
            return jsonType;
        if (endsWith (".txt"))
            return "text/plain; charset=utf-8";
        // Unknown extensions fall back to a generic binary type.
        return "application/octet-stream";
    }

    /** A file name that stays inside its folder: one plain path component. */
    bool isPlainFileName (const std::string& name)
    {
        // Rejects a leading dot (hidden names, "." and "..") and both kinds of slash, so folder +
        // "/" + name names an entry directly inside the folder.
        return !name.empty() && name.front() != '.' && name.find ('/') == std::string::npos &&
               name.find ('\\') == std::string::npos;
    }

    bool startsWith (const std::string& text, const std::string& prefix)
    {
        // compare clamps a count that runs past the end to the text's length, so a text shorter
        // than the prefix just compares unequal.
        return text.compare (0, prefix.size(), prefix) == 0;
    }

    bool parseInteger (const std::string& text, long long minimum, long long maximum, long long& value)
    {
        // At most 18 characters keeps any digit string within long long, so stoll throws only on
        // text that is not a number; "12x" parses as 12 but used is 2, not 3, so it is rejected.
        if (text.empty() || text.size() > 18)
            return false;

        size_t used = 0;

        try
        {
            value = std::stoll (text, &used, 10);
        }
        catch (const std::exception&)
        {
            return false;
        }

        // Both bounds are inclusive.
        return used == text.size() && value >= minimum && value <= maximum;
    }

    // Uses the same page names that handleControl accepts, so the JSON it produces can be sent
    // back as switches.
    const char* pageName (FailureSwitches::Page page)
    {
        switch (page)
        {
            case FailureSwitches::Page::forbidden:
                return "forbidden";
            case FailureSwitches::Page::captcha:
                return "captcha";
            case FailureSwitches::Page::garbage:
                return "garbage";
            case FailureSwitches::Page::none:
                break;
        }

        return "none";
    }

    std::string failuresToJson (const FailureSwitches& f)
    {
        // ordered_json keeps keys in insertion order, so the switches are always listed in the
        // same order and under the same names handleControl reads.
        nlohmann::ordered_json json;
        json["path"] = f.pathFilter;
        json["status"] = f.forcedStatus;
        json["page"] = pageName (f.page);
        json["delay_ms"] = f.delayMs;
        json["cut_after"] = f.cutAfterBytes;
        json["cut_once_after"] = f.cutOnceAfterBytes;
        json["ignore_range"] = f.ignoreRange;
        json["throttle"] = f.throttleBytesPerSecond;
        json["refuse_version"] = f.refuseVersion;
        // Indents by two spaces; the replace handler swaps invalid UTF-8 in the path filter for a
        // replacement character instead of throwing.
        return json.dump (2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    }

    // Ensures one leading and one trailing slash: "api" and "/api" both become "/api/".
    std::string normaliseBasePath (std::string path)
    {
        if (path.empty() || path.front() != '/')
            path = "/" + path;

        if (path.back() != '/')
            path += "/";

        return path;
    }
} // namespace

//==============================================================================
DevService::DevService (Options o) : options (std::move (o)) {}

// stop checks the server and the thread before using them, so it also works on a service that was
// never started or is already stopped.
DevService::~DevService()
{
    stop();
}

// Returns false with error set if the service is already running, if the fixtures fail to load or
// if the port cannot be bound; on success the port is known and the accept loop is running.
bool DevService::start (std::string& error)
{
    if (server != nullptr)
    {
        error = "the service is already running";
        return false;
    }

    // The fixtures load first because the base path, the accounts and the agreement defaults below
    // all come from them.
    if (!fixtures.load (options.dataFolder, error))
        return false;

    if (!options.basePath.empty())
        fixtures.basePath = normaliseBasePath (options.basePath);

    // The default is filled in before the server exists, so request threads only ever read
    // packagesFolder.
    if (options.packagesFolder.empty())
        options.packagesFolder = options.dataFolder + "/packages";

    {
        // Restores the message, the agreements and the subscriptions from the fixtures and clears
        // stopping, so that waitFor blocks again after an earlier stop.
        const std::lock_guard<std::mutex> guard (lock);
        stopping = false;
        displayMessage = fixtures.displayMessage;
        eulaInfo = fixtures.eula;
        ndaInfo = fixtures.nda;
        subscriptions.clear();

        // Subscription keys are lower-cased, so isSubscribed and mailing-list.php match an address
        // whatever its letter case.
        for (const auto& account : fixtures.accounts)
            subscriptions[toLowerAscii (account.email)] = account.subscribed;
    }

    server = std::make_unique<httplib::Server>();

    // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would let a
    // second simulator share a port that is already in use.
    server->set_socket_options (
        [] (int socket)
        {
            int yes = 1;
            (void) ::setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));
        });

    // Turns off the Nagle delay, so small replies and throttled pieces go out as soon as they are
    // written.
    server->set_tcp_nodelay (true);

    // Short keep-alive so that stop() does not wait for idle client connections.
    server->set_keep_alive_timeout (1);

    // The pattern ".*" matches any path for every method, so all routing happens in handle rather
    // than in httplib.
    const auto handler = [this] (const httplib::Request& request, httplib::Response& response)
    { handle (request, response); };

    server->Get (".*", handler);
    server->Post (".*", handler);
    server->Put (".*", handler);
    server->Patch (".*", handler);
    server->Delete (".*", handler);
    server->Options (".*", handler);

    // Turns any exception thrown while handling a request into a plain 500 reply.
    server->set_exception_handler (
        [] (const httplib::Request&, httplib::Response& response, std::exception_ptr)
        {
            response.status = 500;
            response.set_content ("Internal error\n", "text/plain; charset=utf-8");
        });

    // Port 0 lets the system choose a free port, which bind_to_any_port returns, or a negative
    // value on failure; only the loopback address is bound.
    int boundPort = -1;

    if (options.port == 0)
        boundPort = server->bind_to_any_port ("127.0.0.1");
    else if (server->bind_to_port ("127.0.0.1", options.port))
        boundPort = options.port;

    if (boundPort <= 0)
    {
        error = "cannot listen on 127.0.0.1:" + std::to_string (options.port);
        // Dropping the server lets a later start try again, since start refuses to run while
        // server is set.
        server.reset();
        return false;
    }

    // port is stored before the thread starts, so getOrigin is already right for the first
    // request.
    port = boundPort;
    // The socket was bound above, so bind failures were already reported; the thread only runs the
    // accept loop.
    serverThread = std::thread ([this] { server->listen_after_bind(); });

    // httplib offers no readiness callback and ignores stop() until its accept loop has
    // begun, so wait for that here (the socket already accepts connections meanwhile).
    while (!server->is_running() && serverThread.joinable())
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    return true;
}

// Sets stopping first and wakes every waitFor, so delayed and throttled handlers return at once;
// then it ends httplib's loop, joins the thread and drops the server.
void DevService::stop()
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        stopping = true;
    }

    stopCondition.notify_all();

    if (server != nullptr)
        server->stop();

    if (serverThread.joinable())
        serverThread.join();

    server.reset();
}

int DevService::getPort() const
{
    return port;
}

std::string DevService::getOrigin() const
{
    // Always the loopback address with the bound port; port is read atomically because request
    // threads call this too.
    return "http://127.0.0.1:" + std::to_string (port.load());
}

std::string DevService::getBaseUrl() const
{
    return getOrigin() + fixtures.basePath;
}

// Precondition: the fixtures hold at least one account, since front is used without a check.
const Account& DevService::getDemoAccount() const
{
    return fixtures.accounts.front();
}

//==============================================================================
void DevService::setFailures (const FailureSwitches& newFailures)
{
    // Replaces every switch at once; handle takes a copy per request, so a change affects requests
    // that begin after it.
    const std::lock_guard<std::mutex> guard (lock);
    failures = newFailures;
}

FailureSwitches DevService::getFailures() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return failures;
}

void DevService::clearFailures()
{
    // Default-constructed switches are the state with no failures.
    setFailures ({});
}

std::vector<RequestRecord> DevService::getRequestLog() const
{
    return requestLog.getRecords();
}

void DevService::clearRequestLog()
{
    requestLog.clear();
}

// Lets a test sign in directly: gives a fresh cookie for a known account, or an empty string for
// an unknown address.
std::string DevService::openSession (const std::string& email)
{
    if (fixtures.findAccount (email) == nullptr)
        return {};

    return newSession (email);
}

void DevService::closeAllSessions()
{
    // After this, private downloads and catalogue requests see an expired session; browser tokens
    // are kept.
    const std::lock_guard<std::mutex> guard (lock);
    sessions.clear();
}

bool DevService::isSubscribed (const std::string& email) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = subscriptions.find (toLowerAscii (email));
    // An address that was never seen counts as not subscribed.
    return found != subscriptions.end() && found->second;
}

void DevService::setDisplayMessage (const std::string& message)
{
    const std::lock_guard<std::mutex> guard (lock);
    displayMessage = message;
}

void DevService::setEulaInfo (const AgreementInfo& info)
{
    const std::lock_guard<std::mutex> guard (lock);
    eulaInfo = info;
}

void DevService::setNdaInfo (const AgreementInfo& info)
{
    const std::lock_guard<std::mutex> guard (lock);
    ndaInfo = info;
}

//==============================================================================
std::string DevService::makeSecret()
{
    // random_device supplies each word and four bytes of each are used, so eight words give 64 hex
    // digits.
    std::random_device device;
    std::string secret;
    static const char* digits = "0123456789abcdef";

    for (int i = 0; i < 8; ++i)
    {
        auto word = device();

        // Lowest byte first: the word 0x12345678 yields "78563412".
        for (int j = 0; j < 4; ++j, word >>= 8)
        {
            secret.push_back (digits[(word >> 4) & 15]);
            secret.push_back (digits[word & 15]);
        }
    }

    return secret;
}

std::string DevService::newSession (const std::string& email)
{
    auto cookie = makeSecret();
    const std::lock_guard<std::mutex> guard (lock);
    // Sessions map a cookie to the lower-cased address, so a sign-in in any letter case matches
    // later checks.
    sessions[cookie] = toLowerAscii (email);
    return cookie;
}

// Both cookie and address must match: a valid cookie sent with another address gives nullptr, as
// does an address not found in the fixtures.
const Account* DevService::accountForSession (const std::string& email, const std::string& cookie) const
{
    {
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = sessions.find (cookie);

        if (found == sessions.end() || found->second != toLowerAscii (email))
            return nullptr;
    }

    // Reads the fixtures without the lock; in this code only start changes them.
    return fixtures.findAccount (email);
}

// Sleeps for the given time but wakes early when stop sets stopping; wait_for with a predicate
// returns the predicate's value, so true here means the full time passed and false means the
// service is stopping.
bool DevService::waitFor (int milliseconds)
{
    std::unique_lock<std::mutex> guard (lock);
    return !stopCondition.wait_for (guard, std::chrono::milliseconds (milliseconds), [this] { return stopping; });
}

//==============================================================================
void DevService::handle (const httplib::Request& request, httplib::Response& response)
{
    // The record takes the method, path, range headers and decoded query and form before anything
    // else, so the log shows a request even when it is later refused.
    RequestRecord record;
    record.method = request.method;
    record.path = request.path;
    record.range = request.get_header_value ("Range");
    record.ifRange = request.get_header_value ("If-Range");

    // A NUL byte in the decoded path, or a query or form that fails to decode, marks the request
    // malformed; decode runs first in each expression, so the record is still filled after an
    // earlier failure.
    bool wellFormed = record.path.find ('\0') == std::string::npos;
    const auto queryStart = request.target.find ('?');

    if (queryStart != std::string::npos)
        wellFormed = FormEncoding::decode (request.target.substr (queryStart + 1), record.query) && wellFormed;

    const auto contentType = toLowerAscii (request.get_header_value ("Content-Type"));

    // Only url-encoded bodies are decoded as form fields; matching by prefix lets parameters such
    // as charset follow the type.
    if (!request.body.empty() && startsWith (contentType, "application/x-www-form-urlencoded"))
        wellFormed = FormEncoding::decode (request.body, record.form) && wellFormed;

    const bool isControl = startsWith (record.path, "/_control/");
    // Taking one copy of the switches per request keeps a change made midway from mixing old and
    // new settings within one reply.
    const auto active = getFailures();

    // Ranges are answered here, with If-Range and the switches; httplib's own handling, which
    // would cut every reply to a ranged request, stays out of it. The request is httplib's own
    // object, made for this handler alone.
    const_cast<httplib::Request&> (request).ranges.clear();
    // Switches never touch control paths, and an empty filter matches every path; otherwise the
    // filter is a plain substring, so "/files/" matches "/files/public/a.zip".
    const bool failuresApply =
        !isControl && (active.pathFilter.empty() || record.path.find (active.pathFilter) != std::string::npos);

    ServiceReply reply;

    // Control requests stay out of the log, so a test reading it sees only client traffic.
    if (!isControl)
        requestLog.add (record);

    if (!wellFormed)
    {
        reply = badRequest ("malformed path, query or form encoding");
    }
    else if (isControl)
    {
        reply = handleControl (record);
    }
    else
    {
        // Order of switches: the delay comes first and the others still apply once it ends, then
        // the forced status, then each page; a delay cut short by stop is answered with 503.
        if (failuresApply && active.delayMs > 0 && !waitFor (active.delayMs))
            reply = text (503, "Shutting down\n");
        else if (failuresApply && active.forcedStatus != 0)
            reply =
                text (active.forcedStatus, "Simulated failure (HTTP " + std::to_string (active.forcedStatus) + ")\n");
        else if (failuresApply && active.page == FailureSwitches::Page::forbidden)
            reply = typed (403, htmlType, forbiddenPage);
        else if (failuresApply && active.page == FailureSwitches::Page::captcha)
            reply = typed (200, htmlType, captchaPage);
        else if (failuresApply && active.page == FailureSwitches::Page::garbage)
            reply = text (200, garbageBody);
        else
            reply = route (record);
    }

    // A zero status from route means no path claimed the request.
    if (reply.status == 0)
        reply = notFound();

    // Only replies that carry an etag and status 200 take part in ranges, so failure pages and
    // site pages are always sent whole.
    if (reply.status == 200 && !reply.etag.empty())
        applyRange (request, reply, response, failuresApply && active.ignoreRange);

    response.status = reply.status;

    if (!reply.location.empty())
        response.set_header ("Location", reply.location);

    // A cut counts from the file's start: a ranged reply that starts past it is cut at once.
    auto cut = active.cutAfterBytes;

    // cut_once_after wins over cut_after for exactly one request: takeCutOnce clears it in the
    // live switches, while the copy in active still holds the value to use.
    if (failuresApply && active.cutOnceAfterBytes >= 0 && takeCutOnce())
        cut = active.cutOnceAfterBytes;

    // Example: cut_after 1000 with a range starting at 600 leaves 400 bytes of body; a range
    // starting at 1500 leaves 0.
    if (cut >= 0)
        cut = std::max (0LL, cut - reply.rangeStart);

    // A cut no shorter than the body changes nothing, and -1 means no cut.
    const bool cutShort = failuresApply && cut >= 0 && static_cast<unsigned long long> (cut) < reply.body.size();
    const auto rate = failuresApply ? active.throttleBytesPerSecond : 0;

    if (cutShort || rate > 0)
    {
        // Announce the whole length, send only the first bytes (at the rate asked for), then
        // drop the connection.
        auto body = std::make_shared<std::string> (std::move (reply.body));
        // limit is the number of body bytes actually sent; returning false from the provider once
        // it is reached ends the response early.
        const auto limit = cutShort ? static_cast<size_t> (cut) : body->size();
        // started ties the throttle schedule to the moment the reply was set up, not to the first
        // request for a piece.
        const auto started = std::chrono::steady_clock::now();

        response.set_content_provider (
            body->size(), reply.contentType,
            [this, body, limit, rate, started] (size_t offset, size_t length, httplib::DataSink& sink)
            {
                if (offset >= limit)
                    return false;

                // httplib asks for up to length bytes at offset; the piece never runs past limit.
                auto piece = std::min (length, limit - offset);

                if (rate > 0)
                {
                    // A tenth of a second's worth at a time, each sent when its last byte is due:
                    // the whole body then takes its length over the rate, however short it is.
                    piece = std::min (piece, static_cast<size_t> (std::max (1LL, rate / 10)));
                    // Example: rate 1000 gives pieces of 100 bytes, and the piece ending at byte
                    // 300 is due 300 ms after started; a rate below 10 still sends 1 byte at a
                    // time.
                    const auto due =
                        started + std::chrono::milliseconds (static_cast<long long> (offset + piece) * 1000 / rate);
                    const auto wait =
                        std::chrono::duration_cast<std::chrono::milliseconds> (due - std::chrono::steady_clock::now());

                    // A wait cut short by stop ends the body instead of sending the rest.
                    if (wait.count() > 0 && !waitFor (static_cast<int> (wait.count())))
                        return false;
                }

                // body is held by a shared pointer captured in the provider, so it outlives
                // handle; the result of sink.write decides whether httplib keeps asking.
                return sink.write (body->data() + offset, piece);
            });
    }
    else
    {
        response.set_content (reply.body, reply.contentType);
    }
}

// Service endpoints under the base path are tried first; a zero reply falls through, so with a
// base path of "/" the file and site paths below can still be reached.
ServiceReply DevService::route (const RequestRecord& record)
{
    const auto& path = record.path;
    // HEAD is treated as GET everywhere below.
    const bool isGet = record.method == "GET" || record.method == "HEAD";

    if (startsWith (path, fixtures.basePath))
    {
        auto reply = routeService (record, path.substr (fixtures.basePath.size()));

        if (reply.status != 0)
            return reply;
    }

    // Builds an agreement document whose URL has gone through Fixtures::substituteServer with this
    // service's origin; nda/info.xml in routeService builds the same shape inline.
    auto agreementXml = [this] (const char* root, const AgreementInfo& info)
    {
        return xml (std::string ("<") + root + ">\n  <version>" + std::to_string (info.version) +
                    "</version>\n  <url>" + escapeXml (Fixtures::substituteServer (info.url, getOrigin())) +
                    "</url>\n</" + root + ">");
    };

    if (path == "/eula/info.xml")
    {
        if (!isGet)
            return wrongMethod();

        // setEulaInfo may change eulaInfo from another thread, so it is read under the lock.
        const std::lock_guard<std::mutex> guard (lock);
        return agreementXml ("eula", eulaInfo);
    }

    if (path == "/write_log.php")
        return isGet ? text (200, "OK") : wrongMethod();

    // Past this point only GET and HEAD are served; other methods get 405 under /files/ and 404
    // elsewhere.
    if (!isGet)
        return startsWith (path, "/files/") ? wrongMethod() : notFound();

    // substr(14) drops "/files/public/"; what remains must be one plain file name, so serveFile
    // refuses nested paths.
    if (startsWith (path, "/files/public/"))
        return serveFile (options.packagesFolder, path.substr (14));

    // A private file needs email and cookie in the query, and the two must match one session.
    if (startsWith (path, "/files/private/"))
    {
        const auto* email = FormEncoding::find (record.query, "email");
        const auto* cookie = FormEncoding::find (record.query, "cookie");

        // The real service answers a missing or stale session with its login page.
        if (email == nullptr || cookie == nullptr || accountForSession (*email, *cookie) == nullptr)
            return typed (200, htmlType,
                          htmlPage ("Please log in", "Your session has expired. Please log in to download this file."));

        return serveFile (options.packagesFolder, path.substr (15));
    }

    // Images come from the images folder inside the data folder.
    if (startsWith (path, "/files/images/"))
        return serveFile (fixtures.dataFolder + "/images", path.substr (14));

    // Any other path is looked up as a static page of the site folder.
    return serveSitePage (path);
}

// name is the path after the base path; a zero-status reply means no endpoint matched, so route
// can try its other paths.
ServiceReply DevService::routeService (const RequestRecord& record, const std::string& name)
{
    const bool isGet = record.method == "GET" || record.method == "HEAD";
    const bool isPost = record.method == "POST";

    // Finds the named fields; a missing one makes the request malformed.
    auto require = [] (const FieldList& fields, std::initializer_list<const char*> names,
                       std::vector<std::string>& values, std::string& missing)
    {
        for (const auto* fieldName : names)
        {
            const auto* value = FormEncoding::find (fields, fieldName);

            if (value == nullptr)
            {
                missing = std::string ("missing field \"") + fieldName + "\"";
                return false;
            }

            values.push_back (*value);
        }

        return true;
    };

    // require appends to values in the order the fields are named, so values[0] holds the first
    // required field.
    std::vector<std::string> values;
    std::string missing;

    if (name == "get-session-cookie.php")
    {
        if (!isPost)
            return wrongMethod();

        if (!require (record.form, { "email", "password", "mac" }, values, missing))
            return badRequest (missing);

        // The account is found by the given address, and the session is then stored under the
        // account's own address.
        const auto* account = fixtures.findAccount (values[0]);

        // A wrong password and an unknown account give the same error element.
        if (account == nullptr || account->password != values[1])
            return xml ("<error code=\"credentials\">credentials</error>");

        return xml ("<success cookie=\"" + escapeXml (newSession (account->email)) + "\"/>");
    }

    if (name == "create-browser-login-token.php")
    {
        if (!isPost)
            return wrongMethod();

        if (!require (record.form, { "mac", "app_name", "return_url" }, values, missing))
            return badRequest (missing);

        // Each token is a new 64-digit secret; its state records when it was made and where the
        // browser goes after sign-in.
        const auto token = makeSecret();

        {
            const std::lock_guard<std::mutex> guard (lock);
            BrowserToken& state = browserTokens[token];
            state.created = std::chrono::steady_clock::now();
            // A return_url outside the application's scheme is replaced by the default, so the
            // Location sent after sign-in always uses that scheme.
            state.returnUrl = startsWith (values[2], appScheme) ? values[2] : defaultReturnUrl;
        }

        // The sign-in URL points at the login endpoint of this same service, under the base path.
        return xml ("<token token=\"" + token + "\" url=\"" + escapeXml (getBaseUrl() + "login?token=" + token) +
                    "\"/>");
    }

    if (name == "check-browser-login-token.php")
    {
        if (!isGet)
            return wrongMethod();

        if (!require (record.query, { "token" }, values, missing))
            return badRequest (missing);

        // A completed token is answered before its age is checked, so a sign-in finished in time
        // can still be collected after the lifetime ends.
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = browserTokens.find (values[0]);

        if (found == browserTokens.end())
            return xml ("<expired/>");

        if (!found->second.completedCookie.empty())
        {
            // A completed token is handed out once.
            const auto reply = xml ("<complete cookie=\"" + escapeXml (found->second.completedCookie) + "\" email=\"" +
                                    escapeXml (found->second.completedEmail) + "\"/>");
            browserTokens.erase (found);
            return reply;
        }

        if (std::chrono::steady_clock::now() - found->second.created > browserTokenLifetime)
        {
            // Once erased, the token is unknown, so later checks also answer expired.
            browserTokens.erase (found);
            return xml ("<expired/>");
        }

        return xml ("<pending/>");
    }

    if (name == "login")
    {
        if (!isGet)
            return wrongMethod();

        if (!require (record.query, { "token" }, values, missing))
            return badRequest (missing);

        // Browser sign-in always signs in as the account named by browserLoginEmail in the
        // fixtures.
        const auto* account = fixtures.findAccount (fixtures.browserLoginEmail);

        if (account == nullptr)
            return text (500, "No account for browser sign-in\n");

        // The cookie is made before locking and is stored only if the token turns out to be
        // usable.
        const auto cookie = makeSecret();
        const std::lock_guard<std::mutex> guard (lock);
        const auto found = browserTokens.find (values[0]);

        // An unknown, already completed or too old token gets the expired page, so each token
        // completes at most once.
        if (found == browserTokens.end() || !found->second.completedCookie.empty() ||
            std::chrono::steady_clock::now() - found->second.created > browserTokenLifetime)
            return typed (
                404, htmlType,
                htmlPage ("Link expired", "This sign-in link has expired. Please try again from the application."));

        // The session is stored and the token marked complete in one locked step, so the next
        // check of the token can hand out this cookie.
        sessions[cookie] = toLowerAscii (account->email);
        found->second.completedEmail = account->email;
        found->second.completedCookie = cookie;

        // Status 302 with Location taken from the token's return URL; the HTML body covers clients
        // that do not follow it.
        auto reply = typed (302, htmlType,
                            htmlPage ("Signed in", "You are signed in as " + account->email +
                                                       ". You can return to Tarvex Software Manager."));
        reply.location = found->second.returnUrl;
        return reply;
    }

    if (name == "required-version.php")
    {
        if (!isGet)
            return wrongMethod();

        if (!require (record.query, { "this_version" }, values, missing))
            return badRequest (missing);

        // This switch is read directly, so the path filter does not limit it; when set, the
        // minimum is one above applicationApiVersion, so a client at that version is told it is
        // too old.
        const bool refuse = getFailures().refuseVersion;
        const int minimum = refuse ? applicationApiVersion + 1 : fixtures.minimumApiVersion;
        const auto url = Fixtures::substituteServer (fixtures.versionUrl, getOrigin());

        std::string body =
            "<version_check>\n  <min_downloader_version message=\"" + escapeXml (fixtures.versionMessage) + "\"";

        // The url attribute is left out when the substituted version URL is empty.
        if (!url.empty())
            body += " url=\"" + escapeXml (url) + "\"";

        body += ">" + std::to_string (minimum) + "</min_downloader_version>\n";

        {
            const std::lock_guard<std::mutex> guard (lock);

            // The display_message element appears only while a message is set.
            if (!displayMessage.empty())
                body += "  <display_message>" + escapeXml (displayMessage) + "</display_message>\n";
        }

        return xml (body + "</version_check>");
    }

    if (name == "get-products.php")
    {
        if (!isGet)
            return wrongMethod();

        if (!require (record.query, { "email", "cookie", "this_version" }, values, missing))
            return badRequest (missing);

        // values holds email, cookie and this_version, in that order.
        const auto* account = accountForSession (values[0], values[1]);

        if (account == nullptr)
            return text (401, "Session expired\n");

        // Size and SHA-256 placeholders in the catalogue are filled in from the packages folder
        // before it is sent.
        return typed (200, xmlType, substituteChecksums (fixtures.renderCatalogue (*account, getOrigin())));
    }

    if (name == "get-beta-products.php")
    {
        if (!isGet)
            return wrongMethod();

        if (!require (record.query, { "email", "cookie" }, values, missing))
            return badRequest (missing);

        const auto* account = accountForSession (values[0], values[1]);

        // This endpoint answers an expired session in JSON, where get-products.php answers in
        // plain text.
        if (account == nullptr)
            return typed (401, jsonType, "{\"error\": \"session expired\"}\n");

        return typed (200, jsonType, substituteChecksums (fixtures.renderBetaProducts (*account, getOrigin())));
    }

    if (name == "mailing-list.php")
    {
        if (!isPost)
            return wrongMethod();

        if (!require (record.form, { "email", "action" }, values, missing))
            return badRequest (missing);

        const auto& action = values[1];

        if (action != "status" && action != "subscribe" && action != "unsubscribe")
            return badRequest ("unknown action");

        // An empty address is answered with status 200 and an error text, after the action has
        // been checked.
        if (values[0].empty())
            return text (200, "ERROR: no e-mail address");

        const std::lock_guard<std::mutex> guard (lock);
        // operator[] adds an unknown address as unsubscribed, so a status query for a new address
        // answers NO and leaves an entry behind.
        auto& subscribed = subscriptions[toLowerAscii (values[0])];

        if (action == "status")
            return text (200, subscribed ? "YES" : "NO");

        // subscribe sets the flag and unsubscribe clears it.
        subscribed = action == "subscribe";
        return text (200, "OK");
    }

    if (name == "nda/info.xml")
    {
        if (!isGet)
            return wrongMethod();

        const std::lock_guard<std::mutex> guard (lock);
        return xml ("<nda>\n  <version>" + std::to_string (ndaInfo.version) + "</version>\n  <url>" +
                    escapeXml (Fixtures::substituteServer (ndaInfo.url, getOrigin())) + "</url>\n</nda>");
    }

    // No endpoint matched.
    return {};
}

// Reads the named file whole from folder: a bad name gives 400 and a missing or unreadable file
// 404. The etag set here marks the reply as a file, so handle applies ranges to it.
ServiceReply DevService::serveFile (const std::string& folder, const std::string& name)
{
    if (!isPlainFileName (name))
        return badRequest ("bad file name");

    const auto path = folder + "/" + name;
    Reply reply;

    if (!isRegularFile (path) || !readWholeFile (path, reply.body))
        return notFound();

    reply.status = 200;
    reply.contentType = contentTypeFor (name);
    reply.etag = entityTag (path);
    return reply;
}

void DevService::applyRange (const httplib::Request& request, ServiceReply& reply, httplib::Response& response,
                             bool ignoreRange)
{
    // ETag is sent even when ranges are ignored, so the client can still send If-Range later.
    response.set_header ("ETag", reply.etag);

    // With ignore_range, Accept-Ranges is not announced and no Range is honoured, so the client
    // gets the whole file with 200.
    if (ignoreRange)
        return;

    response.set_header ("Accept-Ranges", "bytes");
    const auto range = request.get_header_value ("Range");

    // If-Range: the range only while the file is still the one the client has the start of.
    if (range.empty() || (request.has_header ("If-Range") && request.get_header_value ("If-Range") != reply.etag))
        return;

    // One range, "bytes=FIRST-" or "bytes=FIRST-LAST"; anything else is answered with the whole file.
    static const std::string prefix = "bytes=";

    if (range.compare (0, prefix.size(), prefix) != 0 || range.find (',') != std::string::npos)
        return;

    const auto spec = range.substr (prefix.size());
    const auto dash = spec.find ('-');
    long long first = 0, last = -1;

    // first must be a plain integer from 0 to 2^50; a suffix range such as "bytes=-500" has an
    // empty first part and gets the whole file.
    if (dash == std::string::npos || !parseInteger (spec.substr (0, dash), 0, 1LL << 50, first))
        return;

    // An empty last means up to the end; a last below first fails the minimum check in
    // parseInteger and gets the whole file.
    if (dash + 1 < spec.size() && !parseInteger (spec.substr (dash + 1), first, 1LL << 50, last))
        return;

    const auto size = static_cast<long long> (reply.body.size());

    // A start at or past the end cannot be satisfied: 416 with an empty body and the full size in
    // Content-Range.
    if (first >= size)
    {
        reply.status = 416;
        reply.body.clear();
        response.set_header ("Content-Range", "bytes */" + std::to_string (size));
        return;
    }

    // A last past the end is clamped: for a 1000-byte file, "bytes=900-2000" gives bytes 900 to
    // 999, 100 bytes, with Content-Range "bytes 900-999/1000".
    if (last < 0 || last >= size)
        last = size - 1;

    // rangeStart lets handle count a cut from the file's start.
    reply.body = reply.body.substr (static_cast<size_t> (first), static_cast<size_t> (last - first + 1));
    reply.status = 206;
    reply.rangeStart = first;
    response.set_header ("Content-Range",
                         "bytes " + std::to_string (first) + "-" + std::to_string (last) + "/" + std::to_string (size));
}

// Takes cut_once_after from the live switches and reports whether it was set; under the lock only
// one request can take it.
bool DevService::takeCutOnce()
{
    const std::lock_guard<std::mutex> guard (lock);

    if (failures.cutOnceAfterBytes < 0)
        return false;

    failures.cutOnceAfterBytes = -1;
    return true;
}

std::string DevService::entityTag (const std::string& path)
{
    // The file's size and modification time: a file replaced behind the same address gets another.
    struct stat info
    {
    };

    if (::stat (path.c_str(), &info) != 0)
        return {};

    // Quoted as an HTTP entity tag: 1234 bytes changed at 50 s and 700 ns give "1234-50.700". An
    // empty tag from a failed stat leaves the reply without ranges.
    return "\"" + std::to_string (info.st_size) + "-" + std::to_string (info.st_mtim.tv_sec) + "." +
           std::to_string (info.st_mtim.tv_nsec) + "\"";
}

std::string DevService::substituteChecksums (std::string text) const
{
    // "{{SHA256:NAME}}" and "{{SIZE:NAME}}" name a file of the packages folder; a missing file
    // gives an empty text.
    for (const std::string kind : { "SHA256", "SIZE" })
    {
        // Example: "{{SIZE:app.zip}}" becomes the byte count of app.zip in the packages folder,
        // and "{{SHA256:app.zip}}" becomes its hex digest.
        const auto opening = "{{" + kind + ":";
        size_t at = 0;

        while ((at = text.find (opening, at)) != std::string::npos)
        {
            const auto end = text.find ("}}", at);

            // An opening without a closing "}}" stops the scan for this kind and stays in the
            // text.
            if (end == std::string::npos)
                break;

            const auto name = text.substr (at + opening.size(), end - at - opening.size());
            const auto path = options.packagesFolder + "/" + name;
            std::string value;

            // A name that is not a plain file name also gives empty text, so only files directly
            // in the packages folder are measured.
            if (isPlainFileName (name) && isRegularFile (path))
                value = kind == "SIZE" ? std::to_string (fileSize (path)) : sha256OfFile (path);

            text.replace (at, end + 2 - at, value);
            // Scanning resumes after the inserted value, so a value is never itself scanned for
            // placeholders.
            at += value.size();
        }
    }

    return text;
}

// Serves files from the site folder, with index.html for a directory; missing pages and components
// starting with a dot give an HTML 404 page, and ".." gives 400.
ServiceReply DevService::serveSitePage (const std::string& path)
{
    if (path.empty() || path.front() != '/')
        return badRequest ("bad path");

    // Every component must stay inside the site folder.
    std::istringstream components (path);
    std::string component;

    // getline splits on '/', so the leading slash gives an empty first component, which passes
    // both checks.
    while (std::getline (components, component, '/'))
    {
        if (component == "..")
            return badRequest ("bad path");

        if (!component.empty() && component.front() == '.')
            return typed (404, htmlType, htmlPage ("Not found", "There is no page at this address."));
    }

    auto file = fixtures.dataFolder + "/site" + path;

    // "/" maps to site/index.html and "/docs" to site/docs/index.html.
    if (isDirectory (file))
        file += (file.back() == '/' ? "" : "/") + std::string ("index.html");

    Reply reply;

    if (!isRegularFile (file) || !readWholeFile (file, reply.body))
        return typed (404, htmlType, htmlPage ("Not found", "There is no page at this address."));

    reply.status = 200;
    // The content type comes from the resolved file, so a directory request is served as HTML
    // through its index.html.
    reply.contentType = contentTypeFor (file);
    return reply;
}

// Control endpoints read settings from the query and the form together, query fields first.
ServiceReply DevService::handleControl (const RequestRecord& record)
{
    const auto& path = record.path;
    FieldList fields = record.query;
    fields.insert (fields.end(), record.form.begin(), record.form.end());

    // The log endpoints report and clear what handle recorded for requests that were not control
    // requests.
    if (path == "/_control/log")
        return typed (200, jsonType, requestLog.toJson() + "\n");

    if (path == "/_control/log/clear")
    {
        requestLog.clear();
        return text (200, "OK\n");
    }

    if (path == "/_control/failures/clear")
    {
        clearFailures();
        return typed (200, jsonType, failuresToJson (getFailures()));
    }

    // Reset clears the switches and the log but leaves sessions, tokens and subscriptions as they
    // are.
    if (path == "/_control/reset")
    {
        clearFailures();
        requestLog.clear();
        return text (200, "OK\n");
    }

    if (path == "/_control/failures")
    {
        // With no fields, this endpoint reads the switches instead of setting them.
        if (fields.empty())
            return typed (200, jsonType, failuresToJson (getFailures()));

        // The given switches replace all others.
        FailureSwitches next;

        // A later duplicate of a field overrides an earlier one, and cut_after and cut_once_after
        // accept -1 for off; a value out of range, such as status=700, or an unknown field rejects
        // the whole request and leaves the current switches unchanged.
        for (const auto& [fieldName, value] : fields)
        {
            long long number = 0;

            if (fieldName == "path")
                next.pathFilter = value;
            else if (fieldName == "status" && parseInteger (value, 100, 599, number))
                next.forcedStatus = static_cast<int> (number);
            else if (fieldName == "delay_ms" && parseInteger (value, 0, 600000, number))
                next.delayMs = static_cast<int> (number);
            else if (fieldName == "cut_after" && parseInteger (value, -1, 1LL << 40, number))
                next.cutAfterBytes = number;
            else if (fieldName == "cut_once_after" && parseInteger (value, -1, 1LL << 40, number))
                next.cutOnceAfterBytes = number;
            else if (fieldName == "throttle" && parseInteger (value, 0, 1LL << 40, number))
                next.throttleBytesPerSecond = number;
            else if (fieldName == "ignore_range" && (value == "0" || value == "1"))
                next.ignoreRange = value == "1";
            else if (fieldName == "refuse_version" && (value == "0" || value == "1"))
                next.refuseVersion = value == "1";
            else if (fieldName == "page" && value == "none")
                next.page = FailureSwitches::Page::none;
            else if (fieldName == "page" && value == "forbidden")
                next.page = FailureSwitches::Page::forbidden;
            else if (fieldName == "page" && value == "captcha")
                next.page = FailureSwitches::Page::captcha;
            else if (fieldName == "page" && value == "garbage")
                next.page = FailureSwitches::Page::garbage;
            else
                return badRequest ("bad switch \"" + fieldName + "\"");
        }

        // Installing the switches also clears any pending cut-once value unless cut_once_after was
        // given again.
        setFailures (next);
        return typed (200, jsonType, failuresToJson (next));
    }

    // Unknown control paths get a plain 404.
    return notFound();
}

} // namespace devservice
