/*
 * Checks downloader::XmlReader, whose parse() returns the root element or nullptr, with an error
 * text when asked for one. The checks cover inputs that must be refused, entities that must never
 * be expanded, and trees that must match juce::parseXML on ordinary documents. Every kind of reply
 * the downloader receives must also read, and textFrom must turn raw downloaded bytes into a
 * string.
 */
#include "TestUtils.h"
#include "core/XmlReader.h"

using downloader::XmlReader;

TEST (XmlReader, WhatIsNotAWellFormedDocumentOfOursGivesNone)
{
    // The first two looped for ever in JUCE's reader, the others read past a buffer or ran out
    // of stack there; a web page is no reply however well formed.
    for (auto* text : { "<?xm-\"?><rz d_=\"c\"><?x\"?>\"\0+",
                        "<?xml version=\"1.0\"",
                        "<e r=\"c\">cr=&#2.0\" enco>cials\":cr=&#x",
                        "<a>&#x4",
                        "<a b=\"&#",
                        "<a>&<.e>b-\"c;</a>",
                        "<a>&#x110000;</a>",
                        "<a>&#0;</a>",
                        "<a>&#X;</a>",
                        "<a>&#xD800;</a>",
                        "<a>&#xb3A00B0d;</a>",
                        "<a>&#99999999;</a>",
                        "<a><b></a>",
                        "<!doctype a [<!entity x \"y\">]><a>&x;</a>",
                        "",
                        "no xml here",
                        "<!-- only a comment -->",
                        "<html><body>Checking your browser</body></html>",
                        "<HTML/>",
                        "<?xml version=\"1.0\"?><!DOCTYPE html><html lang=\"en\"><p>captcha</p></html>" })
    {
        juce::String error;
        // Each refused input must also fill in the error text, so callers can report why.
        EXPECT_EQ (XmlReader::parse (text, &error), nullptr) << text;
        EXPECT_FALSE (error.isEmpty()) << text;
    }

    // Nesting deeper than any document of ours is refused, and reading it uses no stack per level.
    const auto nested = [] (int depth)
    { return juce::String::repeatedString ("<a>", depth) + "x" + juce::String::repeatedString ("</a>", depth); };
    // A depth of 100000 must be refused, and the limit is exact: maximumDepth levels read and one
    // more do not.
    EXPECT_EQ (XmlReader::parse (nested (100000)), nullptr);
    EXPECT_EQ (XmlReader::parse (nested (XmlReader::maximumDepth + 1)), nullptr);
    EXPECT_NE (XmlReader::parse (nested (XmlReader::maximumDepth)), nullptr);
}

TEST (XmlReader, DeclaredEntitiesAndBadReferencesAreNeverExpanded)
{
    struct Case
    {
        const char* text;
        const char* subText;
    };

    // A self-referencing declared entity stays as the literal "&x;"; "&amp;amp;" is decoded once
    // to "&amp;", and a lone "&" is kept as it is.
    for (auto c : { Case { "<!DOCTYPE a [<!ENTITY x \"&x;\">]><a>&x;</a>", "&x;" },
                    Case { "<a b=\"&#65;&unknown;\">&amp;amp; &</a>", "&amp; &" } })
    {
        const auto element = XmlReader::parse (c.text);
        ASSERT_NE (element, nullptr) << c.text;
        EXPECT_EQ (element->getAllSubText(), c.subText) << c.text;
    }

    // In an attribute, numeric and predefined references are decoded while an unknown one is kept
    // verbatim: "&#65;&unknown;&lt;" gives "A&unknown;<".
    EXPECT_EQ (XmlReader::parse ("<a b=\"&#65;&unknown;&lt;\"/>")->getStringAttribute ("b"), "A&unknown;<");
}

