#include "platform/ParentWatch.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace platform
{
void ParentWatch::endWithParent()
{
    const auto parent = getppid();

    (void) prctl (PR_SET_PDEATHSIG, SIGTERM);

    // The parent may have ended before the request was made.
    if (getppid() != parent)
        _exit (1);
}
} // namespace platform
