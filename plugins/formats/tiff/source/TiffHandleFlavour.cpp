#include "TiffHandle.h"

#include "PluginLogger.h"
#include "TiffTagRegistry.h"

#include <dravel/Error.h>
#include <dravel/VariantDataValue.h>
#include <sorvex/XmlLimits.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include <regex>
#include <sstream>

namespace {

constexpr uint32_t ZELVAR_METADATA_XML = 34683;

boost::property_tree::ptree _parseXml(const std::string& text)
{
    boost::property_tree::ptree tree;
    std::istringstream input(text);
    boost::property_tree::read_xml(input, tree);
    return tree;
}

} // namespace

bool TiffHandle::isOme()
{
    selectDirectory(0);
    char* description = nullptr;
    if (!call([&description](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description); }) ||
        !description)
        return false;
    const std::string text(description);
    if (!std::regex_search(text, std::regex("^<\\?xml", std::regex::ECMAScript)))
        return false;
    PLUGIN_LOG_INFO("Image description field contains XML, non-standard TIFF suspected");
    // Refuses a text too deep or too large to parse safely.
    sorvex::checkXmlLimits(text);
    return _parseXml(text).count("OME") > 0;
}

TiffHandle::ZelvarImageType TiffHandle::isZelvar()
{
    selectDirectory(0);
    const TiffTagRegistry& registry = TiffTagRegistry::instance();
    if (!registry.has(ZELVAR_METADATA_XML))
        return NOT_ZELVAR;
    const auto value = registry.tag(ZELVAR_METADATA_XML).read(shared_from_this());
    if (!value)
        return NOT_ZELVAR;
    const std::string text = dravel::VariantDataValueConverter::toString(value);
    try {
        sorvex::checkXmlLimits(text);
    } catch (const dravel::Error& error) {
        PLUGIN_LOG_WARN("ZELVARMetadataXML tag is not well formed - {}", error.what());
        return NOT_ZELVAR;
    }
    try {
        const boost::property_tree::ptree tree = _parseXml(text);
        if (tree.count("Metadata") == 1)
            return ZELVAR_STANDARD;
        if (tree.count("ZelvarImage") == 1)
            return OSTRIK_ZELVAR;
        return NOT_ZELVAR;
    } catch (const boost::property_tree::xml_parser_error& error) {
        PLUGIN_LOG_WARN("ZELVARMetadataXML tag is not well formed - {}", error.what());
        return NOT_ZELVAR;
    }
}
