#pragma once

#include <string>
#include <vector>

namespace tarvexhelper
{

/** Runs a tool by absolute path with an argv array and an empty environment, never through
    a shell, and collects its output until the pipe closes, so that a long output cannot stall it.
*/
class ChildProcess
{
public:
    struct Outcome
    {
        bool started = false;
        int exitStatus = -1; ///< the exit status; 128 + signal number if it was killed
        std::string output;  ///< standard output (with standard error when merged)
        std::string error;   ///< why it could not be started
    };

    /** Runs arguments[0] with the arguments. Standard input is /dev/null; standard error
        joins the output when mergeStandardError is set, else it goes to the helper's own.
    */
    static Outcome run (const std::vector<std::string>& arguments, bool mergeStandardError);
};

} // namespace tarvexhelper
