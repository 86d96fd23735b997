/*
 * Sends each line to syslog at notice level, in the daemon facility, under the helper's name and
 * pid.
 */
#include "SystemLog.h"

#include <syslog.h>

namespace tarvexhelper
{

void SystemLog::open()
{
    ::openlog ("com.tarvex.tarvexhelper", LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void SystemLog::write (const std::string& line)
{
    ::syslog (LOG_NOTICE, "%s", line.c_str());
}

} // namespace tarvexhelper
