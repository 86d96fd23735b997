#pragma once

#include <string>

namespace devservice
{

/**
    Failure modes the simulator can be told to show, at run time, through
    DevService::setFailures or the control endpoint "/_control/failures".
    They apply to every request whose path contains `pathFilter` (all requests
    when it is empty), except the control endpoint itself; a delay comes first, then
    a forced status, then a replacement page. `refuseVersion` concerns the version
    check alone and ignores the filter.
*/
struct FailureSwitches
{
    /** What replaces the normal reply. */
    enum class Page
    {
        none,      /**< the normal reply */
        forbidden, /**< HTTP 403 with an HTML error page starting with "<html" */
        captcha,   /**< HTTP 200 with an HTML page asking to solve a captcha */
        garbage    /**< HTTP 200 with a body that is neither XML nor JSON */
    };

    std::string pathFilter; /**< only paths containing this text; empty = all */
    int forcedStatus = 0;   /**< answer with this HTTP status and a short text; 0 = off */
    Page page = Page::none;
    int delayMs = 0; /**< wait this long before answering */

    /** Close the connection after this many bytes of the file (counted from its start, so a
        ranged reply that starts past the point is cut at once) or of another reply; -1 = off.
    */
    long long cutAfterBytes = -1;

    /** The same, for the next reply it applies to only; it then turns itself off. -1 = off. */
    long long cutOnceAfterBytes = -1;

    /** Send bodies at about this many bytes a second; 0 = as fast as possible. */
    long long throttleBytesPerSecond = 0;

    /** Answer ranged requests with the whole file (status 200) and offer no ranges. */
    bool ignoreRange = false;

    bool refuseVersion = false; /**< required-version.php asks for an API version above the application's */

    bool anyActive() const
    {
        return forcedStatus != 0 || page != Page::none || delayMs > 0 || cutAfterBytes >= 0 || cutOnceAfterBytes >= 0 ||
               throttleBytesPerSecond > 0 || ignoreRange || refuseVersion;
    }
};

} // namespace devservice
