/*
 * Checks that SecretScrubber::scrub replaces a known secret with "[removed]" in whichever escaped
 * form it appears, blanks the values of fields, headers and attributes named like secrets, and
 * leaves other text word for word. Each row of the forms table runs as one case of a parameterised
 * test against the same known cookie, comparing the whole output so that any change to the
 * surrounding text fails too. A separate test covers short secrets, unclosed quotes, empty values
 * and empty text.
 */
#include "TestUtils.h"
#include "support/SecretScrubber.h"

using downloader::SecretScrubber;

namespace
{
// One row holds a case name, the input and the full expected output.
struct Form
{
    // Becomes the test's name, so it must be unique and hold only letters, digits or underscores.
    const char* name;
    const char* text;
    const char* expected; ///< the whole scrubbed text
};

/** The session cookie the application knows, with characters that every escaping changes. */
const juce::String cookie = "s3ss/ion+va\"lue&<x>";

// Rows fall into three groups: the known cookie escaped several ways, values found by their field
// name, and near misses that must stay. In PercentEncodedQueryInAQuery the value ends at the
// encoded ampersand "%26", so "abc%252B1" goes and "%26n%3D1" stays.
const Form forms[] = {
    // The known secret, in every form it is written in.
    { "Plain", "cookie file holds s3ss/ion+va\"lue&<x> now", "cookie file holds [removed] now" },
    { "PercentEncoded", "GET /a?c=s3ss%2Fion%2Bva%22lue%26%3Cx%3E&n=1", "GET /a?c=[removed]&n=1" },
    { "PercentEncodedLowerCase", "GET /a?c=s3ss%2fion%2bva%22lue%26%3cx%3e&n=1", "GET /a?c=[removed]&n=1" },
    { "JsonEscaped", R"({"c":"s3ss\/ion+va\"lue&<x>"})", R"({"c":"[removed]"})" },
    { "JsonEscapedPlainSlash", R"({"c":"s3ss/ion+va\"lue&<x>"})", R"({"c":"[removed]"})" },
    { "XmlEscaped", "<S c=\"s3ss/ion+va&quot;lue&amp;&lt;x&gt;\"/>", "<S c=\"[removed]\"/>" },

    // Values of anything named like a secret.
    { "QueryParameter", "h/f.pkg?cookie=abc123&n=1", "h/f.pkg?cookie=[removed]&n=1" },
    { "PercentEncodedQueryInAQuery", "next=https%3A%2F%2Fh%2Ff%3Fcookie%3Dabc%252B1%26n%3D1",
      "next=https%3A%2F%2Fh%2Ff%3Fcookie%3D[removed]%26n%3D1" },
    { "FormFieldPass", "form user=me&pass=hunter2&x=1", "form user=me&pass=[removed]&x=1" },
    { "FormFieldPwd", "pwd=hunter2", "pwd=[removed]" },
    { "ApiKey", "api_key=k-123 apiKey: k-456", "api_key=[removed] apiKey: [removed]" },
    { "JsonPasswordWithSpaces", R"({"password": "correct horse \"battery\" staple", "n": 1})",
      R"({"password": "[removed]", "n": 1})" },
    { "JsonTokenSingleQuoted", "{'auth_code': 'c0 de'}", "{'auth_code': '[removed]'}" },
    { "AttributeWithSpaces", "<U password=\"two words\" id=\"7\"/>", "<U password=\"[removed]\" id=\"7\"/>" },
    { "AttributeXmlEscapedQuotes", "<U token=&quot;a b&quot;/>", "<U token=&quot;[removed]&quot;/>" },
    { "AuthorizationBearer", "Authorization: Bearer eyJhbGciOi.J9-x_y", "Authorization: Bearer [removed]" },
    { "AuthorizationBasic", "authorization = Basic dXNlcjpwYXNz==", "authorization = Basic [removed]" },
    { "BearerWithoutAName", "sent header Bearer abc/def+ghi= to h", "sent header Bearer [removed] to h" },
    { "CookieHeaderWhole", "Cookie: sid=abc; theme=dark\nnext", "Cookie: [removed]\nnext" },
    { "SetCookieHeaderWhole", "Set-Cookie: keld=abc; Path=/; HttpOnly", "Set-Cookie: [removed]" },
    { "PropertiesFileValue", "<VALUE name=\"sessionCookie\" val=\"abc def\"/><VALUE name=\"vst2\" val=\"/opt\"/>",
      "<VALUE name=\"sessionCookie\" val=\"[removed]\"/><VALUE name=\"vst2\" val=\"/opt\"/>" },

    // What is not a secret stays.
    { "WordsThatContainPass", "compass=north bypassed: yes passive=1", "compass=north bypassed: yes passive=1" },
    { "SessionInProse", "Session file holds nothing", "Session file holds nothing" },
    { "Untouched", "Helper status: tool=exists, plist=exists", "Helper status: tool=exists, plist=exists" },
};
} // namespace

class SecretScrubberTest : public ::testing::TestWithParam<Form>
{
};

TEST_P (SecretScrubberTest, RemovesTheSecretAndKeepsTheRest)
{
    // The second argument lists the known secrets; every row passes the same cookie, so the
    // name-based rows also run with it present.
    EXPECT_EQ (SecretScrubber::scrub (GetParam().text, { cookie }), juce::String (GetParam().expected));
}

// Names each instance after its row, e.g.
// "Forms/SecretScrubberTest.RemovesTheSecretAndKeepsTheRest/Plain".
INSTANTIATE_TEST_SUITE_P (Forms, SecretScrubberTest, ::testing::ValuesIn (forms),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (SecretScrubber, ShortSecretsAndUnclosedQuotesDoNotSwallowTheText)
{
    // A secret of under four characters would match ordinary words; an unclosed quote ends at the line.
    EXPECT_EQ (SecretScrubber::scrub ("abc is here", { "abc" }), "abc is here");
    // The value that starts at the quote runs only to the newline, so "next line" survives.
    EXPECT_EQ (SecretScrubber::scrub ("password=\"open\nnext line", {}), "password=\"[removed]\nnext line");
    // A secret-like name with no value leaves the text as it was.
    EXPECT_EQ (SecretScrubber::scrub ("token=", {}), "token=");
    // Empty input gives an empty result even when there is a secret to look for.
    EXPECT_EQ (SecretScrubber::scrub ({}, { cookie }), "");
}
