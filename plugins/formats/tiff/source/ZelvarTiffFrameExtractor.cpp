// ZelvarTiffFrameExtractor: calibration from the Metadata XML of tag 34683, and its expansion under ZELVAR.
#include "ZelvarTiffFrameExtractor.h"

#include "PluginLogger.h"
#include "TiffHandle.h"
#include "TiffTagRegistry.h"
#include "XMLHelper.h"

#include <dravel/Error.h>
#include <dravel/MetadataNode.h>
#include <dravel/Properties.h>
#include <dravel/VariantDataValue.h>
#include <sorvex/ZelvarMetadataHelper.h>

#include <boost/property_tree/ptree.hpp>

namespace pt = boost::property_tree;

namespace {

constexpr uint32_t ZELVAR_XML_TAG = 34683;

// The unit of a pixel-size element. An element without any attribute fails as a missing node
// would: a size without its unit is not a calibration, and the resolution tags keep theirs.
std::string _unitOf(pt::ptree& element)
{
    element.get_child("<xmlattr>");
    std::string unit;
    XMLHelper::getOptionalAttributeStringValue(element, "unit", unit);
    return unit;
}

} // namespace

ZelvarTiffFrameExtractor::ZelvarTiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index,
                                                   dravel::View* extractor, const sorvex::OptionMap& options)
    : TiffFrameExtractor(std::move(tiff), index, extractor)
{
    buildZelvarMetadata(options);
    buildProperties(index);
}

ZelvarTiffFrameExtractor::~ZelvarTiffFrameExtractor() = default;

std::optional<std::string> ZelvarTiffFrameExtractor::readZelvarXml(const std::shared_ptr<TiffHandle>& tiff,
                                                                    uint64_t index)
{
    // Reading the EXIF directory moves the handle: make sure the tag comes from this frame.
    if (!tiff->selectDirectory(index))
        throw dravel::Error("Impossible to open frame");
    const auto value = TiffTagRegistry::instance().tag(ZELVAR_XML_TAG).read(tiff);
    if (!value)
        return std::nullopt;
    return dravel::VariantDataValueConverter::toString(value);
}

void ZelvarTiffFrameExtractor::buildZelvarMetadata(const sorvex::OptionMap& options)
{
    if (!options.has("expand_zelvar") || !options.getBool("expand_zelvar"))
        return;

    // A directory after the first may lack the tag: its metadata then stays as it is.
    const auto xmlNode = dravel::MetadataNodeHelper::getNode(m_metadata, "TIFF/ZELVARMetadataXML");
    if (!xmlNode || !xmlNode->value())
        return;
    const auto value = xmlNode->value();
    const auto text = dravel::VariantDataValueConverter::toString(value);

    auto raw = dravel::MetadataNodeFactory::create("RAW", value);
    auto expandedTree = sorvex::ZelvarMetadataHelper::parseZelvarMetadataXML(text);
    auto expanded = dravel::MetadataNodeFactory::create("EXPANDED");
    expanded->addChild(expandedTree);

    auto zelvar = dravel::MetadataNodeFactory::create("ZELVAR");
    zelvar->addChild(raw);
    zelvar->addChild(expanded);
    m_metadata->addChild(zelvar);
    m_metadata->child("TIFF")->removeChild("ZELVARMetadataXML");
}

void ZelvarTiffFrameExtractor::buildProperties(uint64_t index)
{
    const auto imageInfo = buildImageInfo();
    m_properties = dravel::ImageProperties::fromProperties(buildCalibration(), imageInfo);

    // Without the tag the resolution tags keep the last word.
    const auto xml = readZelvarXml(tiff_handler(), index);
    if (!xml)
        return;
    // A malformed document fails the frame: only frame 0 had its XML checked at open.
    auto tree = XMLHelper::parseLenientXml(*xml);

    try {
        auto calibration = m_properties->calibration();
        if (auto pixelSize = tree.get_child_optional("Metadata.BinaryResult.PixelSize")) {
            const auto x = pixelSize->get<double>("X");
            const auto y = pixelSize->get<double>("Y");
            auto& xElement = pixelSize->get_child("X");
            auto& yElement = pixelSize->get_child("Y");

            const auto unitX = _unitOf(xElement);
            const auto unitY = _unitOf(yElement);
            if (unitX != unitY)
                PLUGIN_LOG_WARN("Units for X and Y axes are different. Ignore the Y axis unit");

            const auto powerX = XMLHelper::getOptionalAttributeIntegerValue(xElement, "unitPrefixPower", 1);
            const auto powerY = XMLHelper::getOptionalAttributeIntegerValue(yElement, "unitPrefixPower", 1);
            if (powerX != 1 || powerY != 1)
                PLUGIN_LOG_WARN("UnitPrefixPower different of 1 not supported - ignored");

            calibration.setSpacing({x, y, 1.0});
            calibration.setUnit(unitX);
        }
        if (auto offset = tree.get_child_optional("Metadata.BinaryResult.Offset"))
            calibration.setOrigin({offset->get<double>("X"), offset->get<double>("Y"), 0.0});

        m_properties = dravel::ImageProperties::fromProperties(m_properties, calibration);
    } catch (const pt::ptree_error& e) {
        PLUGIN_LOG_WARN("Problem occured during ZelvarXmlMetadata parsing - {}", e.what());
    }
}
