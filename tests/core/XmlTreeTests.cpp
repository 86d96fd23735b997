/*
 * Checks XmlTree's reader in three ways: against texts it must refuse or accept, against JUCE's
 * own XML reader on the same document, and against inputs large enough to expose recursion or
 * repeated rescans. Each case reads text with read() and then inspects the result through the
 * static helpers, starting from root().
 */
#include "TestUtils.h"
#include "core/XmlReader.h"
#include "core/XmlTree.h"

using downloader::XmlTree;

TEST (XmlTree, WhatIsNoDocumentIsRefusedWithItsReason)
{
    // Each text must fail with a message and leave no root. The texts are not well-formed, or
    // carry a numeric reference outside the allowed code points (zero, a surrogate, past the last
    // code point), or have a reference that runs into plain text before its ';', or are HTML, even
    // an empty element, or hold only a comment.
    for (auto* text : { "", "no xml here", "<a><b></a>", "<a>&#0;</a>", "<a b=\"&#xD800;\"/>", "<a>&#x110000;</a>",
                        "<a>x &#12 y;</a>", "<html><body>Checking your browser</body></html>", "<HTML/>",
                        "<!-- only a comment -->" })
    {
        XmlTree tree;
        juce::String error;
        EXPECT_FALSE (tree.read (juce::String (text), &error)) << text;
        EXPECT_TRUE (error.isNotEmpty()) << text;
        EXPECT_FALSE (tree.root()) << text;
    }

    // What only looks like a bad reference in the bytes is none: a comment, a CDATA section, a
    // reference cut by markup, an "&" without ";".
    for (auto* text :
         { "<a><!-- &#0; --></a>", "<a><![CDATA[&#0;]]></a>", "<a>&#1<b/>;</a>", "<a>&#0 no end</a>", "<a>&#65;</a>" })
    {
        XmlTree tree;
        EXPECT_TRUE (tree.read (juce::String (text))) << text;
    }
}

TEST (XmlTree, ReadsAsJucesTreeReads)
{
    // The text places each of these where the two readers could disagree: a duplicated attribute,
    // mixed-case names, CRLF endings, a comment inside text, CDATA, entity and numeric references,
    // and an unknown entity.
    const juce::String text = "<?xml version=\"1.0\"?>\r\n<Catalogue a=\"1\" a=\"2\" B=\"x&amp;y\">\r\n"
                              "  <item>  one\r\ntwo <!-- note -->three</item>\n"
                              "  <item><![CDATA[<b>bold</b>]]> &amp; &#233;&#xE9;<i>in</i>&unknown;</item>\n"
                              "  <ITEM>   </ITEM><other/>\n"
                              "</Catalogue>";
    XmlTree tree;
    ASSERT_TRUE (tree.read (text));
    const auto juces = downloader::XmlReader::parse (text);
    ASSERT_NE (juces, nullptr);

    const auto root = tree.root();
    // isNamed matches "catalogue" against "Catalogue", so tag names compare without case, while
    // attribute lookups below are exact.
    EXPECT_TRUE (XmlTree::isNamed (root, "catalogue"));
    EXPECT_EQ (XmlTree::attribute (root, "a"), "1"); // the first of two
    EXPECT_EQ (XmlTree::attribute (root, "b"), "");  // attribute names are exact
    EXPECT_EQ (XmlTree::attribute (root, "B"), "x&y");
    EXPECT_EQ (XmlTree::text (root), juces->getAllSubText());

    int i = 0;

    // The walk starts at the first "item" but follows every sibling, so ITEM and other are
    // compared too. That gives four children, each checked against JUCE's child at the same index.
    for (auto child = XmlTree::firstChild (root, "item"); child; child = child.next_sibling(), ++i)
    {
        EXPECT_EQ (XmlTree::nameOf (child), juces->getChildElement (i)->getTagName());
        EXPECT_EQ (XmlTree::text (child), juces->getChildElement (i)->getAllSubText()) << i;
    }

    EXPECT_EQ (i, 4);
    // The CRLF inside the text becomes LF and the comment drops out, leaving "  one\ntwo three".
    EXPECT_EQ (XmlTree::text (XmlTree::firstChild (root, "item")), "  one\ntwo three");
    EXPECT_FALSE (XmlTree::firstChild (root, "missing"));
}

TEST (XmlTree, DepthAndReferencesCostNoTimeOrStackPerPiece)
{
    // Nothing walks the tree recursively, however deep it nests.
    const auto nested =
        juce::String::repeatedString ("<a>", 200000) + "x" + juce::String::repeatedString ("</a>", 200000);
    XmlTree tree;
    ASSERT_TRUE (tree.read (nested));
    EXPECT_EQ (XmlTree::text (tree.root()), "x");

    // Each "&" looks for its ";" without reading the rest of the text again.
    const auto ampersands = "<a>" + juce::String::repeatedString ("&", 4000000) + ";</a>";
    ASSERT_TRUE (tree.read (ampersands));
    // Bare "&" characters with no "#" are kept as literal text: four million of them plus the ";"
    // give 4000001 characters.
    EXPECT_EQ (XmlTree::text (tree.root()).length(), 4000001);

    // Every "&#" reaches the single ";" at the end with no markup between, so it forms a malformed
    // numeric reference and the read fails. The test is that two million such starts do not each
    // rescan to the end.
    const auto references = "<a>" + juce::String::repeatedString ("&#", 2000000) + "1;</a>";
    EXPECT_FALSE (tree.read (references));
}
