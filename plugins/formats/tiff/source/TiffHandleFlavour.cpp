// TiffHandle: isOme and isZelvar, the flavour tests on directory 0.
#include "TiffHandle.h"

#include "PluginLogger.h"
#include "TiffTagRegistry.h"
#include "XMLHelper.h"

#include <dravel/Error.h>
#include <dravel/VariantDataValue.h>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/detail/xml_parser_error.hpp>

namespace {

constexpr uint32_t ZELVAR_METADATA_XML = 34683;

} // namespace

bool TiffHandle::isOme()
{
    selectDirectory(0);
    char* description = nullptr;
    if (!call([&description](TIFF* tif) { return TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &description); }) ||
        !description)
        return false;
    const std::string text(description);
    if (!text.starts_with("<?xml"))
        return false;
    PLUGIN_LOG_INFO("Image description field contains XML, non-standard TIFF suspected");
    try {
        return XMLHelper::parseXml(text).count("OME") > 0;
    } catch (const dravel::Error& error) {
        // Beyond the size or nesting limits: the file still opens, as an ordinary TIFF.
        PLUGIN_LOG_WARN("ImageDescription is not read as OME-XML - {}", error.what());
        return false;
    } catch (const boost::property_tree::xml_parser::xml_parser_error& error) {
        // Not well-formed, so not OME-XML: the pages are intact and open as ordinary TIFF frames.
        PLUGIN_LOG_WARN("ImageDescription is not read as OME-XML - {}", error.what());
        return false;
    }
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
        const boost::property_tree::ptree tree = XMLHelper::parseLenientXml(text);
        if (tree.count("Metadata") == 1)
            return ZELVAR_STANDARD;
        if (tree.count("ZelvarImage") == 1)
            return OSTRIK_ZELVAR;
        return NOT_ZELVAR;
    } catch (const dravel::Error& error) {
        // Beyond the size or nesting limits.
        PLUGIN_LOG_WARN("ZELVARMetadataXML tag is not well formed - {}", error.what());
        return NOT_ZELVAR;
    } catch (const boost::property_tree::xml_parser::xml_parser_error& error) {
        PLUGIN_LOG_WARN("ZELVARMetadataXML tag is not well formed - {}", error.what());
        return NOT_ZELVAR;
    }
}
