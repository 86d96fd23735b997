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
    int delayMs = 0;              /**< wait this long before answering */
    long long cutAfterBytes = -1; /**< close the connection after this many body bytes; -1 = off */
    bool refuseVersion = false;   /**< required-version.php asks for an API version above the application's */

    bool anyActive() const
    {
        return forcedStatus != 0 || page != Page::none || delayMs > 0 || cutAfterBytes >= 0 || refuseVersion;
    }
};

} // namespace devservice
