/*
 * Converts application/x-www-form-urlencoded text to and from ordered name-value lists. decode
 * splits on '&', splits each piece at its first '=', and decodes both halves with unescape. escape
 * does the reverse for one value, and find returns the first match. Results are built in locals
 * and moved out only on success, so a failure leaves out untouched.
 */
#include "FormEncoding.h"

namespace devservice
{

namespace
{
    // Returns -1 for any character that is not a hex digit, which the caller treats as a broken
    // escape.
    int hexValue (char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }
} // namespace

bool FormEncoding::unescape (const std::string& text, bool plusIsBlank, std::string& out)
{
    std::string result;
    result.reserve (text.size());

    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];

        if (c == '%')
        {
            // A '%' needs two more characters: "%41" decodes to 'A' (4 * 16 + 1 = 65), while a
            // trailing "%4" fails.
            if (i + 2 >= text.size())
                return false;

            const int high = hexValue (text[i + 1]);
            const int low = hexValue (text[i + 2]);

            if (high < 0 || low < 0)
                return false;

            result.push_back (static_cast<char> (high * 16 + low));
            i += 2;
        }
        else if (c == '+' && plusIsBlank)
        {
            result.push_back (' ');
        }
        else
        {
            result.push_back (c);
        }
    }

    // Rejects NUL bytes, including one written as "%00".
    if (result.find ('\0') != std::string::npos)
        return false;

    out = std::move (result);
    return true;
}

bool FormEncoding::decode (const std::string& text, FieldList& out)
{
    FieldList fields;
    size_t start = 0;

    // Uses <= so the piece after the last '&' is processed. Empty pieces, as in "a=1&&b=2" or a
    // trailing '&', are skipped, and duplicate names are all kept in order.
    while (start <= text.size())
    {
        auto end = text.find ('&', start);

        if (end == std::string::npos)
            end = text.size();

        const auto piece = text.substr (start, end - start);

        if (!piece.empty())
        {
            const auto equals = piece.find ('=');
            std::string name, value;

            // With no '=', substr(0, npos) takes the whole piece as the name, so "flag" decodes to
            // ("flag", "").
            if (!unescape (piece.substr (0, equals), true, name))
                return false;

            if (equals != std::string::npos && !unescape (piece.substr (equals + 1), true, value))
                return false;

            fields.emplace_back (std::move (name), std::move (value));
        }

        start = end + 1;
    }

    out = std::move (fields);
    return true;
}

std::string FormEncoding::escape (const std::string& text)
{
    static const char* digits = "0123456789ABCDEF";
    std::string result;

    for (const auto c : text)
    {
        const auto u = static_cast<unsigned char> (c);

        // Only unreserved characters pass through; everything else, a blank included, becomes %XX
        // with upper-case digits, so " " becomes "%20".
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
            u == '.' || u == '~')
        {
            result.push_back (c);
        }
        else
        {
            result.push_back ('%');
            result.push_back (digits[u >> 4]);
            result.push_back (digits[u & 15]);
        }
    }

    return result;
}

const std::string* FormEncoding::find (const FieldList& fields, const std::string& name)
{
    for (const auto& field : fields)
        if (field.first == name)
            return &field.second;

    return nullptr;
}

} // namespace devservice
