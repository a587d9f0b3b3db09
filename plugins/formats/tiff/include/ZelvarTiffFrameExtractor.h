// ZelvarTiffFrameExtractor: a frame of a Zelvar file, calibrated from the Metadata XML of tag 34683.
#pragma once

#include "TiffFrameExtractor.h"

#include <sorvex/OptionMap.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class TiffHandle;

// A frame of a Zelvar file: the calibration of the XML in tag 34683 (root `Metadata`) replaces
// the one of the resolution tags, and the option `expand_zelvar` expands that XML into the
// frame's metadata tree under `ZELVAR`.
class ZelvarTiffFrameExtractor : public TiffFrameExtractor {
public:
    ZelvarTiffFrameExtractor(std::shared_ptr<TiffHandle> tiff, uint64_t index, dravel::View* extractor,
                             const sorvex::OptionMap& options);
    ~ZelvarTiffFrameExtractor() override;

    // The text of tag 34683 in directory `index`; nothing when the directory has no such tag.
    // Shared with the Ostrik frames.
    static std::optional<std::string> readZelvarXml(const std::shared_ptr<TiffHandle>& tiff, uint64_t index);

private:
    void buildZelvarMetadata(const sorvex::OptionMap& options);
    void buildProperties(uint64_t index);
};
