/*
 * Replaces secrets in text with SecretScrubber::removed in three passes, run in a fixed order by
 * scrub. The first pass replaces each known secret, in its URL, JSON and XML escaped spellings,
 * longest spelling first. NamedValueScanner then walks the text once and replaces the values that
 * follow names that look secret, in query strings, headers, JSON keys and XML name/value
 * attributes. scrubBearer finally replaces Bearer credentials wherever they stand, even without
 * such a name.
 */
#include "support/SecretScrubber.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace downloader
{
namespace
{
    /** Names holding one of these, in any case and anywhere in the name, are a secret's. */
    constexpr std::string_view containedNames[] = { "cookie",  "token",   "password",   "passwd",     "passphrase",
                                                    "secret",  "session", "auth",       "credential", "apikey",
                                                    "api_key", "api-key", "privatekey", "private_key" };

    /** Short names that are a secret's only as a whole word of the name (not "compass"). */
    constexpr std::string_view wordNames[] = { "pass", "pwd" };

    // HTTP authorization schemes. After such a name the scheme word stays and only what follows it
    // is replaced.
    constexpr std::string_view schemes[] = { "bearer", "basic", "digest", "negotiate" };

    // Dots and dashes count, so names such as api.key or x-auth-token are read as one name.
    bool isNameChar (char c)
    {
        return std::isalnum ((unsigned char) c) != 0 || c == '_' || c == '-' || c == '.';
    }

    std::string lowerCase (std::string_view text)
    {
        std::string lower (text);
        // Works per byte, cast through unsigned char so that bytes above 127 are valid arguments
        // to tolower.
        std::transform (lower.begin(), lower.end(), lower.begin(),
                        [] (char c) { return (char) std::tolower ((unsigned char) c); });
        return lower;
    }

    // Only `text` is lowered, so `prefix` must be given in lower case. A prefix running past the
    // end of text never matches.
    bool startsWithNoCase (std::string_view text, std::size_t at, std::string_view prefix)
    {
        if (text.size() < at + prefix.size())
            return false;

        for (std::size_t i = 0; i < prefix.size(); ++i)
            if (std::tolower ((unsigned char) text[at + i]) != prefix[i])
                return false;

        return true;
    }

    bool isSecretName (std::string_view name)
    {
        const auto lower = lowerCase (name);

        // A substring match, so X-Auth-Token and sessionid are both secret names.
        for (auto contained : containedNames)
            if (lower.find (contained) != std::string::npos)
                return true;

        // A whole word of the name: pass, db_pass, pass-word, but not compass or passive.
        for (auto word : wordNames)
            for (auto at = lower.find (word); at != std::string::npos; at = lower.find (word, at + 1))
            {
                // Example: db_pass has pass at 3, with '_' before it and the end after, so it
                // matches. compass has 'm' before pass and does not. '_' and '-' break words
                // because only letters and digits join them.
                const auto end = at + word.size();

                if ((at == 0 || !std::isalnum ((unsigned char) lower[at - 1])) &&
                    (end == lower.size() || !std::isalnum ((unsigned char) lower[end])))
                    return true;
            }

        return false;
    }

    /** Scans text once, copying it to `out` with the values of secret names replaced. */
    class NamedValueScanner
    {
    public:
        explicit NamedValueScanner (std::string_view t) : text (t) {}

        std::string run()
        {
            std::size_t copied = 0;

            // i walks the text, and `copied` marks how far the text has been copied to out.
            // Untouched stretches are therefore appended in one piece, when a value is replaced or
            // at the end.
            for (std::size_t i = 0; i < text.size();)
            {
                // Only the start of a name is tried, so the tail of a name is never read as a
                // shorter name.
                if (!isNameChar (text[i]) || (i > 0 && isNameChar (text[i - 1])))
                {
                    ++i;
                    continue;
                }

                auto end = i;

                while (end < text.size() && isNameChar (text[end]))
                    ++end;

                const auto name = text.substr (i, end - i);
                std::size_t valueStart = 0, valueEnd = 0;

                // Example: in a=1&token=xyz&b=2 the name token ends at 9 and its value runs from
                // 10 to 13. out gets a=1&token= plus the marker, and scanning resumes at &b=2.
                if (findValue (name, end, valueStart, valueEnd))
                {
                    out.append (text.substr (copied, valueStart - copied));
                    out.append (SecretScrubber::removed);
                    copied = valueEnd;
                    i = valueEnd;
                    continue;
                }

                i = end;
            }

            out.append (text.substr (copied));
            // out is moved out, so each scanner is run once.
            return std::move (out);
        }

    private:
        /** The separator after a name: a closing quote of a JSON key or an escaped one, blanks,
            then "=", ":" or their percent-encoded forms, then blanks. npos when there is none.
        */
        std::size_t afterSeparator (std::size_t at, bool& colon) const
        {
            // A closing quote of the name comes first, as in "token": "x", &quot;token&quot;= or
            // the escaped \"token\": of JSON inside a string.
            if (at < text.size() && (text[at] == '"' || text[at] == '\''))
                ++at;
            else if (startsWithNoCase (text, at, "&quot;"))
                at += 6;
            else if (startsWithNoCase (text, at, "\\\""))
                at += 2;

            at = skipBlanks (at);

            if (at < text.size() && (text[at] == '=' || text[at] == ':'))
            {
                colon = text[at] == ':';
                return skipBlanks (at + 1);
            }

            // URL-encoded separators, e.g. token%3Dabc. colon records a ':' either way, which
            // Cookie headers rely on.
            if (startsWithNoCase (text, at, "%3d") || startsWithNoCase (text, at, "%3a"))
            {
                colon = text[at + 2] == 'a' || text[at + 2] == 'A';
                return skipBlanks (at + 3);
            }

            return std::string_view::npos;
        }

        std::size_t skipBlanks (std::size_t at) const
        {
            // Only spaces and tabs are skipped, so a value never starts on the next line.
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
                ++at;

            return at;
        }

        /** The extent of the value at `at`: a quoted one whole, else up to a delimiter. */
        void valueAt (std::size_t at, std::size_t& start, std::size_t& end, bool toLineEnd) const
        {
            // A quoted value runs to its matching quote, stepping over backslash escapes. If the
            // quote never closes, it runs to the line end.
            if (at < text.size() && (text[at] == '"' || text[at] == '\''))
            {
                const char quote = text[at];
                start = end = at + 1;

                while (end < text.size() && text[end] != quote && text[end] != '\n')
                    end += (text[end] == '\\' && end + 1 < text.size()) ? 2 : 1;

                end = std::min (end, text.size());
                return;
            }

            // An escaped quote opens a value that ends at the same escape, the line end or the
            // text end.
            for (auto escaped : { std::string_view ("&quot;"), std::string_view ("&apos;"), std::string_view ("\\\"") })
                if (startsWithNoCase (text, at, escaped))
                {
                    start = at + escaped.size();
                    const auto close = text.find (escaped, start);
                    const auto line = text.find ('\n', start);
                    end = std::min ({ close, line, text.size() });
                    return;
                }

            start = end = at;

            // An unquoted value stops at a line break, and unless toLineEnd is set, also at a
            // delimiter; %26 is an encoded &.
            while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            {
                const char c = text[end];

                if (!toLineEnd && (c == '&' || c == '"' || c == '\'' || c == ' ' || c == '\t' || c == '<' || c == '>' ||
                                   c == ';' || c == ',' || startsWithNoCase (text, end, "%26")))
                    break;

                ++end;
            }
        }

        /** True when the name is a secret's and has a value after it; gives the value's extent. */
        bool findValue (std::string_view name, std::size_t nameEnd, std::size_t& start, std::size_t& end) const
        {
            bool colon = false;
            // With no separator after the name there is no value to replace.
            auto at = afterSeparator (nameEnd, colon);

            if (at == std::string_view::npos)
                return false;

            const auto lower = lowerCase (name);

            // A properties file's <VALUE name="sessionCookie" val="..."/>: the name's value decides.
            if (lower == "name")
            {
                // The quoted value of name, e.g. sessionCookie, decides whether the neighbouring
                // value or val attribute is secret. nameValueEnd + 1 steps over its closing quote.
                std::size_t nameStart = 0, nameValueEnd = 0;
                valueAt (at, nameStart, nameValueEnd, false);

                if (!isSecretName (text.substr (nameStart, nameValueEnd - nameStart)))
                    return false;

                auto next = skipBlanks (std::min (nameValueEnd + 1, text.size()));

                // A following name character rules out longer names such as valueType. Example:
                // name="sessionCookie" val="abc" replaces only abc.
                for (auto valueName : { std::string_view ("value"), std::string_view ("val") })
                    if (startsWithNoCase (text, next, valueName) && !isNameChar (text[next + valueName.size()]))
                    {
                        at = afterSeparator (next + valueName.size(), colon);

                        if (at == std::string_view::npos)
                            return false;

                        valueAt (at, start, end, false);
                        return end > start;
                    }

                return false;
            }

            if (!isSecretName (name))
                return false;

            // A quoted value is replaced whole; schemes are looked for only in bare values.
            const bool quoted = at < text.size() && (text[at] == '"' || text[at] == '\'');

            // "Authorization: Bearer abc": the scheme stays, its credentials go.
            if (!quoted)
                for (auto scheme : schemes)
                    if (startsWithNoCase (text, at, scheme) && at + scheme.size() < text.size() &&
                        text[at + scheme.size()] == ' ')
                    {
                        // Example: Authorization: Bearer abc keeps Bearer and replaces abc. The
                        // scheme must be followed by a space.
                        at = skipBlanks (at + scheme.size());
                        break;
                    }

            // Cookie: a=1; b=2 is replaced to the line end, because its own ; and spaces would
            // otherwise stop the value after a=1. A cookie=... query parameter uses the usual
            // delimiters.
            const bool wholeHeader = colon && !quoted && (lower == "cookie" || lower == "set-cookie");
            valueAt (at, start, end, wholeHeader);

            // An empty value, e.g. token= at the end, gets no marker.
            if (quoted || wholeHeader)
                return end > start;

            // Bearer credentials: token68 characters.
            return end > start;
        }

        std::string_view text;
        std::string out;
    };

    /** Bearer credentials wherever they stand, named or not. */
    std::string scrubBearer (const std::string& text)
    {
        std::string out;
        std::size_t copied = 0;

        // Each B or b is a candidate. One preceded by a name character, as in xbearer, is part of
        // a longer word and is skipped.
        for (auto at = text.find_first_of ("Bb"); at != std::string::npos; at = text.find_first_of ("Bb", at + 1))
        {
            if (!startsWithNoCase (text, at, "bearer ") || (at > 0 && isNameChar (text[at - 1])))
                continue;

            auto start = at + 7;

            // Extra spaces after the word are kept. The credential is the run of token68
            // characters plus %.
            while (start < text.size() && text[start] == ' ')
                ++start;

            auto end = start;

            while (end < text.size() && (std::isalnum ((unsigned char) text[end]) ||
                                         std::string_view ("-._~+/=%").find (text[end]) != std::string_view::npos))
                ++end;

            // An empty credential, or one that already equals the marker, is left as it is.
            if (end == start || text.compare (start, end - start, SecretScrubber::removed) == 0)
                continue;

            // Appending up to start keeps the Bearer word and its spaces.
            out.append (text, copied, start - copied);
            out.append (SecretScrubber::removed);
            copied = end;
            // The loop's increment makes the next search resume at end.
            at = end - 1;
        }

        out.append (text, copied, std::string::npos);
        return out;
    }

    juce::String jsonEscaped (const juce::String& text)
    {
        juce::String escaped;

        for (auto c : text)
        {
            if (c == '"' || c == '\\')
                escaped << '\\' << c;
            else if (c == '/')
                escaped << "\\/";
            else if (c < 0x20)
                escaped << "\\u" << juce::String::toHexString ((int) c).paddedLeft ('0', 4);
            else
                escaped << c;
        }

        return escaped;
    }

    juce::String xmlEscaped (const juce::String& text)
    {
        // & is replaced first so the ampersands of later entities are not escaped again: a&< gives
        // a&amp;&lt;.
        return text.replace ("&", "&amp;")
            .replace ("<", "&lt;")
            .replace (">", "&gt;")
            .replace ("\"", "&quot;")
            .replace ("'", "&apos;");
    }

    /** "%2b" for "%2B": servers and libraries write either. */
    juce::String lowerCaseHex (const juce::String& encoded)
    {
        juce::String result;

        for (int i = 0; i < encoded.length(); ++i)
        {
            result << encoded[i];

            // Only the two characters after % are lowered, and the rest keeps its case. A % with
            // fewer than two characters after it is copied as it stands.
            if (encoded[i] == '%' && i + 2 < encoded.length())
            {
                result << juce::String::charToString (encoded[i + 1]).toLowerCase()
                       << juce::String::charToString (encoded[i + 2]).toLowerCase();
                i += 2;
            }
        }

        return result;
    }
} // namespace

juce::StringArray SecretScrubber::formsOf (const juce::String& secret)
{
    juce::StringArray forms;

    // Both URL escapings, parameter style and plain, each also with lower-case hex.
    for (const auto& encoded : { juce::URL::addEscapeChars (secret, true), juce::URL::addEscapeChars (secret, false) })
    {
        forms.addIfNotAlreadyThere (encoded);
        forms.addIfNotAlreadyThere (lowerCaseHex (encoded));
    }

    // addIfNotAlreadyThere drops duplicates, so a secret made only of letters and digits ends up
    // with a single form.
    forms.addIfNotAlreadyThere (jsonEscaped (secret));
    forms.addIfNotAlreadyThere (jsonEscaped (secret).replace ("\\/", "/"));
    forms.addIfNotAlreadyThere (xmlEscaped (secret));
    forms.addIfNotAlreadyThere (xmlEscaped (secret).replace ("&apos;", "'"));
    forms.addIfNotAlreadyThere (secret);

    // Longest first, so that a form containing another is removed whole.
    std::sort (forms.begin(), forms.end(), [] (const auto& a, const auto& b) { return a.length() > b.length(); });
    return forms;
}

juce::String SecretScrubber::scrub (const juce::String& text, const juce::StringArray& secrets)
{
    auto result = text;

    // Secrets shorter than 4 characters after trimming, such as abc, are skipped, since replacing
    // them would blank ordinary text as well.
    for (auto& secret : secrets)
        if (secret.trim().length() >= 4)
            for (auto& form : formsOf (secret.trim()))
                result = result.replace (form, removed);

    // Known secrets are replaced first, so named values and bearer tokens are scanned in text that
    // already carries the markers.
    const auto named = NamedValueScanner (result.toStdString()).run();
    const auto scrubbed = scrubBearer (named);
    // The text goes through UTF-8 both ways, so non-ASCII characters survive the byte-level
    // passes.
    return juce::String::fromUTF8 (scrubbed.c_str(), (int) scrubbed.size());
}
} // namespace downloader
