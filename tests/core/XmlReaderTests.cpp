#include "TestUtils.h"
#include "core/XmlReader.h"

using downloader::XmlReader;

TEST (XmlReader, RefusesWhatJuceCannotReadSafely)
{
    struct Case
    {
        const char* text;
        const char* reason;
    };

    // The first two loop for ever in JUCE's reader; the entity recurses until the stack is gone;
    // the malformed references and the markup in a reference take it past the end of a buffer.
    for (auto c :
         { Case { "<?xm-\"?><rz d_=\"c\"><?x\"?>\"\0+", "processing instruction inside the document" },
           Case { "<error code=\"x\">text<?pi?>more</error>", "processing instruction inside the document" },
           Case { "<!DOCTYPE a [<!ENTITY x \"&x;\">]><a>&x;</a>", "entity declarations are not accepted" },
           Case { "<!doctype a [<!entity x \"y\">]><a>&x;</a>", "entity declarations are not accepted" },
           Case { "<?xml version=\"1.0\"", "unterminated processing instruction" },
           Case { "<e r=\"c\">cr=&#2.0\" enco>cials\":cr=&#x", "malformed character reference" },
           Case { "<a>&#x4", "malformed character reference" }, Case { "<a b=\"&#", "malformed character reference" },
           Case { "<eula><url>/ter&#09\xc3\xbe;</url></eula>", "malformed character reference" },
           Case { "<a>&#x110000;</a>", "malformed character reference" },
           Case { "<a>&#xD800;</a>", "malformed character reference" },
           Case { "<a>&#0;</a>", "malformed character reference" },
           Case { "<a>&#X;</a>", "malformed character reference" },
           Case { "<a>&<.e>b-\"c;</a>", "markup inside an entity reference" } })
    {
        juce::String error;
        EXPECT_EQ (XmlReader::parse (c.text, &error), nullptr) << c.text;
        EXPECT_EQ (error, c.reason) << c.text;
    }
}

TEST (XmlReader, ReadsTheDocumentsWeGet)
{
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
    EXPECT_EQ (item->getChildByName ("mac")->getChildByName ("item")->getChildElementAllSubText ("name", {}), "A & B");

    juce::String error;
    EXPECT_EQ (XmlReader::parse ("no xml here", &error), nullptr);
    EXPECT_FALSE (error.isEmpty());
}

TEST (XmlReader, TextFromDownloadedBytes)
{
    // Exactly sized copies, so that a read past the end is seen by the address sanitizer.
    const auto textOf = [] (std::vector<unsigned char> bytes)
    { return XmlReader::textFrom (bytes.data(), bytes.size()); };

    EXPECT_EQ (textOf ({ 0xef, 0xbb, 0xbf }), "");
    EXPECT_EQ (textOf ({ 0xef, 0xbb, 0xbf, 'a' }), "a");
    EXPECT_EQ (textOf ({ 0xff, 0xfe, 'h', 0, 'i', 0 }), "hi");
    EXPECT_EQ (textOf ({ 'o', 'k' }), "ok");
    EXPECT_EQ (textOf ({}), "");
}
