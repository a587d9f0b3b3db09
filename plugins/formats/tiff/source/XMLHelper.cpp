// XMLHelper: XML parsing within limits and attribute reading.
#include "XMLHelper.h"

#include "PluginLogger.h"

#include <dravel/Error.h>
#include <sorvex/XmlParser.h>

#include <fmt/format.h>

#include <boost/optional.hpp>

#include <exception>
#include <stdexcept>

namespace pt = boost::property_tree;

namespace {

// The key under which boost property_tree's XML parser stores an element's attributes, as child
// nodes of the element.
const char* const ATTRIBUTES = "<xmlattr>";

// The unsigned stream conversion accepts "-1" and wraps it to 2^64-1; a minus sign in front of a
// non-zero value is therefore caught here.
bool _isNegative(const std::string& text, uint64_t converted)
{
    // Leading whitespace is skipped so that " -5" is still caught. A converted value of 0 passes,
    // so "-0" is accepted as 0.
    const auto first = text.find_first_not_of(" \t\n\v\f\r");
    return converted != 0 && first != std::string::npos && text[first] == '-';
}

// The element's attributes, or null for an element that has none at all.
pt::ptree* _attributes(pt::ptree& element)
{
    auto attributes = element.get_child_optional(ATTRIBUTES);
    return attributes ? attributes.get_ptr() : nullptr;
}

} // namespace

pt::ptree XMLHelper::parseXml(const std::string& text)
{
    return sorvex::parseXml(text);
}

pt::ptree XMLHelper::parseLenientXml(const std::string& text)
{
    return sorvex::parseLenientXml(text);
}

std::string XMLHelper::getAttributeStringValue(pt::ptree& element, const std::string& name)
{
    // A missing attribute section, a missing attribute and an unconvertible value all throw ptree
    // errors, and each is rethrown as dravel::Error with the same prefix.
    try {
        return element.get_child(ATTRIBUTES).get<std::string>(name);
    } catch (const std::exception& e) {
        throw dravel::Error(fmt::format("Invalid XML data: missing section - {}", e.what()));
    }
}

uint64_t XMLHelper::getAttributeIntegerValue(pt::ptree& element, const std::string& name)
{
    try {
        auto& attributes = element.get_child(ATTRIBUTES);
        // The attribute is read twice: once as a number, then as raw text for the sign check. The
        // range_error below is raised inside the try, so callers still receive a dravel::Error.
        const auto value = attributes.get<uint64_t>(name);
        const auto text = attributes.get<std::string>(name);
        if (_isNegative(text, value))
            throw std::range_error(fmt::format("negative value \"{}\" for attribute {}", text, name));
        return value;
    } catch (const std::exception& e) {
        throw dravel::Error(fmt::format("Invalid XML data: missing section - {}", e.what()));
    }
}

// Returns false and leaves `value` untouched when the element has no attributes or lacks this one.
bool XMLHelper::getOptionalAttributeStringValue(pt::ptree& element, const std::string& name, std::string& value)
{
    auto* attributes = _attributes(element);
    if (!attributes)
        return false;
    const auto text = attributes->get_optional<std::string>(name);
    if (!text)
        return false;
    value = *text;
    return true;
}

uint64_t XMLHelper::getOptionalAttributeIntegerValue(pt::ptree& element, const std::string& name,
                                                     uint64_t defaultValue)
{
    auto* attributes = _attributes(element);
    if (!attributes)
        return defaultValue;
    // An absent attribute and text that does not convert both come back empty, and both give
    // `defaultValue`.
    const auto value = attributes->get_optional<uint64_t>(name);
    if (!value)
        return defaultValue;
    const auto text = attributes->get<std::string>(name);
    // Unlike the required variant, a negative value here only logs a warning and falls back to the
    // default.
    if (_isNegative(text, *value)) {
        PLUGIN_LOG_WARN("Negative value \"{}\" for attribute {} ignored, {} used", text, name, defaultValue);
        return defaultValue;
    }
    return *value;
}

double XMLHelper::getOptionalAttributeDoubleValue(pt::ptree& element, const std::string& name, double defaultValue)
{
    auto* attributes = _attributes(element);
    if (!attributes)
        return defaultValue;
    // Negative values are kept here, and unparsable text gives the default.
    return attributes->get_optional<double>(name).value_or(defaultValue);
}

bool XMLHelper::getOptionalAttributeBoolValue(pt::ptree& element, const std::string& name, bool defaultValue)
{
    std::string text;
    if (!getOptionalAttributeStringValue(element, name, text))
        return defaultValue;
    // Only the exact text "true" is true: "True" or "1" give false, while a missing attribute
    // gives `defaultValue`.
    return text == "true";
}
