/*
 * Keeps the requests the simulator served behind one mutex. add appends a record, getRecords
 * copies the list, and clear empties it. toJson serialises a snapshot taken through getRecords, so
 * the lock is already released before any JSON is built.
 */
#include "RequestLog.h"

#include <nlohmann/json.hpp>

namespace devservice
{

void RequestLog::add (RequestRecord record)
{
    const std::lock_guard<std::mutex> guard (lock);
    records.push_back (std::move (record));
}

std::vector<RequestRecord> RequestLog::getRecords() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return records;
}

void RequestLog::clear()
{
    const std::lock_guard<std::mutex> guard (lock);
    records.clear();
}

std::string RequestLog::toJson() const
{
    auto fieldsToJson = [] (const FieldList& fields)
    {
        auto array = nlohmann::ordered_json::array();

        // Each pair becomes a two-element array, so repeated names and their order survive:
        // a=1&a=2 gives [["a","1"],["a","2"]].
        for (const auto& field : fields)
            array.push_back ({ field.first, field.second });

        return array;
    };

    // One record a line, so that the log stays readable with curl.
    std::string text = "[";
    bool first = true;

    // Looping over a copy holds the lock only while copying; records added during the dump are
    // left out of it.
    for (const auto& record : getRecords())
    {
        nlohmann::ordered_json entry;
        entry["method"] = record.method;
        entry["path"] = record.path;
        entry["query"] = fieldsToJson (record.query);
        entry["form"] = fieldsToJson (record.form);

        // Replace undecodable bytes rather than throwing: a client may send anything.
        text +=
            (first ? "\n  " : ",\n  ") + entry.dump (-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        first = false;
    }

    // With no records the result is "[" followed by a newline and "]".
    return text + "\n]";
}

} // namespace devservice
