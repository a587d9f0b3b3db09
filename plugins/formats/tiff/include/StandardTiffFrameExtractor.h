// StandardTiffFrameExtractor: a frame of an ordinary TIFF file, calibrated from its resolution tags.
#pragma once

#include "TiffFrameExtractor.h"

#include <sorvex/OptionMap.h>

#include <cstdint>
#include <memory>

class TiffHandle;

// A frame of an ordinary TIFF file (or of an OME-TIFF data set): its calibration comes from
// the TIFF resolution tags.
class StandardTiffFrameExtractor : public TiffFrameExtractor {
public:
    StandardTiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index, dravel::View* extractor,
                               const sorvex::OptionMap& options);
    ~StandardTiffFrameExtractor() override;
};
