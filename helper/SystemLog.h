#pragma once

#include <string>

namespace tarvexhelper
{

/** The system log (syslog), under the helper's name. Callable from any thread. */
class SystemLog
{
public:
    static void open();
    static void write (const std::string& line);
};

} // namespace tarvexhelper
