#pragma once

#include <string>
#include <utility>
#include <vector>

namespace devservice
{

/** One name and value of a query string or form body, decoded. */
using Field = std::pair<std::string, std::string>;

/** Ordered list of fields, as they appeared on the wire. */
using FieldList = std::vector<Field>;

/**
    Reads and writes application/x-www-form-urlencoded text (query strings and
    POST bodies) without losing the order of the fields, which the request log
    must keep.
*/
class FormEncoding
{
public:
    /** Decodes "a=1&b=2" into its fields, in order. "+" reads as a blank.
        Returns false (and leaves out untouched) when a percent escape is broken
        or a decoded text contains a NUL byte.
    */
    static bool decode (const std::string& text, FieldList& out);

    /** Decodes one percent-escaped text; false when an escape is broken. */
    static bool unescape (const std::string& text, bool plusIsBlank, std::string& out);

    /** Percent-escapes a text for use as a query value. */
    static std::string escape (const std::string& text);

    /** The first value stored under name, or nullptr when there is none. */
    static const std::string* find (const FieldList& fields, const std::string& name);
};

} // namespace devservice
