// StandardTiffFrameExtractor: image info and calibration from the resolution tags.
#include "StandardTiffFrameExtractor.h"

#include "TiffHandle.h"

#include <utility>

StandardTiffFrameExtractor::StandardTiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index,
                                                       dravel::View* extractor, const sorvex::OptionMap&)
    : TiffFrameExtractor(std::move(tiff), index, extractor)
{
    // The image information is read first, the calibration second.
    const dravel::ImageInfoProperty imageInfo = buildImageInfo();
    const dravel::SpatialCalibrationProperty calibration = buildCalibration();
    m_properties = dravel::ImageProperties::fromProperties(calibration, imageInfo);
}

StandardTiffFrameExtractor::~StandardTiffFrameExtractor() = default;
