// TiffExtractor: the multi-image view of a TIFF file, one frame per directory, built on demand.
#pragma once

#include "AbstractExtractorMulti.h"

#include <dravel/FlagSet.h>
#include <dravel/MetadataNode.h>
#include <dravel/View.h>
#include <sorvex/OptionMap.h>

#include <cstdint>
#include <map>
#include <memory>

class TiffHandle;
class StandardTiffFrameExtractor;
class ZelvarTiffFrameExtractor;
class OstrikTiffFrameExtractor;

// The multi-image view of a TIFF file: frame i is directory i, read by FRAME_EXTRACTOR.
// Frame 0 is built with the view; the others on their first request, then kept. Frames built
// later get the options given at construction (the view keeps its own copy).
template <typename FRAME_EXTRACTOR>
class TiffExtractor : public AbstractExtractorMulti {
public:
    explicit TiffExtractor(std::shared_ptr<TiffHandle> handle, const sorvex::OptionMap& options = sorvex::OptionMap());
    ~TiffExtractor() override;

    dravel::MultiImageCapabilitySet capabilities() const override;
    // Counted once, on the first call.
    uint64_t frameCount() const override;
    // "Impossible to open frame" for an index without a directory; a failed frame is not kept.
    std::shared_ptr<dravel::ImageView> frame(uint64_t index) override;
    // Always empty: each frame carries its own metadata.
    std::shared_ptr<const dravel::MetadataNode> metadata() const override;

    std::shared_ptr<TiffHandle> handle() const { return m_tiff; }

private:
    std::shared_ptr<TiffHandle> m_tiff;
    mutable bool m_lazyFrameCount = false;
    mutable uint64_t m_frameCount = 1;
    std::map<uint64_t, std::shared_ptr<FRAME_EXTRACTOR>> m_frames;
    sorvex::OptionMap m_options;
};

// Instantiated once for each frame kind, in TiffExtractor.cpp.
extern template class TiffExtractor<StandardTiffFrameExtractor>;
extern template class TiffExtractor<ZelvarTiffFrameExtractor>;
extern template class TiffExtractor<OstrikTiffFrameExtractor>;
