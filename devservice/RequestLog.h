#pragma once

#include "RequestRecord.h"

#include <mutex>

namespace devservice
{

/**
    Every request the simulator served, in arrival order, so that tests can check
    exactly what the application sent. Safe to use from any thread; guarded by
    `lock`.
*/
class RequestLog
{
public:
    RequestLog() = default;

    /** Appends one record. */
    void add (RequestRecord record);

    /** A copy of every record so far. */
    std::vector<RequestRecord> getRecords() const;

    /** Forgets every record. */
    void clear();

    /** The records as a JSON array of objects with "method", "path", and
        "query" and "form" as arrays of [name, value] pairs.
    */
    std::string toJson() const;

private:
    mutable std::mutex lock;
    std::vector<RequestRecord> records;

    RequestLog (const RequestLog&) = delete;
    RequestLog& operator= (const RequestLog&) = delete;
};

} // namespace devservice
