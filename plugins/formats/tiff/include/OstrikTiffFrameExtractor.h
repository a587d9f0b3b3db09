// OstrikTiffFrameExtractor: a frame of an Ostrik file, calibrated from the ZelvarImage XML of tag 34683.
#pragma once

#include "TiffFrameExtractor.h"

#include <sorvex/OptionMap.h>

#include <cstdint>
#include <memory>

class TiffHandle;

// A frame of an Ostrik file: the calibration of the XML in tag 34683 (root `ZelvarImage`)
// replaces the one of the resolution tags.
class OstrikTiffFrameExtractor : public TiffFrameExtractor {
public:
    OstrikTiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index, dravel::View* extractor,
                             const sorvex::OptionMap& options);
    ~OstrikTiffFrameExtractor() override;

private:
    void buildProperties(uint64_t index);
};
