#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace fuzzsupport
{
/** A new folder in memory (/dev/shm/NAME-XXXXXX) for the fuzzer's files, removed when the process
    exits normally. Aborts when none can be made.
*/
inline std::string makeScratchFolder (const std::string& name)
{
    static std::vector<std::string> folders;

    std::string pattern = "/dev/shm/" + name + "-XXXXXX";

    if (::mkdtemp (pattern.data()) == nullptr)
        std::abort();

    if (folders.empty())
        std::atexit (
            []
            {
                for (const auto& folder : folders)
                {
                    std::error_code ignored;
                    std::filesystem::remove_all (folder, ignored);
                }
            });

    folders.push_back (pattern);
    return pattern;
}
} // namespace fuzzsupport
