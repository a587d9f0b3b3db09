// ZelvarMetadataHelper: Zelvar XML parsed with Boost.PropertyTree into a metadata tree.
#include <sorvex/ZelvarMetadataHelper.h>

#include <sorvex/XmlParser.h>

#include "Trimmed.h"

#include <dravel/Error.h>

#include <boost/property_tree/ptree.hpp>

#include <string_view>

namespace sorvex {

namespace {

namespace pt = boost::property_tree;

// Key under which Boost.PropertyTree's XML reader stores an element's attributes as a child tree.
constexpr const char* ATTRIBUTES = "<xmlattr>";

using detail::trimmed;

// Special keys such as the attribute tree and comments begin with '<', so they are not treated as
// elements.
bool isElement(const std::string& name) { return !name.empty() && name[0] != '<'; }

// Recursion is bounded by the nesting limit that the parse enforces.
std::shared_ptr<dravel::MetadataNode> toNode(const std::string& name, const pt::ptree& element)
{
    // Trimmed text gives the node value; an element with only blanks gets a null value.
    const std::string_view text = trimmed(element.data());
    auto node = dravel::MetadataNodeFactory::create(
        name, text.empty() ? nullptr : dravel::VariantDataValueFactory::create(std::string(text)));
    for (const auto& [childName, child] : element) {
        if (childName == ATTRIBUTES) {
            // Attribute values are kept untrimmed and become children named "@" plus the attribute
            // name, in the tree's child order.
            for (const auto& [attributeName, attribute] : child)
                node->addChild(dravel::MetadataNodeFactory::create(
                    "@" + attributeName, dravel::VariantDataValueFactory::create(attribute.data())));
        } else if (isElement(childName)) {
            node->addChild(toNode(childName, child));
        }
    }
    return node;
}

} // namespace

std::shared_ptr<dravel::MetadataNode> ZelvarMetadataHelper::parseZelvarMetadataXML(const std::string& xml)
{
    pt::ptree document;
    try {
        // Only xml_parser_error is rewrapped as dravel::Error; any other exception passes through
        // unchanged.
        document = parseLenientXml(xml, XmlComments::DROP);
    } catch (const pt::xml_parser::xml_parser_error& error) {
        throw dravel::Error(std::string("Invalid Zelvar XML: ") + error.what());
    }
    // The first top-level entry with an element name is the root, so a declaration or comment
    // before it is skipped.
    for (const auto& [name, element] : document)
        if (isElement(name)) return toNode(name, element);
    throw dravel::Error("Invalid Zelvar XML: no root element");
}

} // namespace sorvex
