// OstrikTiffFrameExtractor: calibration from the ZelvarImage XML of tag 34683.
#include "OstrikTiffFrameExtractor.h"

#include "PluginLogger.h"
#include "TiffHandle.h"
#include "XMLHelper.h"
#include "ZelvarTiffFrameExtractor.h"

#include <dravel/Properties.h>

#include <boost/property_tree/ptree.hpp>

namespace pt = boost::property_tree;

OstrikTiffFrameExtractor::OstrikTiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index,
                                                   dravel::View* extractor, const sorvex::OptionMap& /*options*/)
    : TiffFrameExtractor(std::move(tiff), index, extractor)
{
    // Properties are complete once the constructor returns.
    buildProperties(index);
}

OstrikTiffFrameExtractor::~OstrikTiffFrameExtractor() = default;

void OstrikTiffFrameExtractor::buildProperties(uint64_t index)
{
    // The base calibration and image info come from the TIFF tags. The ZelvarImage XML, when
    // present, then overrides them.
    const auto imageInfo = buildImageInfo();
    m_properties = dravel::ImageProperties::fromProperties(buildCalibration(), imageInfo);

    // Without the tag the resolution tags keep the last word.
    const auto xml = ZelvarTiffFrameExtractor::readZelvarXml(tiff_handler(), index);
    // No XML means the tag-based calibration stands unchanged.
    if (!xml)
        return;
    // A malformed document fails the frame: only frame 0 had its XML checked at open.
    auto tree = XMLHelper::parseLenientXml(*xml);

    try {
        auto calibration = m_properties->calibration();
        auto width = tree.get_child_optional("ZelvarImage.pixelWidth");
        auto height = tree.get_child_optional("ZelvarImage.pixelHeight");
        // Spacing is replaced only when both pixelWidth and pixelHeight exist. Z spacing is set to
        // 1.0.
        if (width && height) {
            // A non-numeric value throws ptree_bad_data. The catch then skips the assignment
            // below, so for example pixelWidth "abc" leaves the tag calibration in place, origin
            // included.
            const auto spacingX = width->get_value<double>();
            const auto spacingY = height->get_value<double>();

            std::string unitX;
            std::string unitY;
            XMLHelper::getOptionalAttributeStringValue(*width, "unit", unitX);
            XMLHelper::getOptionalAttributeStringValue(*height, "unit", unitY);
            // With units "um" and "nm", both spacing values are still applied as written, but only
            // "um" becomes the unit.
            if (unitX != unitY)
                PLUGIN_LOG_WARN("Units for X and Y axes are different. Ignore the Y axis unit");

            calibration.setSpacing({spacingX, spacingY, 1.0});
            calibration.setUnit(unitX);
        }
        // x and y are read as child elements of samplePosition. A missing one throws, and the
        // catch drops the spacing change too.
        if (auto position = tree.get_child_optional("ZelvarImage.samplePosition"))
            calibration.setOrigin({position->get<double>("x"), position->get<double>("y"), 0.0});

        // This assignment is the only point where the XML calibration replaces the tag-based one.
        m_properties = dravel::ImageProperties::fromProperties(m_properties, calibration);
    } catch (const pt::ptree_error& e) {
        PLUGIN_LOG_WARN("Problem occured during ZelvarXmlMetadata parsing - {}", e.what());
    }
}