TEST (XmlReader, TheTreeIsTheOneJuceWouldMake)
{
    // The document mixes CRLF line ends, a repeated attribute, a comment, CDATA, character
    // references and a whitespace-only element.
    const auto text = "<?xml version=\"1.0\"?>\r\n<Catalogue a=\"1\" a=\"2\" B=\"x\">\r\n"
                      "  <item>  one\r\ntwo <!-- note -->three</item>\n"
                      "  <item><![CDATA[<b>bold</b>]]> &amp; &#233;&#xE9;</item>\n"
                      "  <empty>   </empty>\n"
                      "</Catalogue>";
    const auto ours = XmlReader::parse (text);
    const auto juces = juce::parseXML (text);
    ASSERT_NE (ours, nullptr);
    ASSERT_NE (juces, nullptr);

    EXPECT_EQ (ours->getTagName(), "Catalogue");
    // When an attribute repeats, its first value is kept.
    EXPECT_EQ (ours->getStringAttribute ("a"), "1");
    EXPECT_EQ (ours->getStringAttribute ("b"), ""); // attribute names are exact
    EXPECT_EQ (ours->getNumChildElements(), juces->getNumChildElements());

    for (int i = 0; i < juces->getNumChildElements(); ++i)
    {
        EXPECT_EQ (ours->getChildElement (i)->getTagName(), juces->getChildElement (i)->getTagName());
        EXPECT_EQ (ours->getChildElement (i)->getAllSubText(), juces->getChildElement (i)->getAllSubText()) << i;
    }

    // CRLF becomes LF, the comment vanishes without leaving a space, and the leading spaces of the
    // text stay.
    EXPECT_EQ (ours->getChildElement (0)->getAllSubText(), "  one\ntwo three");
    // CDATA content is kept literally, and the decimal and hexadecimal references both decode to
    // the same accented letter.
    EXPECT_EQ (ours->getChildElement (1)->getAllSubText(), juce::String::fromUTF8 ("<b>bold</b> & \xc3\xa9\xc3\xa9"));
    EXPECT_EQ (ours->getChildElement (2)->getNumChildElements(), 0); // white space alone is no text
}

TEST (XmlReader, ReadsTheDocumentsWeGet)
{
    // Leading white space before the declaration, a stylesheet instruction and a DOCTYPE with
    // public and system ids must all be accepted.
    for (auto* text : { "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<success cookie=\"abc\"/>",
                        " <?xml version=\"1.0\"?> <?xml-stylesheet href=\"s.css\"?>\n<eula><version>3</version></eula>",
                        "<?xml version=\"1.0\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist><dict/></plist>",
                        "<catalogue><mac><item><name>A &amp; B &#233; &#xE9;</name></item></mac></catalogue>" })
    {
        juce::String error;
        const auto element = XmlReader::parse (text, &error);
        ASSERT_NE (element, nullptr) << text;
        EXPECT_TRUE (error.isEmpty()) << text;
    }

    const auto item = XmlReader::parse ("<catalogue><mac><item><name>A &amp; B</name></item></mac></catalogue>");
    // Entity references inside nested elements are decoded in the text that the name lookup
    // returns.
    EXPECT_EQ (item->getChildByName ("mac")->getChildByName ("item")->getChildElementAllSubText ("name", {}), "A & B");

    juce::String error;
    // A successful parse leaves the error text empty, and a refused one fills it in.
    EXPECT_EQ (XmlReader::parse ("no xml here", &error), nullptr);
    EXPECT_FALSE (error.isEmpty());
}

TEST (XmlReader, TextFromDownloadedBytes)
{
    // Exactly sized copies, so that a read past the end is seen by the address sanitizer.
    const auto textOf = [] (std::vector<unsigned char> bytes)
    { return XmlReader::textFrom (bytes.data(), bytes.size()); };

    // A leading byte sequence is dropped from the text, whether or not anything follows it.
    EXPECT_EQ (textOf ({ 0xef, 0xbb, 0xbf }), "");
    EXPECT_EQ (textOf ({ 0xef, 0xbb, 0xbf, 'a' }), "a");
    // A two-byte prefix switches the reading to two bytes per character, so the six bytes read as
    // "hi".
    EXPECT_EQ (textOf ({ 0xff, 0xfe, 'h', 0, 'i', 0 }), "hi");
    EXPECT_EQ (textOf ({ 'o', 'k' }), "ok");
    // No bytes at all give an empty string.
    EXPECT_EQ (textOf ({}), "");
}
