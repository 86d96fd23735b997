#pragma once

#include <string>
#include <vector>

namespace tarvextest
{

/** Runs a program and collects what it did. */
struct ProcessResult
{
    int exitStatus = -1; ///< exit status; 128 + signal if killed
    std::string out, err;
    long maxResidentKilobytes = 0; ///< peak memory of the child
};

/** Runs argv[0] (an absolute path) with the arguments and the test's environment. */
ProcessResult runProcess (const std::vector<std::string>& argv);

} // namespace tarvextest
