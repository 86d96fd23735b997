#include "core/XmlReader.h"

#include "core/XmlTree.h"

#include <vector>

namespace downloader
{
namespace
{
    bool isAsciiNameCharacter (unsigned char c, bool first)
    {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
        return letter || (!first && ((c >= '0' && c <= '9') || c == '-' || c == '.'));
    }

    /** A name JUCE's tree can hold; names in ASCII are judged here, others by JUCE. */
    bool isValidName (const char* name)
    {
        for (auto* c = reinterpret_cast<const unsigned char*> (name); *c != 0; ++c)
        {
            if (*c >= 0x80)
                return juce::XmlElement::isValidXmlName (XmlTree::verbatim (name));

            if (!isAsciiNameCharacter (*c, c == reinterpret_cast<const unsigned char*> (name)))
                return false;
        }

        return *name != 0;
    }

    /** Copies the attributes of `source`, keeping the first of two with the same name; the reason
        for refusing them, or an empty string.
    */
    juce::String copyAttributes (const pugi::xml_node& source, juce::XmlElement& destination)
    {
        for (const auto& attribute : source.attributes())
        {
            const auto name = XmlTree::verbatim (attribute.name());

            if (!isValidName (attribute.name()))
                return "not a valid attribute name: " + name.substring (0, 40);

            if (!destination.hasAttribute (name))
                destination.setAttribute (name, XmlTree::decoded (attribute.value()));
        }

        return {};
    }

    /** Builds JUCE's tree of `source` without recursion, so that the depth costs no stack; the
        reason for refusing it, or an empty string. Children are copied last first and put in
        front, since adding at the end of JUCE's child list walks the whole list.
    */
    juce::String copyTree (const pugi::xml_node& source, juce::XmlElement& destination)
    {
        struct Level
        {
            pugi::xml_node next; // the child of the source element to copy next, going backwards
            juce::XmlElement* element;
        };

        std::vector<Level> stack { { source.last_child(), &destination } };

        while (!stack.empty())
        {
            auto& level = stack.back();
            const auto node = level.next;

            if (!node)
            {
                stack.pop_back();
                continue;
            }

            level.next = node.previous_sibling();

            if (node.type() == pugi::node_cdata)
            {
                level.element->prependChildElement (
                    juce::XmlElement::createTextElement (XmlTree::verbatim (node.value())));
                continue;
            }

            if (node.type() == pugi::node_pcdata)
            {
                level.element->prependChildElement (
                    juce::XmlElement::createTextElement (XmlTree::decoded (node.value())));
                continue;
            }

            if (node.type() != pugi::node_element)
                continue;

            if (!isValidName (node.name()))
                return "not a valid element name: " + XmlTree::nameOf (node).substring (0, 40);

            if ((int) stack.size() >= XmlReader::maximumDepth)
                return "elements nested too deeply";

            auto* child = new juce::XmlElement (XmlTree::nameOf (node));
            level.element->prependChildElement (child);

            if (auto reason = copyAttributes (node, *child); reason.isNotEmpty())
                return reason;

            stack.push_back ({ node.last_child(), child });
        }

        return {};
    }

    std::unique_ptr<juce::XmlElement> refuse (juce::String reason, juce::String* error)
    {
        if (error != nullptr)
            *error = std::move (reason);

        return nullptr;
    }
} // namespace

juce::String XmlReader::textFrom (const void* data, size_t size)
{
    if (size == 3 && juce::CharPointer_UTF8::isByteOrderMark (data))
        return {};

    return juce::String::createStringFromData (data, (int) size);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse (const juce::String& text, juce::String* error)
{
    const auto utf8 = text.toUTF8();
    return parse (utf8.getAddress(), utf8.sizeInBytes() - 1, error);
}

std::unique_ptr<juce::XmlElement> XmlReader::parse (const void* utf8, size_t size, juce::String* error)
{
    XmlTree tree;

    if (!tree.read (utf8, size, error))
        return nullptr;

    const auto root = tree.root();

    if (!isValidName (root.name()))
        return refuse ("not a valid element name: " + XmlTree::nameOf (root).substring (0, 40), error);

    auto element = std::make_unique<juce::XmlElement> (XmlTree::nameOf (root));

    if (auto reason = copyAttributes (root, *element); reason.isNotEmpty())
        return refuse (std::move (reason), error);

    if (auto reason = copyTree (root, *element); reason.isNotEmpty())
        return refuse (std::move (reason), error);

    return element;
}
} // namespace downloader
