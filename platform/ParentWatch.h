#pragma once

namespace platform
{
/** Ties a helper process of the application (the web view's) to the process that started it. */
struct ParentWatch
{
    /** Makes this process end when its parent ends, as it would otherwise go on alone, busy,
        after the application was killed. Ends it at once when the parent is already gone.
    */
    static void endWithParent();
};
} // namespace platform
