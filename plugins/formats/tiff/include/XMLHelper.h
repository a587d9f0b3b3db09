// XMLHelper: XML parsing within limits and attribute reading over a Property Tree.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include <cstdint>
#include <string>

// Reads the attributes of one element of a Property Tree XML document (they live under the
// element's "<xmlattr>" child). Attribute names are '.'-separated paths.
//
// Required readers throw dravel::Error "Invalid XML data: missing section - {}" for an absent or
// unconvertible attribute. Optional readers answer the default instead; an element without any
// attribute is simply one whose attributes are all absent. Integers are unsigned: a negative text
// is never wrapped into a huge number, it counts as unconvertible.
class XMLHelper {
public:
    XMLHelper() = delete;

    // Parses an XML document, comments kept, within the host's size and nesting limits
    // (dravel::Error beyond them). Property Tree's xml_parser_error for a malformed document.
    static boost::property_tree::ptree parseXml(const std::string& text);
    // The same for vendor XML (Zelvar and Ostrik tags, companion files): undeclared Latin-1 and
    // undeclared entity references are taken as written instead of refusing the document.
    static boost::property_tree::ptree parseLenientXml(const std::string& text);

    static std::string getAttributeStringValue(boost::property_tree::ptree& element, const std::string& name);
    static uint64_t getAttributeIntegerValue(boost::property_tree::ptree& element, const std::string& name);

    // True with `value` set, or false with `value` left as it was.
    static bool getOptionalAttributeStringValue(boost::property_tree::ptree& element, const std::string& name,
                                                std::string& value);
    static uint64_t getOptionalAttributeIntegerValue(boost::property_tree::ptree& element, const std::string& name,
                                                     uint64_t defaultValue);
    static double getOptionalAttributeDoubleValue(boost::property_tree::ptree& element, const std::string& name,
                                                  double defaultValue);
    // True exactly for the text "true"; any other text is false.
    static bool getOptionalAttributeBoolValue(boost::property_tree::ptree& element, const std::string& name,
                                              bool defaultValue);
};
